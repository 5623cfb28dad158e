// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/Ripper.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "rip/files/PathComponent.h"
#include "rip/RipParts.h"
#include "rip/files/SafeFile.h"

namespace sonavel {

namespace {

// A frame's samples are stereo pairs, each made of two int16 values, which is why Samples is given
// pairs * 2.
constexpr uint32_t kPairsPerFrame = kSamplesPerFrame;

// Little-endian PCM as native 16-bit samples: in place when the host is
// little-endian and the bytes are aligned, else converted into `scratch`.
const int16_t* Samples(const uint8_t* pcm, size_t count, std::vector<int16_t>& scratch) {
  // The fast path returns a pointer into pcm itself. The slow path builds each value low byte
  // first and returns scratch's storage, which stays valid until scratch is next resized.
  if constexpr (std::endian::native == std::endian::little) {
    if (reinterpret_cast<uintptr_t>(pcm) % alignof(int16_t) == 0) return reinterpret_cast<const int16_t*>(pcm);
  }
  scratch.resize(count);
  for (size_t i = 0; i < count; ++i) scratch[i] = int16_t(uint16_t(pcm[2 * i]) | uint16_t(pcm[2 * i + 1]) << 8);
  return scratch.data();
}

// Rounds toward negative infinity when b is positive, which a negative read offset before frame 0
// needs: FloorDiv(-1, 4) is -1, where -1 / 4 in C++ is 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

// The frames-per-read bound also bounds DiscReader's stage buffer. The end test lets a track end
// exactly at 2^32, so its last frame is UINT32_MAX.
Status CheckRipSource(const RipSource& source, const TrackEntry& track) {
  if (source.framesPerRead <= 0 || source.framesPerRead > kMaxFramesPerRead)
    return Status::InvalidArgument("frames per read must be between 1 and " + std::to_string(kMaxFramesPerRead));
  if (source.readOffsetSamples < -kMaxReadOffset || source.readOffsetSamples > kMaxReadOffset)
    return Status::InvalidArgument("the read offset must be between " + std::to_string(-kMaxReadOffset) + " and " +
                                   std::to_string(kMaxReadOffset) + " samples");
  if (uint64_t(track.start) + track.length > uint64_t(UINT32_MAX) + 1)
    return Status::InvalidArgument("the track ends past the last frame number");
  if (!track.problem.empty()) return Status::InvalidArgument(track.problem);
  return Status::Ok();
}

DiscReader::DiscReader(const RipSource& source)
    : m_source(source), m_carry(kBytesPerFrame) {}

// Reads `count` frames at `lba` into `out`, trying kReadRetries more times
// for the frames a read did not deliver. True only when every frame arrived;
// otherwise the frames that did arrive lead `out` and the rest is silence.
bool DiscReader::ReadBlock(uint32_t lba, uint32_t count, uint8_t* out) {
  uint32_t done = 0;
  // Makes at most kReadRetries + 1 requests, each asking only for the frames after those already
  // delivered. A failed status adds nothing but still uses an attempt, and m_asked counts every
  // frame requested.
  for (int attempt = 0; attempt <= kReadRetries && done < count; ++attempt) {
    m_asked += count - done;
    StatusOr<uint32_t> got =
        m_source.drive.ReadFrames(lba + done, count - done, out + size_t(done) * kBytesPerFrame);
    if (got.ok()) done += *got;
  }
  // What a failed or short read left in the rest is not audio.
  std::fill(out + size_t(done) * kBytesPerFrame, out + size_t(count) * kBytesPerFrame, uint8_t(0));
  return done == count;
}

// Maps track frames plus the read offset in samples onto disc frames. With +6 samples, a block
// starts 6 samples into disc frame start + first, so shift is 6 and one extra frame is read. With
// -6 it starts in the frame before, at shift S - 6, where S is kSamplesPerFrame.
bool DiscReader::Read(const TrackEntry& track, uint32_t first, uint32_t frames, uint8_t* out) {
  constexpr int64_t kSamples = kPairsPerFrame;
  const int64_t firstSample = (int64_t(track.start) + first) * kSamples + m_source.readOffsetSamples;
  const int64_t from = FloorDiv(firstSample, kSamples);  // the disc frames [from, to) hold the block
  const uint32_t shift = uint32_t(firstSample - from * kSamples);
  const int64_t to = from + frames + (shift ? 1 : 0);
  // Parts of the block before frame 0, or at or past the lead-out, are never requested and stay
  // silence. A block wholly off the disc is silence and still counts as read.
  const int64_t lo = std::max<int64_t>(from, 0);  // of those, the ones on the disc
  const int64_t hi = std::min<int64_t>(to, m_source.leadOut);

  // When m_carryFrame equals from, the slow path is taken so that the held frame is reused rather
  // than read again.
  if (shift == 0 && frames > 0 && lo == from && hi == to && m_carryFrame != from) {
    // The block is whole disc frames, all on the disc and none in memory:
    // they go straight where they belong.
    const bool read = ReadBlock(uint32_t(from), frames, out);
    m_carryFrame = to - 1;
    m_carryRead = read;
    std::copy_n(out + size_t(frames - 1) * kBytesPerFrame, kBytesPerFrame, m_carry.begin());
    return read;
  }

  // A shifted block spans one frame more than it delivers, so the stage holds framesPerRead + 1
  // frames. Only the to - from frames in use are cleared.
  m_stage.resize((size_t(std::clamp(m_source.framesPerRead, 0, kMaxFramesPerRead)) + 1) * kBytesPerFrame);
  std::fill(m_stage.begin(), m_stage.begin() + (to - from) * kBytesPerFrame, uint8_t(0));
  bool ok = true;
  if (lo < hi) {
    int64_t next = lo;
    // The reused frame brings its own read result, so a block that starts on a frame that failed
    // earlier also counts as unread.
    if (m_carryFrame == lo) {
      std::copy(m_carry.begin(), m_carry.end(), m_stage.begin() + (lo - from) * kBytesPerFrame);
      ok = m_carryRead;
      ++next;
    }
    if (next < hi) {
      // Frames that did not arrive stay silence; the block then counts as unread.
      const bool read = ReadBlock(uint32_t(next), uint32_t(hi - next),
                                  m_stage.data() + (next - from) * kBytesPerFrame);
      ok = ok && read;
      m_carryFrame = hi - 1;
      m_carryRead = read;
      std::copy_n(m_stage.begin() + (hi - 1 - from) * kBytesPerFrame, kBytesPerFrame, m_carry.begin());
    }
  }
  // Drops the shift samples in front of the block's first sample and copies exactly `frames`
  // frames to out.
  std::copy_n(m_stage.begin() + shift * ChecksumAccumulator::kBytesPerSample, size_t(frames) * kBytesPerFrame, out);
  return ok;
}

// The result starts with the planned path, so a track that fails before its file is named still
// reports where it was going.
TrackWriter::TrackWriter(const TrackJob& job, TrackEncoder& encoder, RipProgress& progress)
    : m_job(job),
      m_encoder(encoder),
      m_progress(progress),
      m_sums(job.entry.length, job.firstAudioTrack, job.lastAudioTrack) {
  m_result.path = job.target.path;
}

// Every failure ends here. Later Add calls return false at once, and Finish returns the result
// with fileWritten false and this message.
bool TrackWriter::Fail(std::string why) {
  m_failed = true;
  m_result.fileWritten = false;
  m_result.error = std::move(why);
  m_file.Discard();
  return false;
}

bool TrackWriter::Fail(const Status& status) { return Fail(status.message()); }

// With announce, StartTrack comes before the source check, so even a track that fails the check
// was reported as started. Without it, the audio processing restarts for another pass. The encoder
// learns the track's total in sample pairs before any Add.
bool TrackWriter::Begin(const RipSource& source, bool announce) {
  if (announce) m_progress.StartTrack(m_job.trackIndex);
  else if (m_job.audio) m_job.audio->Restart();
  if (Status usable = CheckRipSource(source, m_job.entry); !usable.ok()) return Fail(usable);

  const std::string& path = m_job.target.path;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);

