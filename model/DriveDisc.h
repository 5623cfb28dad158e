// SPDX-License-Identifier: GPL-3.0-or-later
// The disc in the selected drive: the drive list, the chosen drive, its
// table of contents and its warnings, the disc's codes (catalogue number,
// ISRCs) and pregaps, and the read offset its last rip used. No window and
// no GUI toolkit.
//
// A value: a copy shares the open drive (each CdDrive is used by one thread
// at a time) and keeps its own table and codes. A rip works on a copy, and
// what it learned returns through Findings() and Apply() on the thread that
// owns the original.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cdaccess/DiscText.h"
#include "cdaccess/Toc.h"
#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "model/ReadOffset.h"

namespace sonavel {

// What a rip learned of the disc from the drive: the pregaps, the codes and
// the read offset it used. For DriveDisc::Apply.
struct DriveFindings {
  uint64_t read = 0;  // the DriveDisc::ReadNumber() of the disc ripped
  std::vector<std::optional<uint32_t>> pregaps;  // per row of the table
  std::string catalog;
  std::vector<std::string> isrcs;  // per row of the table; "" for none
  std::optional<ReadOffsetChoice> readOffset;
};

class DriveDisc {
 public:
  static constexpr int kDriveLetters = 26;  // 'a' to 'z'

  // Takes the drive table of the current CD system. Opens no drive: the
  // first Select comes from the caller.
  DriveDisc();

  // The drives found at construction; position i has letter 'd' + i.
  const DriveTable& GetDrives() const { return m_drives; }
  // kDriveLetters letters of the drives in the order found; zero past the last one.
  const char* GetDriveLetters() const { return m_driveLetters; }
  // The letter of the selected drive, or 0 when there is none.
  char GetDriveLetter() const;
  // Index into GetDrives() of the selected drive, -1 before the first Select.
  int32_t GetDriveIndex() const { return m_driveIndex; }
  // The open drive; not open when the selected drive could not be opened.
  const CdDrive& GetDrive() const { return *m_drive; }
  bool IsDriveOpen() const { return m_drive->IsOpen(); }
  // Whether the selected drive is a disc image rather than a real drive.
  bool IsImageDrive() const;
  int32_t GetFramesPerRead() const { return m_framesPerRead; }

  // Chooses drive `index` for the next Reopen; opens nothing.
  void Select(int index) { m_driveIndex = index; }
  // Closes the selected drive, opens it again and reads the table of
  // contents as the disc is now (ReadToc, whose texts it gives back).
  // Forgets the last rip's offset.
  DiscText Reopen();
  // Re-reads the table of contents and the disc's CD-TEXT, which it gives
  // back for the texts (the codes in it stay here). An unreadable disc
  // leaves an empty table.
  DiscText ReadToc();
  // Changes with every read of the table: which disc a rip's findings are of.
  uint64_t ReadNumber() const { return m_readNumber; }

  // The table of contents of the last read; empty when it failed.
  const Toc& GetToc() const { return m_toc; }
  // One entry per track, with the table's default titles and the pregaps
  // known; empty when the read failed.
  const std::vector<TrackEntry>& Tracks() const { return m_tracks; }
  // What the last read of the table of contents found wrong with it, one
  // line each ("sonavel: track N: ..."), for the front end to show; empty
  // for a sound table or a failed read.
  const std::vector<std::string>& GetTocWarnings() const { return m_tocWarnings; }
  // Whether the table leaves room for a hidden track (kHiddenTrackRow):
  // track 1 is audio and its INDEX 01 is after frame 0. Says nothing of the
  // audio there.
  bool HasHiddenTrack() const;
  // Whether frames 0 up to track 1's INDEX 01 hold anything but digital
  // silence, read from the drive now (seconds of audio: call it when a rip
  // starts, never when the disc is read). false without room for a hidden
  // track; true when a read fails, so that the rip reports the failure.
  bool HiddenTrackHasAudio() const;
  // The rows of a whole-disc image: the hidden track when the disc has one,
  // then every audio track.
  std::vector<int32_t> ImageRows() const;
  // Why the disc's audio cannot be one image, or "" when it can: a data
  // track before or between its audio tracks, or no audio at all.
  std::string ImageProblem() const;

  // The disc's media catalogue number (its barcode), read from a disc image
  // with the table of contents, from a drive by ReadDriveCodes; empty when
  // it has none.
  const std::string& GetCatalog() const { return m_mcn; }
  // Row `row`'s ISRC as the disc gives it; empty when unknown.
  const std::string& Isrc(int32_t row) const;
  // A real drive's catalogue number and the ISRCs of the audio tracks of
  // `rows` the disc gave none for yet, read from the disc: seconds per
  // track, so only for a rip, on its thread, on its copy. `cancel` stops it
  // between tracks.
  void ReadDriveCodes(const std::vector<int32_t>& rows, const CancelToken& cancel);
  // Before a rip of a real drive: the pregaps its table of contents leaves
  // out, from the Q sub-channel (FindPregaps), into GetToc() and Tracks().
  // A disc image's came with its table. The rip's thread, on its copy; the
  // failure of FindPregaps, whose tracks stay without.
  Status FindRipPregaps(const CancelToken& cancel);

  // The read offset the last rip of this disc used; none before one.
  const std::optional<ReadOffsetChoice>& LastReadOffset() const { return m_lastOffset; }
  void SetLastReadOffset(const ReadOffsetChoice& choice) { m_lastOffset = choice; }

  // What this copy learned, and its application to the original: pregaps
  // and codes the original does not know, and the offset. Findings of
  // another read of the table (the disc was read again since) change
  // nothing; false then.
  DriveFindings Findings() const;
  bool Apply(const DriveFindings& findings);

 private:
  friend class DiscModelTestPeer;

  char m_driveLetters[kDriveLetters] = {};
  DriveTable m_drives;
  std::shared_ptr<CdSystem> m_cd;  // never null
  std::shared_ptr<CdDrive> m_drive;  // never null; shared with copies
  int32_t m_driveIndex = -1;
  int32_t m_framesPerRead = 26;
  uint64_t m_readNumber = 0;
  Toc m_toc;
  std::vector<TrackEntry> m_tracks;
  std::vector<std::string> m_tocWarnings;
  std::string m_mcn;
  std::vector<std::string> m_isrcs;  // beside m_tracks, as long
  std::optional<ReadOffsetChoice> m_lastOffset;
};

}  // namespace sonavel
