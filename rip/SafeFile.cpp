// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "rip/PathComponent.h"

namespace sonavel {

namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The pid in a hidden file's name, or -1 when the name is not one of ours.
pid_t HiddenFilePid(const char* name) {
  const std::string_view prefix = kHiddenPrefix;
  std::string_view s = name;
  if (s.substr(0, prefix.size()) != prefix) return -1;
  s.remove_prefix(prefix.size());
  pid_t pid = 0;
  size_t digits = 0;
  for (; digits < s.size() && digits < 9 && s[digits] >= '0' && s[digits] <= '9'; ++digits)
    pid = pid * 10 + (s[digits] - '0');
  if (digits == 0 || digits >= s.size() || s[digits] != '-' || pid <= 0) return -1;
  return pid;
}

}  // namespace

SafeFile::~SafeFile() { Discard(); }

bool SafeFile::Fail(const char* what, int err, std::string& error) const {
  error = std::string(what) + " " + m_name + ": " + ErrnoText(err);
  return false;
}

bool SafeFile::Create(const std::string& folder, const std::string& ext, const std::string& name,
                      std::string& error) {
  static std::atomic<unsigned> counter{0};
  Discard();
  m_name = name;
  m_ext = ext;
  m_size = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + "/" + kHiddenPrefix + std::to_string(getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ext;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Fail("cannot create", errno, error);
    m_fd = fd;
    m_hidden = std::move(path);
    return true;
  }
  error = "cannot create " + name + ": no free temporary name in " + folder;
  return false;
}

bool SafeFile::Write(const uint8_t* bytes, size_t count, std::string& error) {
  if (!WriteAt(m_size, bytes, count, error)) return false;
  return true;
}

bool SafeFile::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error) {
  if (m_fd < 0) return Fail("cannot write", EBADF, error);
  while (count > 0) {
    ssize_t n = pwrite(m_fd, bytes, count, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail("cannot write", errno, error);
    if (n == 0) return Fail("cannot write", ENOSPC, error);
    bytes += n, count -= size_t(n), offset += uint64_t(n);
    if (offset > m_size) m_size = offset;
  }
  return true;
}

bool SafeFile::Close(std::string& error) {
  if (m_fd < 0) return Fail("cannot write", EBADF, error);
  int fd = std::exchange(m_fd, -1);
  if (fsync(fd) != 0) {
    int err = errno;
    close(fd);
    return Fail("cannot write", err, error);
  }
  if (close(fd) != 0) return Fail("cannot write", errno, error);
  return true;
}

bool SafeFile::RenameNoReplace(const std::string& path) {
  if (renameat2(AT_FDCWD, m_hidden.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // File systems without the flag: a hard link fails when the name is taken.
  if (link(m_hidden.c_str(), path.c_str()) == 0) {
    unlink(m_hidden.c_str());
    return true;
  }
  if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
  // Nor hard links (FAT): the name is claimed with O_EXCL, then renamed over.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  if (rename(m_hidden.c_str(), path.c_str()) == 0) return true;
  int err = errno;
  unlink(path.c_str());
  errno = err;
  return false;
}

bool SafeFile::CommitIfFree(const std::string& path, bool& taken, std::string& error) {
  taken = false;
  m_name = path;
  if (m_fd >= 0 || m_hidden.empty()) return Fail("cannot create", EBADF, error);
  if (RenameNoReplace(path)) {
    m_hidden.clear();
    return true;
  }
  if (errno == EEXIST) {
    taken = true;
    return false;
  }
  return Fail("cannot create", errno, error);
}

bool SafeFile::Commit(const std::string& path, bool replace, std::string& used, std::string& error) {
  m_name = path;
  if (m_fd >= 0 || m_hidden.empty()) return Fail("cannot create", EBADF, error);
  if (replace) {
    if (rename(m_hidden.c_str(), path.c_str()) != 0) return Fail("cannot create", errno, error);
    m_hidden.clear();
    used = path;
    return true;
  }
  const std::string folder = FolderOf(path);
  const std::string name = path.substr(folder.size() + 1);
  for (int n = 1; n < 10000; ++n) {
    std::string candidate = n == 1 ? path : folder + "/" + NumberedName(name, m_ext, n);
    bool taken;
    if (CommitIfFree(candidate, taken, error)) {
      used = std::move(candidate);
      return true;
    }
    if (!taken) return false;
  }
  m_name = path;
  error = "cannot create " + path + ": no free numbered name";
  return false;
}

void SafeFile::Discard() {
  if (m_fd >= 0) close(std::exchange(m_fd, -1));
  if (!m_hidden.empty()) unlink(m_hidden.c_str());
  m_hidden.clear();
}

int RemoveStaleHiddenFiles(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  const pid_t self = getpid();
  while (dirent* entry = readdir(dir)) {
    pid_t pid = HiddenFilePid(entry->d_name);
    if (pid <= 0 || pid == self) continue;
    if (kill(pid, 0) == 0 || errno != ESRCH) continue;  // alive, or another user's
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  return removed;
}

}  // namespace sonavel
