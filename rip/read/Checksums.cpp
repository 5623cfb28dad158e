// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/read/Checksums.h"

#include <libdeflate.h>

#include <algorithm>

namespace sonavel {

namespace {

// Adds the AccurateRip terms of the samples in [data, end), the first of them
// sample k, to lo (the low halves of k * sample) and hi (the high halves).
// No test in the loop, so that the compiler can sum several samples per
// instruction; k is a 32-bit number, as the sums define it.
void SumSamples(const uint8_t* data, const uint8_t* end, uint32_t k, uint32_t& lo, uint32_t& hi) {
  uint32_t sumLo = 0, sumHi = 0;
  for (; data != end; data += ChecksumAccumulator::kBytesPerSample, ++k) {
    const uint32_t sample =
        uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    const uint64_t product = uint64_t(k) * sample;
    sumLo += uint32_t(product);
    sumHi += uint32_t(product >> 32);
  }
  lo += sumLo;
  hi += sumHi;
}

}  // namespace

ChecksumAccumulator::ChecksumAccumulator(uint32_t lengthFrames, bool firstAudioTrack, bool lastAudioTrack)
    : m_expectedBytes(uint64_t(lengthFrames) * kSamplesPerFrame * kBytesPerSample) {
  const uint64_t samples = uint64_t(lengthFrames) * kSamplesPerFrame;
  m_firstK = firstAudioTrack ? uint64_t(kFirstTrackSkip) + 1 : 1;
  m_lastK = !lastAudioTrack ? samples : samples >= kLastTrackSkip ? samples - kLastTrackSkip : 0;
}

void ChecksumAccumulator::AddSample(uint32_t sample) {
  ++m_k;
  if (m_k < m_firstK || m_k > m_lastK) return;
  // k is a 32-bit number: a track of 99 minutes has fewer than 2^28 samples.
  const uint64_t product = uint64_t(uint32_t(m_k)) * sample;
  m_v1 += uint32_t(product);
  m_v2 += uint32_t(product) + uint32_t(product >> 32);
}

void ChecksumAccumulator::Add(const uint8_t* data, size_t size) {
  if (size == 0) return;
  m_crc = libdeflate_crc32(m_crc, data, size);
  m_bytes += size;

  // Finish a sample split by the previous block.
  while (m_partialBytes != 0 && size != 0) {
    m_partial[m_partialBytes++] = *data++;
    --size;
    if (m_partialBytes == kBytesPerSample) {
      AddSample(uint32_t(m_partial[0]) | uint32_t(m_partial[1]) << 8 | uint32_t(m_partial[2]) << 16 |
                uint32_t(m_partial[3]) << 24);
      m_partialBytes = 0;
    }
  }
  // The whole samples are m_k + 1 to m_k + count; the sums take those of
  // them between m_firstK and m_lastK, found once for the block. Summed in
  // locals: the bytes may alias the members.
  const uint64_t count = size / kBytesPerSample;
  const uint64_t from = std::max(m_k + 1, m_firstK), to = std::min(m_k + count, m_lastK);
  if (from <= to) {
    uint32_t lo = 0, hi = 0;
    const uint8_t* begin = data + (from - m_k - 1) * kBytesPerSample;
    SumSamples(begin, begin + (to - from + 1) * kBytesPerSample, uint32_t(from), lo, hi);
    m_v1 += lo;
    m_v2 += lo + hi;
  }
  m_k += count;
  data += count * kBytesPerSample;
  size -= count * kBytesPerSample;
  while (size != 0) {
    m_partial[m_partialBytes++] = *data++;
    --size;
  }
}

TrackChecksums ChecksumAccumulator::Result() const {
  TrackChecksums result;
  result.crc32 = m_crc;
  result.accurateRipV1 = m_v1;
  result.accurateRipV2 = m_v2;
  result.complete = m_bytes == m_expectedBytes;
  return result;
}

}  // namespace sonavel
