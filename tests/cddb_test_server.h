// SPDX-License-Identifier: GPL-3.0-or-later
// Starts tests/cddb_server.py on 127.0.0.1 for one test and stops it again.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cddb/CDDBRecords.h"

using namespace sonavel;

extern char** environ;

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
    std::vector<std::string> args = {"/usr/bin/python3", SOURCE_DIR "/tests/cddb_server.py", "--log", m_log};
    args.insert(args.end(), options.begin(), options.end());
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
    int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      m_pid = -1;
      close(out[0]);
      ADD_FAILURE() << "cannot start cddb_server.py";
      return;
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) ADD_FAILURE() << "cddb_server.py did not report its port";
  }

  ~CddbTestServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status;
      waitpid(m_pid, &status, 0);
    }
    if (!m_dir.empty()) {
      std::remove(m_log.c_str());
      rmdir(m_dir.c_str());
    }
  }

  CddbTestServer(const CddbTestServer&) = delete;
  CddbTestServer& operator=(const CddbTestServer&) = delete;

  int Port() const { return m_port; }

  CCDDBServer Server() const {
    CCDDBServer server;
    server.host = "127.0.0.1";
    server.port = m_port;
    return server;
  }

  // Every request received so far, byte for byte.
  std::string Requests() const {
    std::ifstream in(m_log, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
  std::string m_dir, m_log;
};
