// SPDX-License-Identifier: GPL-3.0-or-later
// A file that appears under its name only once it is complete. The bytes go
// into a hidden ".sonavel-<pid>-<n><ext>" file in the target's folder, which
// this process holds a lock on (flock) from its creation until it is renamed
// or removed; every write, the fsync and the close are checked; only then
// does the file take its final name, and it replaces an existing file only
// when asked to. The folder is synced after the rename, so a name reported
// as made survives a crash. Used on one thread; a failure is a Status whose
// message carries the OS's text (e.g. "No space left on device").
#pragma once

#include <cstdint>
#include <string>

#include "platform/Status.h"
#include "rip/encode/OutputSink.h"

namespace sonavel {

// Prefix of the hidden files: ".sonavel-<pid>-<n><ext>".
inline constexpr const char* kHiddenPrefix = ".sonavel-";

class SafeFile final : public OutputSink {
 public:
  SafeFile() = default;
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;
  // Removes the hidden file unless it was committed.
  ~SafeFile() override;

  // Creates the hidden file in `folder` (O_EXCL), ending in `ext` (".mp3"),
  // and locks it. `name` is the final path, used in messages only.
  Status Create(const std::string& folder, const std::string& ext, const std::string& name);

  // Writes go straight to the file; every MiB written starts its writeback
  // (sync_file_range, not waited for), so that Close's fsync is short.
  Status Write(const uint8_t* bytes, size_t count) override;
  Status WriteAt(uint64_t offset, const uint8_t* bytes, size_t count) override;
  uint64_t Size() const override { return m_size; }

  // Gives the file `mode` (its permission bits) before Close; the OS's
  // reason on failure.
  Status SetMode(unsigned mode);

  // The device and inode of the file since Create; a commit keeps them.
  uint64_t Device() const { return m_device; }
  uint64_t Inode() const { return m_inode; }

  // Flushes the file to the disk (fsync) and closes it; needed before a
  // commit. The lock stays until the commit or Discard.
  Status Close();

  // Gives the closed file the name `path`. replace: an existing file of that
  // name is replaced (rename). Otherwise nothing is ever replaced: when the
  // name is taken, the first free numbered name in the same folder is used:
  // after "<stem> (N)<ext>" (the plan's own number) comes "<stem> (N+1)<ext>",
  // never "<stem> (N) (2)<ext>". Gives the path the file now has.
  // The folder is synced after the rename; when that fails the file keeps
  // its name (HiddenPath() is empty) and the OS's reason is returned.
  // plainName: the file name before the plan numbered it (RipTarget::
  // plainName); empty when `path` was not numbered.
  StatusOr<std::string> Commit(const std::string& path, bool replace, const std::string& plainName = {});

  // Gives the closed file the name `path` only when no file has it. An
  // kAlreadyExists Status when one has (the hidden file stays, to be
  // discarded); another failure when the rename or the folder's sync failed
  // (after a failed sync the file has its name, HiddenPath() is empty).
  Status CommitIfFree(const std::string& path);

  // Removes the hidden file now (closing it first).
  void Discard();

  // The hidden file's path; empty when there is none.
  const std::string& HiddenPath() const { return m_hidden; }

  // The name the file was last to take: after a Commit whose folder sync
  // failed, the name it has.
  const std::string& Name() const { return m_name; }

 private:
  // Renames without replacing; false with errno EEXIST when `path` is taken.
  bool RenameNoReplace(const std::string& path);
  // After the hidden file took the name `path`: drops the lock and syncs the
  // folder. The sync's failure, if any.
  Status Committed(const std::string& path);
  // "<what> <final path>: <OS text>".
  Status Fail(const char* what, int err) const;

  int m_fd = -1;
  int m_lockFd = -1;  // holds the lock while the hidden file exists
  uint64_t m_size = 0;
  uint64_t m_kicked = 0;  // bytes before this are on their way to the disc
  uint64_t m_device = 0, m_inode = 0;
  std::string m_hidden;  // empty once committed or discarded
  std::string m_name;    // the final path, for messages
  std::string m_ext;
};

// Removes the hidden files in `folder` that no process holds any more (left
// by a kill -9 or a crash): only regular files of exactly the form SafeFile
// creates, and only those whose lock it can take at once. Files being
// written, by this process or another, in any pid namespace, stay; so does
// everything else. Returns how many were removed. Call before a rip writes
// into `folder`.
int RemoveStaleHiddenFiles(const std::string& folder);

}  // namespace sonavel
