#include "Ripper.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "Mp3Encoder.h"
#include "PathComponent.h"
#include "SafeFile.h"

namespace {

constexpr uint32_t kPairsPerFrame = kBytesPerFrame / 4;
constexpr uint32_t kFramesPerSecond = 75;

// Reads buffer.frameCount frames at buffer.startFrame, trying a failed read
// kReadRetries more times. A read counts only when the audio the library
// says it delivered lies inside the data area.
bool ReadBlock(const RipSource& source, CdReadBuffer& buffer) {
  for (int attempt = 0; attempt <= kReadRetries; ++attempt) {
    buffer.bytesDelivered = 0;
    buffer.audioOffset = 0;
    buffer.status = 0;
    if (source.library.ReadCDAudioLBA(source.handle, buffer) == kCdOk &&
        uint64_t(buffer.audioOffset) + buffer.bytesDelivered <= buffer.dataSize)
      return true;
  }
  return false;
}

// The delivered audio as native 16-bit samples: in place when the host is
// little-endian and the audio is aligned, else converted into `scratch`.
const int16_t* Samples(CdReadBuffer& buffer, size_t count, std::vector<int16_t>& scratch) {
  const uint8_t* audio = buffer.Data() + buffer.audioOffset;
  if constexpr (std::endian::native == std::endian::little) {
    if (reinterpret_cast<uintptr_t>(audio) % alignof(int16_t) == 0)
      return reinterpret_cast<const int16_t*>(audio);
  }
  scratch.resize(count);
  for (size_t i = 0; i < count; ++i)
    scratch[i] = int16_t(uint16_t(audio[2 * i]) | uint16_t(audio[2 * i + 1]) << 8);
  return scratch.data();
}

}  // namespace

std::string FrameTime(uint64_t frames) {
  const uint64_t seconds = frames / kFramesPerSecond;
  char text[32];
  std::snprintf(text, sizeof text, "%llu:%02u", static_cast<unsigned long long>(seconds / 60),
                unsigned(seconds % 60));
  return text;
}

std::string IncompleteReason(const TrackRipResult& r) {
  if (r.Ok()) return {};
  std::vector<std::string> parts;
  if (!r.error.empty()) parts.push_back(r.error);
  if (r.cancelled) parts.push_back("cancelled at " + FrameTime(r.stoppedAt));
  if (!r.gaps.empty()) {
    // Each second once; a long run of bad blocks would otherwise fill the message.
    constexpr size_t kMaxTimes = 10;
    std::vector<std::string> times;
    for (uint32_t gap : r.gaps) {
      std::string t = FrameTime(gap);
      if (times.empty() || times.back() != t) times.push_back(std::move(t));
    }
    std::string text = "unreadable at ";
    for (size_t i = 0; i < times.size() && i < kMaxTimes; ++i) text += (i ? ", " : "") + times[i];
    if (times.size() > kMaxTimes) text += " and " + std::to_string(times.size() - kMaxTimes) + " more places";
    parts.push_back(std::move(text));
  }
  if (r.keptExisting) parts.push_back("the existing file was kept");
  if (parts.empty()) parts.push_back("the file could not be written");
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

TrackRipResult RipTrack(const RipSource& source, const TrackEntry& track, const TrackTags& tags,
                        const RipTarget& target, TrackEncoder& encoder, int trackIndex, RipProgress& progress,
                        const std::atomic<bool>& cancel) {
  TrackRipResult result;
  result.path = target.path;
  progress.StartTrack(trackIndex);

  auto fail = [&result](std::string why) {
    result.fileWritten = false;
    result.error = std::move(why);
    return result;
  };

  if (source.framesPerRead <= 0 || uint32_t(source.framesPerRead) > UINT32_MAX / kBytesPerFrame)
    return fail("frames per read must be between 1 and " + std::to_string(UINT32_MAX / kBytesPerFrame));
  const uint64_t end = uint64_t(track.start) + track.length;
  if (end > uint64_t(UINT32_MAX) + 1) return fail("the track ends past the last frame number");

  const size_t slash = target.path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.path.substr(0, slash);
  const std::string name = target.path.substr(slash == std::string::npos ? 0 : slash + 1);
  const size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);

  std::string error;
  RemoveStaleHiddenFiles(folder);
  SafeFile file;
  if (!file.Create(folder, ext, target.path, error)) return fail(error);
  if (!encoder.Begin(file, tags, uint64_t(track.length) * kPairsPerFrame, error)) return fail(error);

  const uint32_t blockFrames = uint32_t(source.framesPerRead);
  const uint32_t dataSize = blockFrames * kBytesPerFrame;
  std::unique_ptr<uint8_t[]> readStorage(new uint8_t[sizeof(CdReadBuffer) + dataSize]);
  CdReadBuffer& buffer = *new (readStorage.get()) CdReadBuffer{};
  buffer.frameCount = blockFrames;
  buffer.dataSize = dataSize;
  std::vector<int16_t> scratch;
  std::vector<int16_t> silence;

  uint64_t frame = track.start;
  while (frame < end) {
    if (cancel.load()) {
      result.cancelled = true;
      break;
    }
    const uint32_t frames = uint32_t(std::min<uint64_t>(blockFrames, end - frame));
    const uint32_t offset = uint32_t(frame - track.start);
    buffer.startFrame = uint32_t(frame);
    buffer.frameCount = frames;
    bool encoded;
    if (ReadBlock(source, buffer)) {
      const uint32_t pairs = buffer.bytesDelivered / 4;
      encoded = encoder.Encode(Samples(buffer, size_t(pairs) * 2, scratch), pairs, error);
    } else {
      result.gaps.push_back(offset);
      silence.assign(size_t(frames) * kPairsPerFrame * 2, 0);
      encoded = encoder.Encode(silence.data(), size_t(frames) * kPairsPerFrame, error);
    }
    result.unreadBlocks = int(result.gaps.size());
    result.stoppedAt = offset;
    if (!encoded) return fail(error);
    progress.ReportProgress(trackIndex, offset);
    frame += frames;
  }
  result.stoppedAt = uint32_t(frame - track.start);

  if (result.cancelled && frame == track.start) {  // nothing was ripped: no file
    result.fileWritten = false;
    return result;
  }
  if (!encoder.Finish(error) || !file.Close(error)) return fail(error);

  if (!result.cancelled && result.gaps.empty()) {
    if (!file.Commit(target.path, target.replace, result.path, error)) return fail(error);
    return result;
  }
  // An incomplete file never replaces one, and takes no numbered name.
  bool taken = false;
  if (!file.CommitIfFree(target.path, taken, error)) {
    if (!taken) return fail(error);
    file.Discard();
    result.fileWritten = false;
    result.keptExisting = true;
  }
  return result;
}

TrackRipResult RipTrackToMp3(const RipSource& source, const TrackEntry& track, const RipTexts& texts,
                             int trackIndex, RipProgress& progress, const std::atomic<bool>& cancel) {
  TrackTags tags;
  tags.artist = texts.artist;
  tags.album = texts.album;
  tags.title = track.title;
  Mp3Encoder encoder;
  return RipTrack(source, track, tags, RipTarget{TrackFilePath(texts.artist, texts.album, track.title), true, {}},
                  encoder, trackIndex, progress, cancel);
}
