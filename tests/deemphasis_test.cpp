// SPDX-License-Identifier: GPL-3.0-or-later
// The de-emphasis filter against the analog 50/15 us curve, block by block.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "rip/encode/Deemphasis.h"

using namespace sonavel;

namespace {

// One second of a stereo sine at hz, half scale.
std::vector<int16_t> Tone(double hz) {
  std::vector<int16_t> pcm(2 * 44100);
  for (size_t i = 0; i < 44100; ++i)
    pcm[2 * i] = pcm[2 * i + 1] = int16_t(std::lround(16383 * std::sin(2 * M_PI * hz * double(i) / 44100)));
  return pcm;
}

double RmsDb(const int16_t* pcm, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += double(pcm[i]) * pcm[i];
  return 10 * std::log10(sum / double(to - from));
}

double AnalogDb(double hz) {
  const double w = 2 * M_PI * hz;
  return 10 * std::log10((1 + std::pow(w * 15e-6, 2)) / (1 + std::pow(w * 50e-6, 2)));
}

TEST(Deemphasis, FollowsTheAnalogCurveAcrossBlocks) {
  for (double hz : {100.0, 1000.0, 5000.0, 10000.0, 16000.0}) {
    SCOPED_TRACE(hz);
    const std::vector<int16_t> in = Tone(hz);
    // In blocks of one frame, as the rip feeds it: the state carries over.
    Deemphasis filter;
    std::vector<int16_t> out;
    for (size_t at = 0; at < in.size(); at += 2 * 588) {
      const size_t pairs = std::min<size_t>(588, (in.size() - at) / 2);
      const int16_t* done = filter.Process(in.data() + at, pairs);
      out.insert(out.end(), done, done + 2 * pairs);
    }
    ASSERT_EQ(out.size(), in.size());
    // After the first 1000 pairs the filter has settled.
    const double gain = RmsDb(out.data(), 2000, out.size()) - RmsDb(in.data(), 2000, in.size());
    EXPECT_NEAR(gain, AnalogDb(hz), 0.1);
    EXPECT_EQ(out[2001], out[2000]);  // both channels alike
  }
  EXPECT_NEAR(AnalogDb(1000), -0.37, 0.01);
  EXPECT_NEAR(AnalogDb(10000), -7.60, 0.01);
}

}  // namespace
