// SPDX-License-Identifier: GPL-3.0-or-later
// The track ripper: one track of an audio CD to one file. Reads the track
// through the CD interface, hands the audio to a TrackEncoder and
// writes the file through a SafeFile, so that the file takes its name only
// when it is complete. No windows: progress goes to a RipProgress.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "rip/files/RipPlan.h"
#include "rip/RipProgress.h"
#include "cdaccess/Toc.h"
#include "rip/encode/TrackAudio.h"
#include "rip/encode/TrackEncoder.h"

namespace sonavel {

// A lead-out that bounds nothing: reads stop at the tracks' ends alone.
inline constexpr uint32_t kNoLeadOut = UINT32_MAX;
// The largest read offset either way, in samples (one second).
inline constexpr int32_t kMaxReadOffset = 44100;

// Where a track is read from.
struct RipSource {
  const CdDrive& drive;   // the open drive; one thread reads it at a time
  int32_t framesPerRead;  // frames per read request; 26 in the program
  // The disc's lead-out: the frame after its last track. No frame from here
  // on is read; audio a shifted track would take from there is silence.
  uint32_t leadOut = kNoLeadOut;
  // The drive's read offset in samples, -kMaxReadOffset to kMaxReadOffset:
  // sample i of a track (from 0) is disc sample start * 588 + i +
  // readOffsetSamples. Audio before the disc's first frame is silence. A disc
  // image has offset 0.
  int32_t readOffsetSamples = 0;
};

// One track of a rip.
struct TrackJob {
  int trackIndex = 0;  // row of the track table
  TrackEntry entry;    // where it is on the disc, and its title
  TrackTags tags;
  RipTarget target;    // from PlanRip, with the extension of the encoder's format
  bool firstAudioTrack = false;  // the disc's first audio track (checksum skips)
  bool lastAudioTrack = false;   // the disc's last audio track
  // Sees the audio after the checksums and gives what the encoder gets
  // (rip/encode/TrackAudio.h); null: the encoder gets the disc's samples.
  std::shared_ptr<TrackAudioHook> audio{};
  // Gets what a lossy encoder writes, decoded (TrackEncoder::DecodeInto);
  // null: nothing is decoded.
  std::shared_ptr<DecodedAudioSink> decoded{};
};

// Times a failed block read is tried again before the block becomes silence.
inline constexpr int kReadRetries = 2;

// Rips job.entry (row job.trackIndex of the track table) into
// job.target.path with `encoder`, tagged with job.tags. The target's folder
// must exist (MakeAlbumFolders). The file is made under a hidden name in that
// folder.
//
// Calls progress.StartTrack first, then progress.ReportProgress after every
// block with the block's offset from the track's start (0, 26, 52, ...).
// Blocks are framesPerRead frames of the track's audio, the last one only the
// frames left. With read offset 0 a block is one read of exactly its frames,
// so nothing past the track's end is read. With another offset a block needs
// the disc frames its shifted audio lies in: one frame more than the block,
// of which the first is the one the previous block read last, so no frame is
// read twice. A read that still fails after kReadRetries more tries gives
// silence of the same length, so the file keeps its timing; the offsets of
// the blocks that took any of it go into `gaps`. Silence before the disc's
// first frame or from source.leadOut on is the disc's own and no gap.
// `cancel` is polled before every block: the block in hand is finished and no
// further block is read.
//
// result.checksums are those of the audio as encoded (ChecksumAccumulator,
// with the job's first and last audio track flags); complete only when the
// whole track was fed.
//
// The file:
// - complete (read to the end, no gaps): takes target.path, replacing a file
//   of that name only when target.replace; otherwise the first free
//   numbered name after it (SafeFile::Commit). result.path is the path it
//   got. The folder is synced before the track counts as ok; when that
//   fails the file keeps its name and `error` says why.
// - with gaps: takes target.path only when no file has that name; when one
//   has, that file is left as it was, this one is removed and keptExisting
//   is set.
// - cancelled: the hidden file is removed; nothing is kept, fileWritten =
//   false. A part of a track would look whole to every player.
// - when it cannot be created or written, or the encoder fails: nothing more
//   is read, the hidden file is removed, fileWritten = false and `error` says
//   why with the OS's text; no file on disk is touched.
// Never throws for these failures. Runs on the calling thread (the rip
// worker); `cancel` may be set from any thread.
TrackRipResult RipTrack(const RipSource& source, const TrackJob& job, TrackEncoder& encoder, RipProgress& progress,
                        const CancelToken& cancel);

// The same for a track that is neither the disc's first nor its last audio
// track, as far as the checksums are concerned.
TrackRipResult RipTrack(const RipSource& source, const TrackEntry& track, const TrackTags& tags,
                        const RipTarget& target, TrackEncoder& encoder, int trackIndex, RipProgress& progress,
                        const CancelToken& cancel);

}  // namespace sonavel
