// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/Deemphasis.h"

#include <cmath>

namespace sonavel {

namespace {

// y[n] = g * (x[n] - kZero * x[n-1]) + kPole * y[n-1], with g for unity gain
// at DC. The pole and zero are fitted to the analog filter's magnitude over
// 0 to 20 kHz at 44,100 Hz; the bilinear transform, with or without
// prewarping, misses it by 0.7 dB or more at 10 kHz.
constexpr double kPole = 0.627;
constexpr double kZero = 0.190;
constexpr double kGain = (1 - kPole) / (1 - kZero);

}  // namespace

const int16_t* Deemphasis::Process(const int16_t* samples, size_t pairs) {
  m_out.resize(pairs * 2);
  for (size_t i = 0; i < pairs * 2; ++i) {
    const int c = int(i & 1);
    const double x = samples[i];
    const double y = kGain * (x - kZero * m_x[c]) + kPole * m_y[c];
    m_x[c] = x;
    m_y[c] = y;
    m_out[i] = int16_t(std::lround(std::fmin(32767.0, std::fmax(-32768.0, y))));
  }
  return m_out.data();
}

}  // namespace sonavel
