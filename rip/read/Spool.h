// SPDX-License-Identifier: GPL-3.0-or-later
// The spool: unnamed temporary files that hold a track's audio on its way
// from the reader to its encoder, or the copy of a secure track's first
// read, and the rules of the room they may take. Used by the whole-disc rip
// (rip/DiscRipper.h).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "platform/File.h"
#include "platform/Status.h"

namespace sonavel {

// The folder of the spool files: $TMPDIR, /tmp when unset.
std::string SpoolFolder();

// An unnamed temporary file holding blocks of one track, block n in the
// record at n * recordBytes. Owns its descriptor; the reader writes, the
// encoder reads, each record once and a record only after it was written.
class SpoolFile {
 public:
  // A new file in `dir`, gone from the folder from the start; null when none
  // can be made.
  static std::shared_ptr<SpoolFile> Make(const std::string& dir, size_t recordBytes);

  // Writes `bytes` bytes as record `n`. A failure when they could not all
  // be written (a full or broken folder).
  Status Write(size_t n, const uint8_t* data, size_t bytes) {
    return WriteAllAt(m_fd.Get(), data, bytes, uint64_t(n) * m_recordBytes);
  }
  // Reads `bytes` bytes of record `n`; a failure saying why they could not
  // be read.
  Status Read(size_t n, uint8_t* data, size_t bytes) const {
    return ReadExactlyAt(m_fd.Get(), data, bytes, uint64_t(n) * m_recordBytes);
  }

 private:
  SpoolFile(UniqueFd fd, size_t recordBytes) : m_fd(std::move(fd)), m_recordBytes(recordBytes) {}
  UniqueFd m_fd;
  size_t m_recordBytes;
};

// The most audio all spool files of a rip hold at once.
inline constexpr uint64_t kMaxSpoolBytes = uint64_t(1) << 30;
// Space a spool always leaves free on its file system, besides what the
// music needs when it shares that file system.
inline constexpr uint64_t kSpoolReserve = uint64_t(64) << 20;

// The spool must never take the space the music needs: a rip that one
// encoder would finish must finish with any number. The files still to be
// written are estimated at their audio's size, more than any format makes of
// it. Not thread-safe once shared: AddMusicFile before any HasRoom.
class SpoolRoom {
 public:
  // The file system of the folder of `path`, a file the rip writes.
  void AddMusicFile(const std::string& path);
  // Whether `bytes` more may go to a spool file in `folder`, while all spool
  // files of the rip hold `spooled` bytes and the tracks whose files are not
  // settled have `unsettled` bytes of audio. False when the folder cannot be
  // looked at.
  bool HasRoom(const std::string& folder, uint64_t bytes, uint64_t spooled, uint64_t unsettled) const;

 private:
  std::set<dev_t> m_musicDevices;     // the file systems of the music folders
  bool m_musicDeviceUnknown = false;  // a folder that could not be looked at
};

}  // namespace sonavel
