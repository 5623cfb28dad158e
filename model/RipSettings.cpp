// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipSettings.h"

#include "platform/Settings.h"

namespace sonavel {

RipOptions RipOptionsFrom(const Settings& settings) {
  RipOptions options;
  options.format = ParseAudioFormat(settings.Text(setting::kFormat)).value_or(AudioFormat::Mp3);
  options.flacLevel = int(settings.Number(setting::kFlacLevel));
  options.opusKbps = int(settings.Number(setting::kOpusKbps));
  options.readOffsetSamples = int(settings.Number(setting::kReadOffset));
  return options;
}

}  // namespace sonavel
