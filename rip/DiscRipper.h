// SPDX-License-Identifier: GPL-3.0-or-later
// Rips several tracks of one disc in one call: the command line's whole-disc
// rip. One thread reads a drive in ascending order, block by block, so it is
// never asked for two places at once (a disc image is read by every encoding
// thread for itself); up to `jobs` tracks are
// encoded at the same time, each by its own encoder fed through a bounded
// queue. Each track's file, tags and safety rules are those of RipTrack.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/CancelToken.h"
#include "rip/encode/AudioFormat.h"
#include "rip/files/RipPlan.h"
#include "rip/RipProgress.h"
#include "rip/Ripper.h"
#include "rip/encode/EncoderFactory.h"
#include "rip/read/SecureReadSettings.h"
#include "rip/encode/TrackEncoder.h"

namespace sonavel {

// How the files are made.
struct RipOptions {
  AudioFormat format = AudioFormat::Mp3;
  bool mp3Vbr = false;  // LAME's variable bitrate at quality mp3Value (0-9)
  int mp3Value = 128;   // otherwise a constant bitrate of mp3Value kbit/s
  int flacLevel = kFlacDefaultLevel;
  int opusKbps = kOpusDefaultKbps;
  int jobs = 1;  // tracks encoded at the same time; at least 1
  // The drive's read offset in samples (-kMaxReadOffset to kMaxReadOffset).
  // The disc model reads with it (RipSource::readOffsetSamples), and with 0
  // from a disc image; RipTracks itself reads with the source's.
  int32_t readOffsetSamples = 0;
  // How tracks are read. The engine reads once (burst) unless told;
  // RipOptionsFrom gives the settings' choice, secure by default.
  SecureReadOptions secure{.mode = ReadMode::kBurst};
  // Secure mode: the AccurateRip confidence of a track's first read, given
  // its row (TrackJob::trackIndex) and checksums, or -1 when the database
  // does not prove it. Unset: nothing is proven that way. Called on the
  // reading threads, any number at once.
  std::function<int(int trackIndex, const TrackChecksums& sums)> accurateRip;
  // Secure mode: whether the database has an entry for the disc, this
  // pressing's or another's. Unset: it has none. Called on the reading thread.
  std::function<bool()> accurateRipHasDisc;
  // Undo the 50/15 us pre-emphasis of tracks flagged with it in MP3 and Opus
  // files (rip/encode/Deemphasis.h); lossless files keep the disc's samples.
  bool deemphasis = false;
  // A rip of the whole disc writes its cue sheet beside the files
  // (model/CueSheet.h).
  bool cueSheet = true;
  // Measure each file's loudness as it is encoded and tag the files with
  // their ReplayGain once the rip is over (rip/encode/ReplayGain.h).
  bool replayGain = true;
  // Each track goes to a part of raw samples (MakePartEncoder) for one
  // FLAC image of the whole disc (rip/files/DiscImage.h, model/RipDisc.h); the
  // format is then AudioFormat::Flac.
  bool image = false;
};

// Blocks queued for each track between the reader and its encoder.
inline constexpr int kQueuedBlocksPerTrack = 16;

// Rips `tracks`, given in any order, in ascending order of their starts.
//
// Secure mode (options.secure.mode). The thread that reads a track feeds
// each block of its first read to a TestPassRecord and to the track's
// AccurateRip checksums, and keeps it in an unnamed temporary file in
// $TMPDIR by the spool's rules below (in memory when they leave no room, or
// no file can be made), while the encoder writes the
// hidden file as in burst mode. At the track's end the reader asks
// options.accurateRip: a first read without unread blocks that the
// database proves is settled. Any other track is read again at once with
// SecureRead (the drive's cache defeated first, except from a disc image,
// DriveEntry::isImage, which has none), before the next track is read. The encoder gives the
// file its name only after that verdict: proven or copy verified, as it is;
// with corrections, its hidden file is removed and the track written again
// from the temporary file with the corrections applied; suspicious, so
// too, then named by the rules of a track with gaps. A cancel before the
// verdict leaves the track cancelled. result.secure says how it went, and
// progress.ReadPass names the second read and each round of re-reads.
// Returns one result per track in the order given. The calling thread reads:
// block by block as RipTrack does, each read after the last, and a frame that
// two neighbouring tracks share (with a read offset) once. min(jobs,
// tracks) threads encode, one track each at a time, each track fed through a
// queue of kQueuedBlocksPerTrack blocks, refilled once half of it is taken
// (and an encoder that ran dry waits for half a queue, or the track's end);
// while it is full the reader waits, unless another thread is free for a
// later track: then the rest of the track goes to an unnamed temporary file in $TMPDIR (/tmp when unset) that its
// encoder reads back, and reading goes on. The spool never takes the space
// the music needs: it holds at most 1 GiB, and leaves 64 MiB free on its file
// system, plus, when that is the music's too, the audio size of every track
// whose file is not yet settled (more than any format makes of it). When no
// such file can be made, written or grown, the reader waits, as with one
// job. Where the drive gives duplicates (CdDrive::Duplicate: a disc image,
// where reading in two places costs nothing) and the read offset is 0, there
// is no reader thread and no spool: each encoding thread reads its own tracks
// through a duplicate of its own, as RipTrack does, so every frame is still
// read once, and each track's reads ascend. A track starts only when a
// thread is free for it. Each track's file,
// checksums, gaps and result are those RipTrack gives, whatever `jobs` is:
// a rip that one job finishes, any number finishes.
//
// progress is called from the ripper's threads, one call at a time:
// StartTrack and ReportProgress as for RipTrack, and TrackDone once per track
// started, after its file is settled, in the order the tracks are read
// (a track done early waits for those before it). A track not started because of a
// cancel has cancelled = true and fileWritten = false, and no TrackDone.
// cancel may be set from any thread: reading stops at its next block and no
// further track starts; each track in hand still encodes the blocks in its
// queue (at most kQueuedBlocksPerTrack) but none from a spool file. So a
// track whose queue held the rest of it is complete, and the track being
// read ends where reading stopped unless part of it was spooled. No hidden
// file is left behind. A track
// whose file cannot be made is not read.
std::vector<TrackRipResult> RipTracks(const RipSource& source, const std::vector<TrackJob>& tracks,
                                      const RipOptions& options, RipProgress& progress,
                                      const CancelToken& cancel);

}  // namespace sonavel