  RemoveStaleHiddenFiles(folder);
  if (Status made = m_file.Create(folder, ext, path); !made.ok()) return Fail(made);
  m_encoder.DecodeInto(m_job.decoded.get());
  if (Status begun = m_encoder.Begin(m_file, m_job.tags, uint64_t(m_job.entry.length) * kPairsPerFrame);
      !begun.ok())
    return Fail(begun);
  return true;
}

bool TrackWriter::Add(const uint8_t* pcm, uint32_t frames, bool read) {
  if (m_failed) return false;
  const uint32_t offset = m_done;
  // A gap is the block's start offset, taken before m_done advances, so gaps come out in ascending
  // order.
  if (!read) m_result.gaps.push_back(offset);
  m_result.unreadBlocks = int(m_result.gaps.size());
  m_result.stoppedAt = offset;
  // Checksums come from the raw read, before any audio processing, so they describe the disc and
  // not the encoded file.
  m_sums.Add(pcm, size_t(frames) * kBytesPerFrame);
  const size_t pairs = size_t(frames) * kPairsPerFrame;
  const int16_t* samples = Samples(pcm, pairs * 2, m_scratch);
  if (m_job.audio) samples = m_job.audio->Process(samples, pairs);
  if (Status encoded = m_encoder.Encode(samples, pairs); !encoded.ok())
    return Fail(encoded);
  m_progress.ReportProgress(m_job.trackIndex, offset);
  m_done += frames;
  return true;
}

// Checksums are filled in on every path. After a failure nothing else changes, and a cancel
// discards the file. Otherwise the encoder finishes before the file closes, and the first of those
// to fail is the one reported.
TrackRipResult TrackWriter::Finish(bool cancelled) {
  m_result.checksums = m_sums.Result();
  if (m_failed) return m_result;
  m_result.cancelled = cancelled;
  m_result.stoppedAt = m_done;
  if (cancelled) {  // a part of a track would pass for the whole in every player: nothing is kept
    m_file.Discard();
    m_result.fileWritten = false;
    return m_result;
  }
  Status closed = m_encoder.Finish();
  if (closed.ok()) closed = m_file.Close();
  if (!closed.ok()) {
    Fail(closed);
    return m_result;
  }
  m_result.fileDevice = m_file.Device();
  m_result.fileInode = m_file.Inode();
  const RipTarget& target = m_job.target;
  if (m_result.gaps.empty() && !m_doubtful) {
    StatusOr<std::string> used = m_file.Commit(target.path, target.replace, target.plainName);
    if (used.ok()) {
      m_result.path = std::move(*used);
    } else if (m_file.HiddenPath().empty()) {
      // Named but not synced: the file is there, its name may not last.
      m_result.path = m_file.Name();
      m_result.error = used.status().message();
    } else {
      Fail(used.status());
    }
    return m_result;
  }
  // A file with unreadable blocks or suspicious sectors is the best copy there is, but never
  // replaces one, and takes no numbered name.
  if (Status named = m_file.CommitIfFree(target.path); !named.ok()) {
    // An empty HiddenPath means the file already has its name, so it stays and the error is
    // recorded. While the file is still hidden, kAlreadyExists means the existing file wins and
    // this copy is dropped; any other error fails the track.
    if (m_file.HiddenPath().empty()) {
      m_result.error = named.message();
    } else if (named.code() != StatusCode::kAlreadyExists) {
      Fail(named);
    } else {
      m_file.Discard();
      m_result.fileWritten = false;
      m_result.keptExisting = true;
    }
  }
  return m_result;
}

// Gives whole seconds, truncated, with minutes not capped at 60: 6225 frames at 75 a second are 83
// seconds, "1:23", and 4500 seconds give "75:00".
std::string FrameTime(uint64_t frames) {
  const uint64_t seconds = frames / kFramesPerSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02u", static_cast<unsigned long long>(seconds / 60),
                unsigned(seconds % 60));
  return text;
}

