// SPDX-License-Identifier: GPL-3.0-or-later
// CD audio units, written once: a frame (sector) is 1/75 s of 16-bit
// little-endian stereo at 44,100 Hz, 588 sample pairs in 2352 bytes. Frames
// are addressed by logical block (LBA, the rip's numbers) or by absolute
// minute-second-frame position, which counts the 150 frames of lead-in
// before logical block 0 (an ordinary disc's first track is at 0:02:00).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace sonavel {

inline constexpr uint32_t kFramesPerSecond = 75;
inline constexpr uint32_t kFramesPerMinute = 60 * kFramesPerSecond;  // 4500
inline constexpr uint32_t kSamplesPerFrame = 588;                    // stereo sample pairs
inline constexpr uint32_t kBytesPerSamplePair = 4;
inline constexpr uint32_t kBytesPerFrame = kSamplesPerFrame * kBytesPerSamplePair;  // 2352
inline constexpr uint32_t kSampleRate = kSamplesPerFrame * kFramesPerSecond;        // 44100
// The absolute frame address of logical block 0.
inline constexpr uint32_t kLeadInFrames = 2 * kFramesPerSecond;  // 150

static_assert(kBytesPerFrame == 2352 && kSampleRate == 44100);

// A position or length in minutes, seconds (0-59) and frames (0-74).
struct Msf {
  uint32_t minute = 0;
  uint32_t second = 0;
  uint32_t frame = 0;
  bool operator==(const Msf&) const = default;
};

constexpr Msf FramesToMsf(uint32_t frames) {
  return Msf{frames / kFramesPerMinute, frames / kFramesPerSecond % 60, frames % kFramesPerSecond};
}
constexpr uint32_t MsfToFrames(const Msf& msf) {
  return (msf.minute * 60 + msf.second) * kFramesPerSecond + msf.frame;
}
// "mm:ss:ff" of a frame count, as cue sheets and logs write positions.
inline std::string MsfText(uint32_t frames) {
  const Msf msf = FramesToMsf(frames);
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(msf.minute), unsigned(msf.second), unsigned(msf.frame));
  return text;
}
// The absolute position of a logical block, in frames.
constexpr uint32_t AbsoluteFrame(uint32_t lba) { return lba + kLeadInFrames; }

}  // namespace sonavel
