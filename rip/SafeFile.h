// SPDX-License-Identifier: GPL-3.0-or-later
// A file that appears under its name only once it is complete. The bytes go
// into a hidden ".sonavel-<pid>-<n><ext>" file in the target's folder; every
// write, the fsync and the close are checked; only then does the file take
// its final name, and it replaces an existing file only when asked to. Used
// on one thread; errors carry the OS's text (e.g. "No space left on device").
#pragma once

#include <cstdint>
#include <string>

#include "rip/OutputSink.h"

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

  // Creates the hidden file in `folder` (O_EXCL), ending in `ext` (".mp3").
  // `name` is the final path, used in messages only.
  bool Create(const std::string& folder, const std::string& ext, const std::string& name, std::string& error);

  bool Write(const uint8_t* bytes, size_t count, std::string& error) override;
  bool WriteAt(uint64_t offset, const uint8_t* bytes, size_t count, std::string& error) override;
  uint64_t Size() const override { return m_size; }

  // Flushes the file to the disk (fsync) and closes it; needed before a commit.
  bool Close(std::string& error);

  // Gives the closed file the name `path`. replace: an existing file of that
  // name is replaced (rename). Otherwise nothing is ever replaced: when the
  // name is taken, the first free "<stem> (2)<ext>", "(3)", ... in the same
  // folder is used. `used` receives the path the file now has.
  bool Commit(const std::string& path, bool replace, std::string& used, std::string& error);

  // Gives the closed file the name `path` only when no file has it. False with
  // `taken` set when one has (the hidden file stays, to be discarded), or with
  // `error` set when the rename failed otherwise.
  bool CommitIfFree(const std::string& path, bool& taken, std::string& error);

  // Removes the hidden file now (closing it first).
  void Discard();

  // The hidden file's path; empty when there is none.
  const std::string& HiddenPath() const { return m_hidden; }

 private:
  // Renames without replacing; false with errno EEXIST when `path` is taken.
  bool RenameNoReplace(const std::string& path);
  bool Fail(const char* what, int err, std::string& error) const;

  int m_fd = -1;
  uint64_t m_size = 0;
  std::string m_hidden;  // empty once committed or discarded
  std::string m_name;    // the final path, for messages
  std::string m_ext;
};

// Removes the hidden files in `folder` left by processes that no longer
// exist (a kill -9, a crash); files of running processes, this one included,
// stay. Returns how many were removed. Call before a rip writes into `folder`.
int RemoveStaleHiddenFiles(const std::string& folder);

}  // namespace sonavel
