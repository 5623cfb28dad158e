// SPDX-License-Identifier: GPL-3.0-or-later
// File primitives: an owned descriptor, reads and writes that finish the
// whole count (retrying on EINTR and short transfers), folders made and
// synced, and a file replaced atomically. Every failure is a Status whose
// message carries the OS's text ("No space left on device"). Safe on any
// thread; one descriptor is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/Status.h"

namespace sonavel {

// Owns one file descriptor and closes it on destruction. Move-only.
class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes `fd`; -1 holds nothing.
  explicit UniqueFd(int fd) : m_fd(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  // Gives the descriptor up without closing it.
  int Release() { return std::exchange(m_fd, -1); }
  // Closes what it holds (ignoring close's result) and takes `fd`.
  void Reset(int fd = -1);
  // Closes now and says whether close(2) failed (a write error some file
  // systems report only there). Holds nothing afterwards, either way.
  Status Close();

 private:
  int m_fd = -1;
};

// Writes all `count` bytes at the file position (write(2)), however many
// calls it takes; a signal's EINTR is retried. A write that makes no
// progress is kNoSpace.
Status WriteAll(int fd, const void* bytes, size_t count);

// Writes all `count` bytes at `offset` (pwrite(2)), as WriteAll.
Status WriteAllAt(int fd, const void* bytes, size_t count, uint64_t offset);

// Reads exactly `count` bytes from the file position (read(2)); an end of
// file before that is kIoError "the file ended early".
Status ReadExactly(int fd, void* bytes, size_t count);

// Reads exactly `count` bytes at `offset` (pread(2)), as ReadExactly.
Status ReadExactlyAt(int fd, void* bytes, size_t count, uint64_t offset);

// The folder part of `path`: "." for a bare name, "/" for a name at the root.
std::string FolderOf(const std::string& path);

// Makes `folder` and each missing folder above it, with `mode` (less the
// umask). A failure names the first level that could not be made; a file
// standing at a level's name is ENOTDIR.
Status MakeFolders(const std::string& folder, mode_t mode = 0777);

// Syncs the folder (fsync of its descriptor), so that the names made in it
// last. File systems that cannot sync a folder count as synced.
Status SyncFolder(const std::string& folder);

// Replaces the file at `path` by `bytes` so that a reader, or the disk
// after a crash, holds the old file or the new one, never a part: a
// temporary file in the same folder, written whole, given `mode`, synced
// and closed, then renamed over `path`, then the folder synced. The folder
// must exist. On failure the temporary file is gone and `path` is as it
// was (unless only the folder's sync failed: then it holds the new bytes).
// The message names `path` ("cannot write <path>: <OS text>").
Status WriteFileAtomically(const std::string& path, std::string_view bytes, mode_t mode = 0644);

}  // namespace sonavel
