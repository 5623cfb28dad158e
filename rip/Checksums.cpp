// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/Checksums.h"

#include <zlib.h>

namespace sonavel {

ChecksumAccumulator::ChecksumAccumulator(uint32_t lengthFrames, bool firstAudioTrack, bool lastAudioTrack)
    : m_expectedBytes(uint64_t(lengthFrames) * kSamplesPerFrame * kBytesPerSample),
      m_crc(uint32_t(crc32_z(0, nullptr, 0))) {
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
  m_crc = uint32_t(crc32_z(m_crc, data, size));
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
  // Whole samples, summed in locals: the bytes may alias the members, which
  // would otherwise be stored and loaded again for every sample.
  uint64_t k = m_k;
  uint32_t v1 = m_v1, v2 = m_v2;
  const uint64_t firstK = m_firstK, lastK = m_lastK;
  for (; size >= kBytesPerSample; data += kBytesPerSample, size -= kBytesPerSample) {
    ++k;
    if (k < firstK || k > lastK) continue;
    const uint32_t sample =
        uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    const uint64_t product = uint64_t(uint32_t(k)) * sample;
    v1 += uint32_t(product);
    v2 += uint32_t(product) + uint32_t(product >> 32);
  }
  m_k = k;
  m_v1 = v1;
  m_v2 = v2;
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
