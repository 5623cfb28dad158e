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
  options.secure = SecureReadOptionsFrom(settings);
  options.deemphasis = settings.Text(setting::kDeemphasis) == "on";
  options.cueSheet = settings.Text(setting::kCueSheet) != "off";
  options.replayGain = settings.Text(setting::kReplayGain) != "off";
  return options;
}

std::vector<const SettingKey*> RipOutputKeys(const Settings& settings) {
  std::vector<const SettingKey*> keys{&setting::kFormat};
  switch (RipOptionsFrom(settings).format) {
    case AudioFormat::Mp3: break;
    case AudioFormat::Flac: keys.push_back(&setting::kFlacLevel); break;
    case AudioFormat::Opus: keys.push_back(&setting::kOpusKbps); break;
  }
  keys.push_back(&setting::kReadOffset);
  return keys;
}

}  // namespace sonavel
