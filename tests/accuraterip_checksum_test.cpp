// SPDX-License-Identifier: GPL-3.0-or-later
// Track checksums of generated noise discs read through libcdio, against a
// plain sample-by-sample computation over the image file's own bytes.
#include <gtest/gtest.h>

#include <algorithm>

#include "rip/read/Checksums.h"
#include "accuraterip_disc.h"

using namespace sonavel;

namespace {

// Bit by bit, the reflected CRC-32 of zlib and PNG.
uint32_t PlainCrc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
  }
  return ~crc;
}

// The AccurateRip sums by their definition: sample k from 1, left in the low
// half; the first track leaves out samples 1 to 2939, the last track the
// final 2940.
TrackChecksums PlainChecksums(const uint8_t* pcm, size_t bytes, bool first, bool last) {
  const int64_t samples = int64_t(bytes / 4);
  const int64_t from = first ? 2940 : 1;
  const int64_t to = last ? samples - 2940 : samples;
  TrackChecksums sums;
  for (int64_t k = from; k <= to; ++k) {
    const uint8_t* p = pcm + (k - 1) * 4;
    const uint64_t left = uint16_t(p[0] | p[1] << 8), right = uint16_t(p[2] | p[3] << 8);
    const uint64_t product = uint64_t(k) * (left + (right << 16));
    sums.accurateRipV1 += uint32_t(product);
    sums.accurateRipV2 += uint32_t(product) + uint32_t(product >> 32);
  }
  sums.crc32 = PlainCrc32(pcm, bytes);
  return sums;
}

struct ChecksumCase {
  const char* name;     // image name
  const char* options;  // of make_disc.py
  size_t row;           // track table row
  bool first, last;     // the disc's first / last audio track
  size_t feedBytes;     // size of the pieces fed to the accumulator
  bool sumsZero;        // the track is within the skips
};

void PrintTo(const ChecksumCase& c, std::ostream* os) {
  *os << c.name << " (" << c.options << ") row " << c.row << " fed by " << c.feedBytes;
}

class TrackChecksumsOnImages : public testing::TestWithParam<ChecksumCase> {};

TEST_P(TrackChecksumsOnImages, MatchPlainComputationOverImageBytes) {
  const ChecksumCase& c = GetParam();
  const std::string cue = MakeDisc(c.name, c.options);
  ImageDrive drive(cue);
  ASSERT_TRUE(drive.Ok());
  const TrackEntry& track = drive.Tracks().at(c.row);
  std::vector<uint8_t> pcm = drive.ReadTrack(c.row);
  ASSERT_EQ(pcm.size(), size_t(track.length) * kBytesPerFrame);

  ChecksumAccumulator accumulator(track.length, c.first, c.last);
  for (size_t at = 0; at < pcm.size(); at += c.feedBytes)
    accumulator.Add(pcm.data() + at, std::min(c.feedBytes, pcm.size() - at));
  const TrackChecksums got = accumulator.Result();

  // The image file itself, not what libcdio delivered: no pregap, so frame n
  // is at byte n * 2352.
  std::vector<uint8_t> image = FileBytes(cue.substr(0, cue.size() - 4) + ".bin");
  ASSERT_GE(image.size(), (size_t(track.start) + track.length) * kBytesPerFrame);
  const TrackChecksums want =
      PlainChecksums(image.data() + size_t(track.start) * kBytesPerFrame, pcm.size(), c.first, c.last);

  EXPECT_TRUE(got.complete);
  EXPECT_EQ(got.crc32, want.crc32);
  EXPECT_EQ(got.accurateRipV1, want.accurateRipV1);
  EXPECT_EQ(got.accurateRipV2, want.accurateRipV2);
  if (c.sumsZero) {
    EXPECT_EQ(got.accurateRipV1, 0u);
    EXPECT_EQ(got.accurateRipV2, 0u);
  } else {
    EXPECT_NE(got.accurateRipV1, got.accurateRipV2);  // the high halves count in v2 only
  }
}

constexpr size_t kBlock = 26 * 2352;

INSTANTIATE_TEST_SUITE_P(
    Discs, TrackChecksumsOnImages,
    testing::Values(
        // Three tracks: the first skips its start, the last its end, the middle nothing.
        ChecksumCase{"noise3", "--noise 1 --lengths 30,20,40", 0, true, false, kBlock, false},
        ChecksumCase{"noise3", "--noise 1 --lengths 30,20,40", 1, false, false, kBlock, false},
        ChecksumCase{"noise3", "--noise 1 --lengths 30,20,40", 2, false, true, kBlock, false},
        // Pieces that split samples.
        ChecksumCase{"noise3", "--noise 1 --lengths 30,20,40", 1, false, false, 7, false},
        ChecksumCase{"noise3", "--noise 1 --lengths 30,20,40", 2, false, true, 2351, false},
        // One track: both skips, also with pieces that split samples at either edge.
        ChecksumCase{"noise1", "--noise 2 --lengths 40", 0, true, true, kBlock, false},
        ChecksumCase{"noise1", "--noise 2 --lengths 40", 0, true, true, 2351, false},
        // Ten frames: 5880 samples, of which only sample 2940 is summed.
        ChecksumCase{"noise10f", "--noise 3 --lengths 10", 0, true, true, kBlock, false},
        ChecksumCase{"noise10f", "--noise 3 --lengths 10", 0, true, true, 7, false},
        // Shorter than the skips: nothing summed, no underflow.
        ChecksumCase{"noise9f", "--noise 4 --lengths 9", 0, true, true, kBlock, true},
        ChecksumCase{"short", "--noise 5 --lengths 3,12,4", 0, true, false, kBlock, true},
        ChecksumCase{"short", "--noise 5 --lengths 3,12,4", 2, false, true, kBlock, true}),
    [](const testing::TestParamInfo<ChecksumCase>& test) {
      return std::string(test.param.name) + "_row" + std::to_string(test.param.row) + "_by" +
             std::to_string(test.param.feedBytes);
    });

TEST(TrackChecksums, OnlyTheTracksLengthIsComplete) {
  const uint8_t frame[2352] = {1, 2, 3};
  ChecksumAccumulator shortFed(2, false, false), exact(2, false, false), longFed(2, false, false);
  shortFed.Add(frame, sizeof frame);
  shortFed.Add(frame, sizeof frame - 1);
  exact.Add(frame, sizeof frame);
  exact.Add(frame, sizeof frame);
  longFed.Add(frame, sizeof frame);
  longFed.Add(frame, sizeof frame);
  longFed.Add(frame, 4);
  EXPECT_FALSE(shortFed.Result().complete);
  EXPECT_TRUE(exact.Result().complete);
  EXPECT_FALSE(longFed.Result().complete);
  // A sample past the end counts for the CRC but not for the sums.
  EXPECT_NE(longFed.Result().crc32, exact.Result().crc32);
  EXPECT_EQ(longFed.Result().accurateRipV1, exact.Result().accurateRipV1);
  EXPECT_EQ(longFed.Result().accurateRipV2, exact.Result().accurateRipV2);
}

}  // namespace
