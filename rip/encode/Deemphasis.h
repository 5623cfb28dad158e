// SPDX-License-Identifier: GPL-3.0-or-later
// The de-emphasis of CD audio mastered with 50/15 us pre-emphasis: the
// shelving filter (1 + s * 15 us) / (1 + s * 50 us) as one first-order IIR
// per channel, 0 dB at DC, -0.37 dB at 1 kHz, -7.6 dB at 10 kHz and about
// -9.5 dB at 20 kHz, within 0.08 dB of the analog curve up to 20 kHz.
#pragma once

#include <vector>

#include "rip/encode/TrackAudio.h"

namespace sonavel {

// One track's filter: state carries from block to block. Rounds to the
// nearest sample and clips at full scale.
class Deemphasis final : public TrackAudioHook {
 public:
  const int16_t* Process(const int16_t* samples, size_t pairs) override;
  void Restart() override { m_x[0] = m_x[1] = m_y[0] = m_y[1] = 0; }

 private:
  double m_x[2] = {0, 0};  // the previous input of each channel
  double m_y[2] = {0, 0};  // the previous output
  std::vector<int16_t> m_out;
};

}  // namespace sonavel
