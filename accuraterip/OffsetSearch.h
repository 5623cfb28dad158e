// SPDX-License-Identifier: GPL-3.0-or-later
// Finds a drive's read offset from a disc the AccurateRip database knows:
// every offset from -kOffsetSearchRange to +kOffsetSearchRange samples is
// tried against the track checksums of every block of the disc's entry.
// Pure functions over audio already read; no I/O, no allocation beyond the
// results. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"

namespace sonavel {

// Five frames either way: as far as the checksums' skips at the disc's edges
// allow a pressing or a drive to be off.
inline constexpr int32_t kOffsetSearchRange = 5 * 588;

// The audio of one track as the search wants it: the 32-bit sample words
// (left channel in the low half) of the track's lengthSamples samples, with
// kOffsetSearchRange more on each side (silence beyond the disc's edges).
// samples.size() must be lengthSamples + 2 * kOffsetSearchRange.
struct OffsetSearchAudio {
  std::span<const uint32_t> samples;
  uint32_t lengthSamples = 0;
  bool firstAudioTrack = false;  // the disc's first audio track: its sums skip the first 2,939 samples
  bool lastAudioTrack = false;   // its last: they skip the last 2,940
};

// The AccurateRip v1 sum of the track as a drive of read offset `offset`
// would give it after correction, for every offset from -kOffsetSearchRange
// to +kOffsetSearchRange (index offset + kOffsetSearchRange). One pass over
// the samples: the sum slides from one offset to the next. Empty when the
// track is too short to hold its skips.
std::vector<uint32_t> SlidingAccurateRipV1(const OffsetSearchAudio& audio);

// The v1 and v2 sums at one offset, computed directly. False when the track
// is too short to hold its skips or the offset is outside the range.
bool AccurateRipSumsAt(const OffsetSearchAudio& audio, int32_t offset, uint32_t& v1, uint32_t& v2);

// One track that matches the database at one offset.
struct OffsetTrackMatch {
  size_t position = 0;  // among the disc's audio tracks, from 0
  int confidence = 0;   // the best confidence of the blocks it matches
  bool operator==(const OffsetTrackMatch&) const = default;
};

// What the search concluded.
struct ReadOffsetFinding {
  bool found = false;
  int32_t offset = 0;                     // found: the drive's read offset
  std::vector<OffsetTrackMatch> tracks;   // found: the tracks that agree on it, ascending
  size_t tracksChecked = 0;               // tracks long enough to count
  std::string reason;                     // not found: why, in a sentence without a full stop
};

// Collects the matches of the tracks of one disc, one track at a time, so
// that the caller needs to hold only one track's audio. A track matches at
// an offset when its v1 sum there equals a block's entry for its position
// (entries of confidence 0 are placeholders and never match); each such
// candidate is confirmed by its v1 and v2 sums computed directly, either of
// which may be what a block holds. The frame checksum of the entries is not
// used. Used by one thread at a time.
class ReadOffsetSearch {
 public:
  // blocks: the disc's entry (every block has audioTracks entries; others are
  // ignored).
  ReadOffsetSearch(std::vector<AccurateRipBlock> blocks, size_t audioTracks);

  // Adds audio track `position` (from 0); its first/last flags are taken
  // from the position. A track too short for its skips does not count.
  void AddTrack(size_t position, std::span<const uint32_t> samples, uint32_t lengthSamples);

  // The offset most tracks agree on (ties: the greater confidence, then the
  // one nearer 0). Found when at least two tracks agree, or when the disc has
  // one audio track and it matches with confidence 2 or more.
  ReadOffsetFinding Finish() const;

 private:
  std::vector<AccurateRipBlock> m_blocks;
  size_t m_audioTracks;
  size_t m_checked = 0;
  std::map<int32_t, std::vector<OffsetTrackMatch>> m_matches;  // offset -> tracks
};

// "+667", "-6", "0".
std::string SignedOffsetText(int32_t offset);

}  // namespace sonavel
