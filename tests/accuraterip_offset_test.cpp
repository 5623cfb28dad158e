// SPDX-License-Identifier: GPL-3.0-or-later
// The read offset search over audio in memory: a disc of noise, read by a
// drive whose offset is known, checked against an entry made from the disc's
// own audio with the ripper's checksums.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "accuraterip/OffsetSearch.h"
#include "rip/read/Checksums.h"

using namespace sonavel;

namespace {

constexpr int32_t R = kOffsetSearchRange;

// A disc: samples of its tracks back to back from sample 0, tracks[i] the
// length in frames.
struct Disc {
  std::vector<uint32_t> lengths;  // frames
  std::vector<uint32_t> audio;    // every sample of the disc
  uint32_t Start(size_t t) const {
    uint32_t s = 0;
    for (size_t i = 0; i < t; ++i) s += lengths[i] * 588;
    return s;
  }
};

Disc NoiseDisc(std::vector<uint32_t> lengths, uint32_t seed) {
  Disc disc;
  disc.lengths = std::move(lengths);
  std::mt19937 random(seed);
  for (uint32_t frames : disc.lengths)
    for (uint32_t i = 0; i < frames * 588; ++i) disc.audio.push_back(random());
  return disc;
}

// The entry of the disc's audio as the ripper sums it: v1 or v2 sums.
AccurateRipBlock EntryOf(const Disc& disc, bool v2, uint8_t confidence) {
  AccurateRipBlock block;
  for (size_t t = 0; t < disc.lengths.size(); ++t) {
    ChecksumAccumulator sums(disc.lengths[t], t == 0, t + 1 == disc.lengths.size());
    const uint32_t* begin = disc.audio.data() + disc.Start(t);
    sums.Add(reinterpret_cast<const uint8_t*>(begin), size_t(disc.lengths[t]) * 588 * 4);
    const TrackChecksums r = sums.Result();
    block.tracks.push_back({confidence, v2 ? r.accurateRipV2 : r.accurateRipV1, 0});
  }
  return block;
}

// What a drive of read offset `drive` gives for the search of track t: disc
// sample p reads where p + drive is asked for; what is asked for outside the
// disc is silence, as the reader never asks a drive for it.
std::vector<uint32_t> DriveRead(const Disc& disc, size_t t, int32_t drive) {
  std::vector<uint32_t> out;
  const int64_t start = int64_t(disc.Start(t)) - R;
  const int64_t end = int64_t(disc.Start(t)) + int64_t(disc.lengths[t]) * 588 + R;
  for (int64_t asked = start; asked < end; ++asked) {
    const int64_t p = asked - drive;
    const bool inside = asked >= 0 && asked < int64_t(disc.audio.size()) && p >= 0 && p < int64_t(disc.audio.size());
    out.push_back(inside ? disc.audio[size_t(p)] : 0);
  }
  return out;
}

ReadOffsetFinding Search(const Disc& disc, std::vector<AccurateRipBlock> blocks, int32_t drive) {
  ReadOffsetSearch search(std::move(blocks), disc.lengths.size());
  for (size_t t = 0; t < disc.lengths.size(); ++t) {
    const std::vector<uint32_t> read = DriveRead(disc, t, drive);
    search.AddTrack(t, read, disc.lengths[t] * 588);
  }
  return search.Finish();
}

}  // namespace

TEST(OffsetSearch, SlidingSumEqualsTheDirectSumAtEveryOffset) {
  // Edge tracks and a middle one; words with high bits set wrap every sum.
  const Disc disc = NoiseDisc({12, 9, 11}, 7);
  for (size_t t = 0; t < 3; ++t) {
    const std::vector<uint32_t> read = DriveRead(disc, t, 0);
    const OffsetSearchAudio audio{read, disc.lengths[t] * 588, t == 0, t == 2};
    const std::vector<uint32_t> sliding = SlidingAccurateRipV1(audio);
    ASSERT_EQ(sliding.size(), size_t(2 * R + 1));
    for (int32_t o = -R; o <= R; ++o) {
      uint32_t v1, v2;
      ASSERT_TRUE(AccurateRipSumsAt(audio, o, v1, v2));
      ASSERT_EQ(sliding[size_t(o + R)], v1) << "track " << t << " offset " << o;
    }
  }
}

