// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/files/SafeFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "platform/File.h"
#include "rip/files/PathComponent.h"

namespace sonavel {

namespace {

// Whether `name` has exactly the form of a hidden file that Create makes:
// the prefix, the pid, '-', the counter, and an extension of at most a few
// lower-case letters and digits (or none).
bool IsHiddenFileName(std::string_view name) {
  const std::string_view prefix = kHiddenPrefix;
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  auto digits = [&name] {
    size_t n = 0;
    while (n < name.size() && n < 20 && name[n] >= '0' && name[n] <= '9') ++n;
    if (n == 0) return false;
    name.remove_prefix(n);
    return true;
  };
  if (!digits() || name.empty() || name.front() != '-') return false;
  name.remove_prefix(1);
  if (!digits()) return false;
  if (name.empty()) return true;
  if (name.front() != '.' || name.size() < 2 || name.size() > 9) return false;
  for (char c : name.substr(1))
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Whether `fd` is still the file named `path`: a sweep may have removed the
// name between its creation and its lock.
bool StillNamed(int fd, const std::string& path) {
  struct stat byFd, byName;
  return fstat(fd, &byFd) == 0 && lstat(path.c_str(), &byName) == 0 && byFd.st_dev == byName.st_dev &&
         byFd.st_ino == byName.st_ino;
}

// Written bytes gathered before their writeback is started.
constexpr uint64_t kKickBytes = uint64_t(1) << 20;

// Whether flock failed because the file system has no locks.
bool LocksUnsupported(int err) {
  return err == ENOLCK || err == EOPNOTSUPP || err == ENOTSUP || err == EINVAL || err == ENOSYS;
}

// Takes the lock that marks a hidden file as in use; retries when a signal
// interrupts the wait.
bool Lock(int fd, int how) {
  while (flock(fd, how) != 0)
    if (errno != EINTR) return false;
  return true;
}

}  // namespace

SafeFile::~SafeFile() { Discard(); }

Status SafeFile::Fail(const char* what, int err) const {
  return ErrnoStatus(err, std::string(what) + " " + m_name);
}

Status SafeFile::Create(const std::string& folder, const std::string& ext, const std::string& name) {
  static std::atomic<unsigned> counter{0};
  Discard();
  m_name = name;
  m_ext = ext;
  m_size = 0;
  m_kicked = 0;
  m_device = m_inode = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + "/" + kHiddenPrefix + std::to_string(getpid()) + "-" +
                       std::to_string(counter.fetch_add(1)) + ext;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return Fail("cannot create", errno);
    // A file system without locks keeps the file unlocked; a sweep there
    // cannot lock it either, and leaves it.
    if (!Lock(fd, LOCK_EX) && !LocksUnsupported(errno)) {
      const int err = errno;
      unlink(path.c_str());
      close(fd);
      return Fail("cannot lock", err);
    }
    if (!StillNamed(fd, path)) {  // swept before it was locked: a new name
      close(fd);
      continue;
    }
    // A second descriptor of the same open file keeps the lock past Close,
    // until the file has its name.
    const int lockFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (lockFd < 0) {
      const int err = errno;
      unlink(path.c_str());
      close(fd);
      return Fail("cannot create", err);
    }
    struct stat st;
    if (fstat(fd, &st) == 0) m_device = uint64_t(st.st_dev), m_inode = uint64_t(st.st_ino);
    m_fd = fd;
    m_lockFd = lockFd;
    m_hidden = std::move(path);
    return Status::Ok();
  }
  return {StatusCode::kAlreadyExists, "cannot create " + name + ": no free temporary name in " + folder};
}

Status SafeFile::Write(const uint8_t* bytes, size_t count) { return WriteAt(m_size, bytes, count); }

Status SafeFile::WriteAt(uint64_t offset, const uint8_t* bytes, size_t count) {
  if (m_fd < 0) return Fail("cannot write", EBADF);
  if (Status written = WriteAllAt(m_fd, bytes, count, offset); !written.ok())
    return written.WithContext("cannot write " + m_name);
  m_size = std::max(m_size, offset + count);
  if (m_size - m_kicked >= kKickBytes) {
    // Starts writeback without waiting for it, so that Close's fsync finds
    // little left to do. Errors surface there; this only hurries.
    sync_file_range(m_fd, off_t(m_kicked), off_t(m_size - m_kicked), SYNC_FILE_RANGE_WRITE);
    m_kicked = m_size;
  }
  return Status::Ok();
}

Status SafeFile::SetMode(unsigned mode) {
  if (m_fd < 0) return Fail("cannot write", EBADF);
  // File systems without modes (FAT) give every file the same one: nothing to change there.
  struct stat st;
  if (fstat(m_fd, &st) == 0 && (st.st_mode & 07777) == (mode & 07777)) return Status::Ok();
  if (fchmod(m_fd, mode_t(mode & 07777)) != 0) return Fail("cannot set the mode of", errno);
  return Status::Ok();
}

Status SafeFile::Close() {
  if (m_fd < 0) return Fail("cannot write", EBADF);
  int fd = std::exchange(m_fd, -1);
  if (fsync(fd) != 0) {
    int err = errno;
    close(fd);
    return Fail("cannot write", err);
  }
  if (close(fd) != 0) return Fail("cannot write", errno);
  return Status::Ok();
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

Status SafeFile::Committed(const std::string& path) {
  m_hidden.clear();
  if (m_lockFd >= 0) close(std::exchange(m_lockFd, -1));
  return SyncFolder(FolderOf(path));
}

Status SafeFile::CommitIfFree(const std::string& path) {
  m_name = path;
  if (m_fd >= 0 || m_hidden.empty()) return Fail("cannot create", EBADF);
  if (RenameNoReplace(path)) return Committed(path);
  return Fail("cannot create", errno);  // EEXIST, the name taken, is kAlreadyExists
}

StatusOr<std::string> SafeFile::Commit(const std::string& path, bool replace, const std::string& plainName) {
  m_name = path;
  if (m_fd >= 0 || m_hidden.empty()) return Fail("cannot create", EBADF);
  if (replace) {
    if (rename(m_hidden.c_str(), path.c_str()) != 0) return Fail("cannot create", errno);
    if (Status synced = Committed(path); !synced.ok()) return synced;
    return path;
  }
  const std::string name = path.substr(path.rfind('/') + 1);
  const std::string folder = path.substr(0, path.size() - name.size());  // with its '/', or empty
  // Numbers go on the plain name, after the one the path has already.
  const std::string& plain = plainName.empty() ? name : plainName;
  int first = 2;
  if (name != plain)
    for (int n = 2; n < 10000; ++n)
      if (NumberedName(plain, m_ext, n) == name) {
        first = n + 1;
        break;
      }
  std::string candidate = path;
  for (int n = first; n < 10000; ++n) {
    Status committed = CommitIfFree(candidate);
    if (committed.ok()) return candidate;
    if (m_hidden.empty()) return committed;  // named, but the folder's sync failed
    if (committed.code() != StatusCode::kAlreadyExists) return committed;
    candidate = folder + NumberedName(plain, m_ext, n);
  }
  m_name = path;
  return Status(StatusCode::kAlreadyExists, "cannot create " + path + ": no free numbered name");
}

void SafeFile::Discard() {
  if (m_fd >= 0) close(std::exchange(m_fd, -1));
  if (!m_hidden.empty()) unlink(m_hidden.c_str());
  m_hidden.clear();
  if (m_lockFd >= 0) close(std::exchange(m_lockFd, -1));  // only once the name is gone
}

int RemoveStaleHiddenFiles(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    if (!IsHiddenFileName(entry->d_name)) continue;
    const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat byFd, byName;
    // Only a regular file that no process holds, and still under this name.
    if (fstat(fd, &byFd) == 0 && S_ISREG(byFd.st_mode) && Lock(fd, LOCK_EX | LOCK_NB) &&
        fstatat(dirfd(dir), entry->d_name, &byName, AT_SYMLINK_NOFOLLOW) == 0 && byName.st_dev == byFd.st_dev &&
        byName.st_ino == byFd.st_ino && unlinkat(dirfd(dir), entry->d_name, 0) == 0)
      ++removed;
    close(fd);
  }
  closedir(dir);
  return removed;
}

}  // namespace sonavel
