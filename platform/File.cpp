// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sonavel {

namespace {

enum class Direction { kRead, kWrite };

// Repeats `step(done)` (a read or write of the bytes after `done`) until
// `count` bytes have gone. A call that moves nothing ends it: the file
// ended (a read) or the device is full (a write).
template <typename Step>
Status Transfer(size_t count, Step step, Direction direction) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = step(done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoStatus(errno);
    if (n == 0)
      return direction == Direction::kRead ? Status::IoError("the file ended early") : ErrnoStatus(ENOSPC);
    done += size_t(n);
  }
  return Status::Ok();
}

}  // namespace

void UniqueFd::Reset(int fd) {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = fd;
}

Status UniqueFd::Close() {
  if (m_fd < 0) return ErrnoStatus(EBADF);
  // Linux frees the descriptor even when close fails: never retried.
  if (::close(std::exchange(m_fd, -1)) != 0 && errno != EINTR) return ErrnoStatus(errno);
  return Status::Ok();
}

Status WriteAll(int fd, const void* bytes, size_t count) {
  const auto* p = static_cast<const char*>(bytes);
  return Transfer(count, [&](size_t done) { return ::write(fd, p + done, count - done); }, Direction::kWrite);
}

Status WriteAllAt(int fd, const void* bytes, size_t count, uint64_t offset) {
  const auto* p = static_cast<const char*>(bytes);
  return Transfer(
      count, [&](size_t done) { return ::pwrite(fd, p + done, count - done, off_t(offset + done)); },
      Direction::kWrite);
}

Status ReadExactly(int fd, void* bytes, size_t count) {
  auto* p = static_cast<char*>(bytes);
  return Transfer(count, [&](size_t done) { return ::read(fd, p + done, count - done); }, Direction::kRead);
}

Status ReadExactlyAt(int fd, void* bytes, size_t count, uint64_t offset) {
  auto* p = static_cast<char*>(bytes);
  return Transfer(
      count, [&](size_t done) { return ::pread(fd, p + done, count - done, off_t(offset + done)); },
      Direction::kRead);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

Status MakeFolders(const std::string& folder, mode_t mode) {
  // Each level from the top, so the failure names the first one missing.
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string level = folder.substr(0, end);
    if (!level.empty() && level.back() != '/' && ::mkdir(level.c_str(), mode) != 0) {
      const int err = errno;
      struct stat st;
      if (!(::stat(level.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
        return ErrnoStatus(err == EEXIST ? ENOTDIR : err, "cannot make the folder " + level);
    }
    if (end == std::string::npos) return Status::Ok();
  }
}

Status SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid() || ::fsync(fd.Get()) != 0) {
    const int err = errno;
    // Some file systems cannot sync a folder at all; their names are as
    // durable as they get.
    if (err == EINVAL || err == ENOTSUP) return Status::Ok();
    return ErrnoStatus(err, "cannot sync the folder " + folder);
  }
  return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode) {
  const std::string folder = FolderOf(path);
  std::string temp = path + ".XXXXXX";
  UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (!fd.Valid()) return ErrnoStatus(errno, "cannot create a temporary file in " + folder);
  Status written = WriteAll(fd.Get(), bytes.data(), bytes.size());
  if (written.ok() && ::fchmod(fd.Get(), mode) != 0) written = ErrnoStatus(errno);
  if (written.ok() && ::fsync(fd.Get()) != 0) written = ErrnoStatus(errno);
  if (written.ok()) written = fd.Close();
  if (written.ok() && ::rename(temp.c_str(), path.c_str()) != 0) written = ErrnoStatus(errno);
  if (!written.ok()) {
    fd.Reset();
    ::unlink(temp.c_str());
    return written.WithContext("cannot write " + path);
  }
  return SyncFolder(folder);
}

}  // namespace sonavel