TEST(OffsetSearch, FindsTheDriveOffsetFromEitherBlock) {
  const Disc disc = NoiseDisc({40, 31, 45, 38}, 1);
  const Disc other = NoiseDisc({40, 31, 45, 38}, 2);  // another pressing's sums
  struct Case {
    int32_t drive;
    bool v2;  // the second block holds v2 sums, and a first block of confidence 1 the v1 sums
  } cases[] = {{0, false}, {6, false}, {-6, true}, {667, false}, {-1164, true}, {2940, false}, {-2940, false},
               {2939, true}, {1, false}};
  for (const Case& c : cases) {
    const AccurateRipBlock first = c.v2 ? EntryOf(disc, false, 1) : EntryOf(other, false, 9);
    const ReadOffsetFinding f = Search(disc, {first, EntryOf(disc, c.v2, 3)}, c.drive);
    ASSERT_TRUE(f.found) << c.drive << ": " << f.reason;
    EXPECT_EQ(f.offset, c.drive);
    // At -2940 the first track's first summed sample lies before the disc.
    EXPECT_EQ(f.tracks.size(), c.drive == -2940 ? 3u : 4u) << c.drive;
    EXPECT_EQ(f.tracksChecked, 4u);
    for (const OffsetTrackMatch& m : f.tracks) EXPECT_EQ(m.confidence, 3) << c.drive;
  }
}

TEST(OffsetSearch, VTwoSumsAloneFindNothing) {
  // v2 sums do not slide: they only confirm what v1 sums found.
  const Disc disc = NoiseDisc({40, 31}, 8);
  const ReadOffsetFinding f = Search(disc, {EntryOf(disc, true, 5)}, 12);
  EXPECT_FALSE(f.found);
}

TEST(OffsetSearch, DecidesFromTheTracksThatCount) {
  const Disc disc = NoiseDisc({40, 31, 45}, 3);
  const int32_t drive = 102;

  // Track 1 missing from the entry (a placeholder of confidence 0): the others decide.
  AccurateRipBlock missingFirst = EntryOf(disc, false, 4);
  missingFirst.tracks[0] = {0, 0, 0};
  ReadOffsetFinding f = Search(disc, {missingFirst}, drive);
  ASSERT_TRUE(f.found) << f.reason;
  EXPECT_EQ(f.offset, drive);
  EXPECT_EQ(f.tracks, (std::vector<OffsetTrackMatch>{{1, 4}, {2, 4}}));

  // One track alone is not enough on a disc of three.
  AccurateRipBlock oneLeft = missingFirst;
  oneLeft.tracks[2].checksum ^= 1;
  f = Search(disc, {oneLeft}, drive);
  EXPECT_FALSE(f.found);
  EXPECT_NE(f.reason.find("only audio track 2 matches (at offset +102)"), std::string::npos) << f.reason;

  // Audio that matches nothing.
  f = Search(NoiseDisc({40, 31, 45}, 4), {EntryOf(disc, false, 4)}, drive);
  EXPECT_FALSE(f.found);
  EXPECT_EQ(f.reason, "no track matches the AccurateRip database at any offset from -2940 to +2940 samples");

  // The skips take all of a short last track: it does not count.
  const Disc shortLast = NoiseDisc({40, 31, 5}, 5);
  f = Search(shortLast, {EntryOf(shortLast, false, 2)}, -30);
  ASSERT_TRUE(f.found) << f.reason;
  EXPECT_EQ(f.offset, -30);
  EXPECT_EQ(f.tracksChecked, 2u);
}

TEST(OffsetSearch, AOneTrackDiscNeedsConfidenceTwo) {
  const Disc disc = NoiseDisc({60}, 6);
  ReadOffsetFinding f = Search(disc, {EntryOf(disc, false, 2)}, -48);
  ASSERT_TRUE(f.found) << f.reason;
  EXPECT_EQ(f.offset, -48);
  f = Search(disc, {EntryOf(disc, false, 1)}, -48);
  EXPECT_FALSE(f.found);
  EXPECT_NE(f.reason.find("confidence 1"), std::string::npos) << f.reason;
  // Too short for both skips.
  const Disc tiny = NoiseDisc({9}, 6);
  f = Search(tiny, {EntryOf(tiny, false, 5)}, 0);
  EXPECT_FALSE(f.found);
  EXPECT_EQ(f.tracksChecked, 0u);
  EXPECT_EQ(f.reason, "no audio track is long enough to be checked");
}

TEST(OffsetSearch, SignedText) {
  EXPECT_EQ(SignedOffsetText(667), "+667");
  EXPECT_EQ(SignedOffsetText(-6), "-6");
  EXPECT_EQ(SignedOffsetText(0), "0");
}
