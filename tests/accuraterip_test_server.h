// SPDX-License-Identifier: GPL-3.0-or-later
// tests/accuraterip_server.py started by a test on 127.0.0.1, and the
// database files it serves.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "test_server.h"

using namespace sonavel;

namespace artest {

// tests/accuraterip_server.py over a database folder, for one test.
class AccurateRipTestServer {
 public:
  AccurateRipTestServer(const std::string& db, const std::string& mode)
      : m_log(FreshLog(db + "/requests-" + mode + ".log")),
        m_server("accuraterip_server.py", {"--db", db, "--mode", mode, "--log", m_log, "--lifetime", "60"}) {}
  AccurateRipServer Server() const { return {"127.0.0.1", m_server.Port()}; }
  std::string Requests() const {
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  static std::string FreshLog(std::string path) {
    std::remove(path.c_str());
    return path;
  }

  std::string m_log;
  PythonTestServer m_server;
};

using ::ClosedPort;

struct DatabaseEntry {
  uint8_t confidence;
  uint32_t checksum;
};

inline void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}

// Writes the disc's file into the database folder: one block per element of
// blocks, each with the disc's identifiers; the last `cut` bytes left out.
inline void WriteDatabaseFile(const std::string& db, const AccurateRipDiscId& id,
                              const std::vector<std::vector<DatabaseEntry>>& blocks, size_t cut = 0) {
  std::string bytes;
  for (const auto& entries : blocks) {
    bytes += char(entries.size());
    Put32(bytes, id.id1);
    Put32(bytes, id.id2);
    Put32(bytes, id.cddbId);
    for (const DatabaseEntry& e : entries) {
      bytes += char(e.confidence);
      Put32(bytes, e.checksum);
      Put32(bytes, 0x12345678);
    }
  }
  const std::string path = AccurateRipRequestPath(id);
  std::ofstream(db + path.substr(path.rfind('/')), std::ios::binary) << bytes.substr(0, bytes.size() - cut);
}

}  // namespace artest
