// SPDX-License-Identifier: GPL-3.0-or-later
// Checksums of one track's audio, computed block by block while it is read:
// the CRC-32 of the bytes and the AccurateRip v1 and v2 sums.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Frames.h"

namespace sonavel {

struct TrackChecksums {
  uint32_t crc32 = 0;          // CRC-32 (of zlib and PNG) of every byte fed
  uint32_t accurateRipV1 = 0;  // sum of k * sample, modulo 2^32
  uint32_t accurateRipV2 = 0;  // sum of the low and high halves of k * sample
  bool complete = false;       // exactly the track's length in frames was fed
};

// Fed the PCM of one track in reading order: 16-bit little-endian stereo,
// 588 samples of 4 bytes a frame. Sample k (from 1) is the 32-bit word with
// the left channel in the low half. The AccurateRip sums leave out the first
// kFirstTrackSkip samples of the disc's first audio track and the last
// kLastTrackSkip samples of its last one (both on a one-track disc); a track
// shorter than a skip adds nothing to them. Samples past the track's length
// are left out of those sums too, but count for the CRC and make the result
// incomplete. Used by one thread at a time; no allocation.
class ChecksumAccumulator {
 public:
  static constexpr uint32_t kSamplesPerFrame = ::sonavel::kSamplesPerFrame;
  static constexpr uint32_t kBytesPerSample = kBytesPerSamplePair;
  static constexpr uint32_t kFirstTrackSkip = 5 * kSamplesPerFrame - 1;
  static constexpr uint32_t kLastTrackSkip = 5 * kSamplesPerFrame;

  ChecksumAccumulator(uint32_t lengthFrames, bool firstAudioTrack, bool lastAudioTrack);

  // Blocks may have any size, also one that splits a sample.
  void Add(const uint8_t* data, size_t size);

  // The checksums of everything fed so far.
  TrackChecksums Result() const;
  uint64_t BytesFed() const { return m_bytes; }

 private:
  void AddSample(uint32_t sample);

  uint64_t m_expectedBytes;
  uint64_t m_bytes = 0;
  uint32_t m_crc = 0;  // libdeflate's CRC-32 starts from 0
  uint32_t m_v1 = 0;
  uint32_t m_v2 = 0;
  uint64_t m_k = 0;       // samples taken so far
  uint64_t m_firstK = 1;  // sums take samples k with m_firstK <= k <= m_lastK
  uint64_t m_lastK = 0;
  uint8_t m_partial[kBytesPerSample] = {};
  uint32_t m_partialBytes = 0;
};

}  // namespace sonavel
