// SPDX-License-Identifier: GPL-3.0-or-later
// What the track ripper tells its caller. The interface knows nothing of
// windows: the progress dialog implements it, and so do the command line and
// the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rip/read/Checksums.h"

namespace sonavel {

struct TrackRipResult;

class RipProgress {
 public:
  virtual ~RipProgress() = default;
  // Once per track, before anything else; called on the ripping thread.
  virtual void StartTrack(int track) = 0;
  // After every block, with the offset in frames from the track's start of
  // the block just processed (0, 26, 52, ...); called on the ripping thread.
  virtual void ReportProgress(int track, uint32_t framesDone) = 0;
  // Once per track started by RipTracks, after its file is settled.
  virtual void TrackDone(int /*track*/, const TrackRipResult& /*result*/) {}
  // Once, after the last track, when the rip goes on to check what it read
  // (the database lookup); called on the thread that ran the rip.
  virtual void Verifying() {}
  // A track's read goes into another pass: kChecking, its second read
  // (`sectors` the track's sectors); kRereading, another round of reads of
  // the `sectors` sectors still in dispute. Called on the thread that reads
  // the track, between its StartTrack and its TrackDone.
  enum class Pass { kChecking, kRereading };
  virtual void ReadPass(int /*track*/, Pass /*pass*/, uint32_t /*sectors*/) {}
  // After the last track of a whole-disc image: `framesDone` of its
  // `frames` are encoded into the image, about once a second of audio.
  // Called on the thread that ran the rip, before Verifying.
  virtual void WritingImage(uint64_t /*framesDone*/, uint64_t /*frames*/) {}
};

// How a track's audio was proven, after the rip.
enum class ReadProof {
  kNone,        // not proven: burst mode, or not read to its end
  kAccurate,    // the first read matched AccurateRip
  kVerified,    // the second read agreed with the first
  kCorrected,   // sectors in dispute each read one value twice
  kSuspicious,  // a sector never read one value twice, the track could not be checked, the
                // database disagrees with two reads, or the cache may have answered
  kUnreadable,  // a sector never read at all
};

// The secure read of one track.
struct SecureTrackReport {
  bool secure = false;  // read in secure mode
  ReadProof proof = ReadProof::kNone;
  // One line: "accurate after one read (confidence 4)", "copy verified",
  // "corrected: 5 sectors at 0:04.30-0:04.34, up to 7 reads",
  // "suspicious at 2:41.33", "unreadable at 1:02.10"; empty in burst mode.
  std::string summary;
  int passes = 0;           // whole reads of the track: 1 or 2
  int mostReads = 0;        // the most reads one sector took
  uint32_t testCrc = 0;     // CRC-32 of the first read (passes == 2)
  uint32_t copyCrc = 0;     // and of the second
  // Frame offsets from the track's start of the sectors corrected, and of
  // those left suspicious.
  std::vector<uint32_t> corrected, suspicious;
  uint64_t sectorsAsked = 0;  // sectors this track asked of the drive, every pass and retry
  // Why a track read twice is suspicious without a sector in dispute: the
  // database proves the disc's other tracks and not this one, even after a
  // third read; or the drive's cache may have answered the second read (a
  // disc too short to defeat it).
  bool databaseDisagrees = false;
  bool cacheMayHaveAnswered = false;
  // The rip's cache defeat and what it rests on (CacheDefeat::note), for the
  // log; empty without one (burst mode, a disc image).
  std::string cacheDefeat;
  // The audio is in doubt: a suspicious sector, or a check that failed.
  bool Doubtful() const { return proof == ReadProof::kSuspicious || !suspicious.empty(); }
};

// How one track's rip went. A track is a success only when it was read to
// its end, every block was read, and its file was written, tagged and given
// its name.
struct TrackRipResult {
  // The file this rip left: the path actually written (a numbered name when
  // the planned one was taken), or, when none was kept, the planned path.
  std::string path;
  bool fileWritten = true;   // false: no file of this rip was kept (failure, cancel, or keptExisting)
  int unreadBlocks = 0;      // blocks encoded as silence after their retries; gaps.size()
  std::vector<uint32_t> gaps;  // frame offsets from the track's start of those blocks
  bool cancelled = false;    // the rip stopped before the track's end; its file was removed
  uint32_t stoppedAt = 0;    // frames from the track's start that were ripped when it stopped
  // A track with gaps found a file of its name: that file was left as it was
  // and this rip's file removed.
  bool keptExisting = false;
  // Why the file was not written or its name may not last (with the OS's
  // text); empty otherwise. A file whose folder could not be synced is kept
  // (fileWritten) but the track is not ok.
  std::string error;
  // The device and inode of the file this rip wrote (when fileWritten), so
  // that a later step touches that file only; 0 when not known.
  uint64_t fileDevice = 0, fileInode = 0;
  TrackChecksums checksums;  // of the audio as read (silence for unreadable blocks)
  SecureTrackReport secure;  // how the audio was proven
  // A suspicious track is never ok: its file, the best there is, follows the
  // rules of a track with gaps.
  bool Ok() const {
    return fileWritten && unreadBlocks == 0 && !cancelled && error.empty() && !secure.Doubtful();
  }
};

// "m:ss" of a frame offset (75 frames a second), e.g. "1:23".
std::string FrameTime(uint64_t frames);

// Why a track is not complete, for messages; empty when r.Ok(). Parts, joined
// by "; ": the error (the OS's text), "cancelled at 1:23, nothing kept",
// "unreadable at 0:41, 2:07", the secure read's summary of a suspicious
// track, and "the existing file was kept" when that
// happened. The one text the window, the command line and the log show.
std::string IncompleteReason(const TrackRipResult& r);

}  // namespace sonavel
