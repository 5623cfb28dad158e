// SPDX-License-Identifier: GPL-3.0-or-later
// Starting a python test server on 127.0.0.1 for one test: the script prints
// its port on its first line of output once it listens, and stops at SIGTERM.
// Also a port that nothing listens on, and waits for what a server or the
// kernel says has happened.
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// tests/<script> run by Debian's python3 with the options; on failure the
// test fails and Port() is 0. The destructor stops the server and waits for it.
class PythonTestServer {
 public:
  PythonTestServer(const std::string& script, const std::vector<std::string>& options) {
    std::vector<std::string> args = {"/usr/bin/python3", std::string(SOURCE_DIR) + "/tests/" + script};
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
    const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      m_pid = -1;
      close(out[0]);
      ADD_FAILURE() << "cannot start " << script;
      return;
    }
    std::string line;
    char c;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 30000) == 1 && read(out[0], &c, 1) == 1) line += c;
    close(out[0]);
    m_port = std::atoi(line.c_str());
    if (m_port <= 0) ADD_FAILURE() << script << " did not report its port";
  }

  ~PythonTestServer() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      int status;
      waitpid(m_pid, &status, 0);
    }
  }

  PythonTestServer(const PythonTestServer&) = delete;
  PythonTestServer& operator=(const PythonTestServer&) = delete;

  int Port() const { return m_port; }

 private:
  pid_t m_pid = -1;
  int m_port = 0;
};

// A port on 127.0.0.1 that nothing listens on.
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

// Waits until `happened` holds, looking again every few milliseconds: for a
// sign from the other side (a server's log, the kernel's socket table), never
// for a length of time. False when it has not happened after a minute, which
// only a broken program takes.
inline bool WaitFor(const std::function<bool()>& happened) {
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!happened()) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// How often `text` occurs in the file at `path` (0 when there is no file).
inline size_t CountInFile(const std::string& path, const std::string& text) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string body = all.str();
  size_t count = 0;
  for (size_t at = body.find(text); at != std::string::npos; at = body.find(text, at + text.size())) ++count;
  return count;
}

// Whether this machine has a TCP connection to 127.0.0.1:`port` waiting for
// the peer's answer to its SYN (state SYN_SENT in /proc/net/tcp): a connect
// blocked on a full accept queue.
inline bool ConnectPending(int port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && state == "02") return true;
  }
  return false;
}
