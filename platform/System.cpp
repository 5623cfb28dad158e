// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/System.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace sonavel {


namespace sys {

bool GetUserName(std::string& name) {
  if (const char* user = std::getenv("USER"); user && *user) {
    name = user;
    return true;
  }
  struct passwd pw;
  struct passwd* result = nullptr;
  char buf[4096];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &result) != 0 || !result) return false;
  name = result->pw_name;
  return true;
}

namespace {

// Spawn attributes that give the child the default action of every signal
// this process may ignore (the window program ignores SIGPIPE for its
// sockets), so the child starts as a program started from a shell would.
class DefaultSignals {
 public:
  DefaultSignals() {
    m_init = posix_spawnattr_init(&m_attr) == 0;
    if (!m_init) return;
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    m_ok = posix_spawnattr_setsigdefault(&m_attr, &defaults) == 0 &&
           posix_spawnattr_setflags(&m_attr, POSIX_SPAWN_SETSIGDEF) == 0;
  }
  ~DefaultSignals() {
    if (m_init) posix_spawnattr_destroy(&m_attr);
  }
  DefaultSignals(const DefaultSignals&) = delete;
  DefaultSignals& operator=(const DefaultSignals&) = delete;
  // Null when the attributes could not be set up.
  const posix_spawnattr_t* Get() const { return m_ok ? &m_attr : nullptr; }

 private:
  posix_spawnattr_t m_attr;
  bool m_init = false;
  bool m_ok = false;
};

}  // namespace

bool OpenFolder(const std::string& path) {
  pid_t pid;
  char* const argv[] = {const_cast<char*>("xdg-open"), const_cast<char*>(path.c_str()), nullptr};
  DefaultSignals attributes;
  if (!attributes.Get()) return false;
  if (posix_spawnp(&pid, "xdg-open", nullptr, attributes.Get(), argv, environ) != 0) return false;
  // Reap the child in the background so that it never lingers as a zombie.
  std::thread([pid] {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace sys

}  // namespace sonavel