// The parts keep a fixed order: error, cancel, unreadable times, doubtful summary, kept file.
std::string IncompleteReason(const TrackRipResult& r) {
  if (r.Ok()) return {};
  std::vector<std::string> parts;
  if (!r.error.empty()) parts.push_back(r.error);
  if (r.cancelled) parts.push_back("cancelled at " + FrameTime(r.stoppedAt) + ", nothing kept");
  if (!r.gaps.empty()) {
    // Each second once; a long run of bad blocks would otherwise fill the message.
    constexpr size_t kMaxTimes = 10;
    std::vector<std::string> times;
    // Because gaps ascend, comparing with the last time alone lists each second once.
    for (uint32_t gap : r.gaps) {
      std::string t = FrameTime(gap);
      if (times.empty() || times.back() != t) times.push_back(std::move(t));
    }
    std::string text = "unreadable at ";
    for (size_t i = 0; i < times.size() && i < kMaxTimes; ++i) text += (i ? ", " : "") + times[i];
    // For example, 13 distinct seconds list the first 10, then " and 3 more places".
    if (times.size() > kMaxTimes) text += " and " + std::to_string(times.size() - kMaxTimes) + " more places";
    parts.push_back(std::move(text));
  }
  if (r.secure.Doubtful()) parts.push_back(r.secure.summary);
  if (r.keptExisting) parts.push_back("the existing file was kept");
  if (parts.empty()) parts.push_back("the file could not be written");
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

TrackRipResult RipTrack(const RipSource& source, const TrackJob& job, TrackEncoder& encoder, RipProgress& progress,
                        const CancelToken& cancel) {
  // Begin runs CheckRipSource before the block buffer is sized, so framesPerRead is at least 1
  // here. If Begin fails, Finish just returns the failed result.
  TrackWriter writer(job, encoder, progress);
  if (!writer.Begin(source)) return writer.Finish(false);
  DiscReader reader(source);
  std::vector<uint8_t> block(size_t(source.framesPerRead) * kBytesPerFrame);
  const uint32_t length = job.entry.length;
  while (writer.Done() < length) {
    if (cancel.IsCancelled()) return writer.Finish(true);
    // The last block is the remainder: 100 frames at 26 a read go 26, 26, 26, 22.
    const uint32_t frames = std::min<uint32_t>(uint32_t(source.framesPerRead), length - writer.Done());
    const bool read = reader.Read(job.entry, writer.Done(), frames, block.data());
    if (!writer.Add(block.data(), frames, read)) break;
  }
  return writer.Finish(false);
}

TrackRipResult RipTrack(const RipSource& source, const TrackEntry& track, const TrackTags& tags,
                        const RipTarget& target, TrackEncoder& encoder, int trackIndex, RipProgress& progress,
                        const CancelToken& cancel) {
  // Builds a job from the separate arguments; its other fields keep their defaults.
  TrackJob job;
  job.trackIndex = trackIndex;
  job.entry = track;
  job.tags = tags;
  job.target = target;
  return RipTrack(source, job, encoder, progress, cancel);
}

}  // namespace sonavel
