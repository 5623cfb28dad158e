// SPDX-License-Identifier: GPL-3.0-or-later
// The two halves of a track's rip, which RipTrack (one track on the calling
// thread) and RipTracks (one reader thread, several encoding threads) share:
// DiscReader takes a track's audio off the disc block by block, TrackWriter
// turns those blocks into the track's file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cdaccess/Toc.h"
#include "platform/Status.h"
#include "rip/read/Checksums.h"
#include "rip/RipProgress.h"
#include "rip/files/SafeFile.h"
#include "rip/encode/TrackEncoder.h"

namespace sonavel {

// Defined in rip/Ripper.h, whose functions are made of these parts; only
// referred to here, so that this header does not include it back.
struct RipSource;
struct TrackJob;

// Largest RipSource::framesPerRead: ten seconds of audio.
inline constexpr int32_t kMaxFramesPerRead = 750;

// Whether `source` can rip `track`: kInvalidArgument saying why not, or
// with the track's own problem from the table of contents
// (TrackEntry::problem) as its message.
Status CheckRipSource(const RipSource& source, const TrackEntry& track);

// Reads the audio of tracks, shifted by the source's read offset. Each call
// reads after the previous one on the disc when the calls ascend; a disc
// frame that the previous call read last and this one needs again is taken
// from memory. A block of whole disc frames, all on the disc, is read
// straight into the caller's buffer. Used by one thread at a time; the source must pass
// CheckRipSource.
class DiscReader {
 public:
  explicit DiscReader(const RipSource& source);

  // Fills `out` with frames [first, first + frames) of `track`'s audio:
  // frames * kBytesPerFrame bytes of 16-bit little-endian stereo, as on the
  // disc. frames is at most source.framesPerRead. The disc frames the shifted
  // audio lies in are read in one request (failed requests are tried
  // kReadRetries more times); frames before frame 0 or from the lead-out on
  // are silence and not read. False when any audio came from a request that
  // failed, or lies past where the disc's data ended (an image whose data
  // file is short): that audio is silence.
  bool Read(const TrackEntry& track, uint32_t first, uint32_t frames, uint8_t* out);

  // Frames asked of the drive so far, retries included.
  uint64_t SectorsAsked() const { return m_asked; }

 private:
  bool ReadBlock(uint32_t lba, uint32_t count, uint8_t* out);

  uint64_t m_asked = 0;
  const RipSource& m_source;
  std::vector<uint8_t> m_stage;  // a shifted block's disc frames, silence included; unused without a shift
  int64_t m_carryFrame = -1;     // the frame read last, kept in m_carry; -1: none
  bool m_carryRead = false;      // whether its read succeeded
  std::vector<uint8_t> m_carry;
};

// One track's file: the hidden file, the encoder, the checksums and the
// rules by which the file takes its name. Used on one thread; progress gets
// StartTrack and ReportProgress from here.
class TrackWriter {
 public:
  TrackWriter(const TrackJob& job, TrackEncoder& encoder, RipProgress& progress);

  // Calls StartTrack, checks the source, makes the hidden file and starts
  // the encoder. False when the track failed: nothing is to be read for it,
  // and Finish gives the reason.
  // `announce` false: no StartTrack (the track's audio written a second
  // time, after its read was corrected).
  bool Begin(const RipSource& source, bool announce = true);
  // The next block of the track's audio, as DiscReader::Read gives it; `read`
  // false: it holds silence for audio that could not be read. Feeds the
  // checksums and the encoder, then reports progress. False when the file
  // failed: no more blocks, and Finish gives the reason.
  bool Add(const uint8_t* pcm, uint32_t frames, bool read);
  // Settles the file after the last block, or after a cancel (`cancelled`),
  // or after a failure, by RipTrack's rules, and gives the track's result.
  // Once.
  TrackRipResult Finish(bool cancelled);
  // The audio is not proven (a suspicious sector): Finish names the file by
  // the rules of a track with gaps. Before Finish.
  void SetDoubtful() { m_doubtful = true; }
  // Removes the hidden file, for a second writer to write the track again;
  // Finish is then not called.
  void Discard() { m_file.Discard(); }

  // Frames fed so far.
  uint32_t Done() const { return m_done; }
  // The track failed: its file is gone.
  bool Failed() const { return m_failed; }

  // Fails the track with `why`: no more blocks, Finish gives the reason and
  // leaves no file. Always false.
  bool Fail(std::string why);
  // The same with the Status's message as the reason.
  bool Fail(const Status& status);

 private:

  const TrackJob& m_job;
  TrackEncoder& m_encoder;
  RipProgress& m_progress;
  SafeFile m_file;
  ChecksumAccumulator m_sums;
  TrackRipResult m_result;
  bool m_failed = false;
  bool m_doubtful = false;
  uint32_t m_done = 0;
  std::vector<int16_t> m_scratch;
};

}  // namespace sonavel
