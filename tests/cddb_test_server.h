// SPDX-License-Identifier: GPL-3.0-or-later
// Starts tests/cddb_server.py on 127.0.0.1 for one test and stops it again.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cddb/CDDBRecords.h"
#include "test_server.h"

using namespace sonavel;

class CddbTestServer {
 public:
  // options: command-line options of cddb_server.py, e.g. {"--mode", "silent"}.
  // On failure the test fails and Port() is 0.
  explicit CddbTestServer(std::vector<std::string> options = {}) {
    char dir[] = "/tmp/sonavel-cddb-XXXXXX";
    if (!mkdtemp(dir)) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    m_dir = dir;
    m_log = m_dir + "/requests.log";
    options.insert(options.begin(), {"--log", m_log});
    m_server = std::make_unique<PythonTestServer>("cddb_server.py", options);
  }

  ~CddbTestServer() {
    m_server.reset();
    if (!m_dir.empty()) {
      std::remove(m_log.c_str());
      rmdir(m_dir.c_str());
    }
  }

  CddbTestServer(const CddbTestServer&) = delete;
  CddbTestServer& operator=(const CddbTestServer&) = delete;

  int Port() const { return m_server ? m_server->Port() : 0; }

  CCDDBServer Server() const {
    CCDDBServer server;
    server.host = "127.0.0.1";
    server.port = Port();
    return server;
  }

  // Waits until the server has received `n` requests in all: the sign that
  // the client now waits on the answer to the last. False when they never came.
  bool WaitForRequests(size_t n) const {
    return WaitFor([&] { return CountInFile(m_log, "GET ") >= n; });
  }

  // Every request received so far, byte for byte.
  std::string Requests() const {
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string m_dir, m_log;
  std::unique_ptr<PythonTestServer> m_server;
};
