// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/System.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

StatusOr<std::string> ReadRegularFile(const std::string& path, size_t limit, bool followLinks) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW));
  if (fd < 0) return errno == ELOOP ? Status::IoError(path + ": not a regular file") : ErrnoStatus(errno, path);
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const Status why = S_ISREG(st.st_mode) || st.st_mode == 0 ? ErrnoStatus(errno, path)
                                                              : Status::IoError(path + ": not a regular file");
    close(fd);
    return why;
  }
  std::string text(std::min<uint64_t>(uint64_t(st.st_size), limit), '\0');
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const Status why = ErrnoStatus(errno, path);
      close(fd);
      return why;
    }
    if (n == 0) break;  // it became shorter
    done += size_t(n);
  }
  close(fd);
  text.resize(done);
  return text;
}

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
