// SPDX-License-Identifier: GPL-3.0-or-later
// The read offset search. The v1 sum of a window of n samples starting at
// x[0], weighted c, c + 1, ..., c + n - 1, is W = sum (c + i) * x[i]. Moving
// the window one sample on gives
//   W' = W - c * x[0] + (c + n) * x[n] - S',  S' = S - x[0] + x[n],
// S being the plain sum of the window. Everything is modulo 2^32, as the
// sums are defined, so unsigned wraparound is the arithmetic wanted.
#include "accuraterip/OffsetSearch.h"

#include <algorithm>
#include <cstdlib>

namespace sonavel {

namespace {

constexpr uint32_t kFirstSkip = 5 * 588 - 1;  // samples the first audio track's sums leave out
constexpr uint32_t kLastSkip = 5 * 588;       // and the last one's

// The 1-based sample numbers [firstK, lastK] the sums take; false when the
// track holds none.
bool SummedRange(const OffsetSearchAudio& audio, uint32_t& firstK, uint32_t& lastK) {
  const uint32_t length = audio.lengthSamples;
  firstK = audio.firstAudioTrack ? kFirstSkip + 1 : 1;
  if (audio.lastAudioTrack && length < kLastSkip) return false;
  lastK = audio.lastAudioTrack ? length - kLastSkip : length;
  return lastK >= firstK &&
         audio.samples.size() == size_t(length) + 2 * size_t(kOffsetSearchRange);
}

}  // namespace

std::vector<uint32_t> SlidingAccurateRipV1(const OffsetSearchAudio& audio) {
  uint32_t firstK, lastK;
  if (!SummedRange(audio, firstK, lastK)) return {};
  const uint32_t c = firstK, n = lastK - firstK + 1;
  const uint32_t* s = audio.samples.data();
  // At offset o the window starts at s[kOffsetSearchRange + o + c - 1].
  const uint32_t* x = s + (c - 1);  // offset -kOffsetSearchRange
  // No test in the loop, so that the compiler can take several samples per
  // instruction.
  uint32_t w = 0, sum = 0, k = c;
  for (const uint32_t *p = x, *end = x + n; p != end; ++p, ++k) {
    w += k * *p;
    sum += *p;
  }
  std::vector<uint32_t> v1(2 * size_t(kOffsetSearchRange) + 1);
  v1[0] = w;
  for (size_t o = 1; o < v1.size(); ++o, ++x) {
    sum = sum - x[0] + x[n];
    w = w - c * x[0] + (c + n) * x[n] - sum;
    v1[o] = w;
  }
  return v1;
}

bool AccurateRipSumsAt(const OffsetSearchAudio& audio, int32_t offset, uint32_t& v1, uint32_t& v2) {
  uint32_t firstK, lastK;
  if (std::abs(offset) > kOffsetSearchRange || !SummedRange(audio, firstK, lastK)) return false;
  const uint32_t* track = audio.samples.data() + (kOffsetSearchRange + offset);
  uint32_t lo = 0, hi = 0, k = firstK;
  for (const uint32_t *p = track + (firstK - 1), *end = track + lastK; p != end; ++p, ++k) {
    const uint64_t product = uint64_t(k) * *p;
    lo += uint32_t(product);
    hi += uint32_t(product >> 32);
  }
  v1 = lo;
  v2 = lo + hi;
  return true;
}

ReadOffsetSearch::ReadOffsetSearch(std::vector<AccurateRipBlock> blocks, size_t audioTracks)
    : m_audioTracks(audioTracks) {
  for (AccurateRipBlock& block : blocks)
    if (block.tracks.size() == audioTracks) m_blocks.push_back(std::move(block));
}

void ReadOffsetSearch::AddTrack(size_t position, std::span<const uint32_t> samples, uint32_t lengthSamples) {
  if (position >= m_audioTracks) return;
  OffsetSearchAudio audio{samples, lengthSamples, position == 0, position + 1 == m_audioTracks};
  const std::vector<uint32_t> v1 = SlidingAccurateRipV1(audio);
  if (v1.empty()) return;
  ++m_checked;
  // The entries a sum of this track may equal.
  std::vector<const AccurateRipTrackEntry*> entries;
  for (const AccurateRipBlock& block : m_blocks)
    if (block.tracks[position].confidence > 0) entries.push_back(&block.tracks[position]);
  if (entries.empty()) return;
  for (size_t i = 0; i < v1.size(); ++i) {
    const bool candidate = std::any_of(entries.begin(), entries.end(),
                                       [&](const AccurateRipTrackEntry* e) { return e->checksum == v1[i]; });
    if (!candidate) continue;
    const int32_t offset = int32_t(i) - kOffsetSearchRange;
    uint32_t direct1, direct2;
    if (!AccurateRipSumsAt(audio, offset, direct1, direct2) || direct1 != v1[i]) continue;
    int confidence = 0;
    for (const AccurateRipTrackEntry* e : entries)
      if (e->checksum == direct1 || e->checksum == direct2) confidence = std::max<int>(confidence, e->confidence);
    m_matches[offset].push_back({position, confidence});
  }
}

ReadOffsetFinding ReadOffsetSearch::Finish() const {
  ReadOffsetFinding finding;
  finding.tracksChecked = m_checked;
  const std::vector<OffsetTrackMatch>* best = nullptr;
  int32_t bestOffset = 0;
  int bestConfidence = 0;
  for (const auto& [offset, tracks] : m_matches) {
    int confidence = 0;
    for (const OffsetTrackMatch& t : tracks) confidence += t.confidence;
    const bool better = !best || tracks.size() > best->size() ||
                        (tracks.size() == best->size() &&
                         (confidence > bestConfidence ||
                          (confidence == bestConfidence && std::abs(offset) < std::abs(bestOffset))));
    if (better) best = &tracks, bestOffset = offset, bestConfidence = confidence;
  }
  const std::string range = "from " + SignedOffsetText(-kOffsetSearchRange) + " to " +
                            SignedOffsetText(kOffsetSearchRange) + " samples";
  if (m_checked == 0) {
    finding.reason = "no audio track is long enough to be checked";
  } else if (!best) {
    finding.reason = "no track matches the AccurateRip database at any offset " + range;
  } else if (m_audioTracks == 1) {
    if ((*best)[0].confidence >= 2) finding.found = true;
    else
      finding.reason = "the disc's only track matches at offset " + SignedOffsetText(bestOffset) +
                       " with confidence 1; a one-track disc needs confidence 2 or more";
  } else if (best->size() >= 2) {
    finding.found = true;
  } else {
    finding.reason = "only audio track " + std::to_string((*best)[0].position + 1) + " matches (at offset " +
                     SignedOffsetText(bestOffset) + "); at least two tracks must agree";
  }
  if (finding.found) {
    finding.offset = bestOffset;
    finding.tracks = *best;
  }
  return finding;
}

std::string SignedOffsetText(int32_t offset) {
  return offset > 0 ? "+" + std::to_string(offset) : std::to_string(offset);
}

}  // namespace sonavel
