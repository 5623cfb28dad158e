// SPDX-License-Identifier: GPL-3.0-or-later
// tests/accuraterip_server.py started by a test on 127.0.0.1, and the
// database files it serves.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"

using namespace sonavel;

extern char** environ;

namespace artest {

// tests/accuraterip_server.py over a database folder, for one test.
class AccurateRipTestServer {
 public:
  AccurateRipTestServer(const std::string& db, const std::string& mode) : m_log(db + "/requests-" + mode + ".log") {
    std::remove(m_log.c_str());
    std::vector<std::string> args = {"/usr/bin/python3", SOURCE_DIR "/tests/accuraterip_server.py", "--db", db,
                                     "--mode", mode, "--log", m_log, "--lifetime", "60"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (m_pid > 0 && line.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1 && read(out[0], &c, 1) == 1)
      line += c;
    close(out[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) ADD_FAILURE() << "accuraterip_server.py did not report its port";
  }
  ~AccurateRipTestServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status;
      waitpid(m_pid, &status, 0);
    }
  }
  AccurateRipServer Server() const { return {"127.0.0.1", m_port}; }
  std::string Requests() const {
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string m_log;
  pid_t m_pid = -1;
  int m_port = 0;
};

// A port on 127.0.0.1 with nothing listening.
inline int ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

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
