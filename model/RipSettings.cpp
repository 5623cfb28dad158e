// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipSettings.h"

#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "model/DriveDisc.h"
#include "model/DriveSettings.h"
#include "model/ReadOffset.h"
#include "platform/Settings.h"
#include "platform/Translate.h"

namespace sonavel {

RipOptions RipOptionsFrom(const Settings& settings) {
  RipOptions options;
  // An unreadable format falls back to MP3, and an unreadable preset to a default-constructed
  // Mp3Quality.
  options.format = ParseAudioFormat(settings.Text(setting::kFormat)).value_or(AudioFormat::Mp3);
  const Mp3Quality mp3 = ParseMp3Preset(settings.Text(setting::kMp3Preset)).value_or(Mp3Quality{});
  options.mp3Vbr = mp3.vbr;
  options.mp3Value = mp3.value;
  options.flacLevel = int(settings.Number(setting::kFlacLevel));
  options.opusKbps = int(settings.Number(setting::kOpusKbps));
  options.readOffsetSamples = int(settings.Number(setting::kReadOffset));
  options.secure = SecureReadOptionsFrom(settings);
  // These switches differ in their defaults. De-emphasis needs exactly "on", cue sheet and
  // ReplayGain are on unless "off", and one image needs "image".
  options.deemphasis = settings.Text(setting::kDeemphasis) == "on";
  options.cueSheet = settings.Text(setting::kCueSheet) != "off";
  options.replayGain = settings.Text(setting::kReplayGain) != "off";
  options.image = settings.Text(setting::kLayout) == "image";
  return options;
}

std::vector<const SettingKey*> RipOutputKeys(const Settings& settings) {
  // The order here is the order RipOutputProblem checks in: format, the quality key of that format
  // only, read offset, name pattern, music folder.
  std::vector<const SettingKey*> keys{&setting::kFormat};
  switch (RipOptionsFrom(settings).format) {
    case AudioFormat::Mp3: keys.push_back(&setting::kMp3Preset); break;
    case AudioFormat::Flac: keys.push_back(&setting::kFlacLevel); break;
    case AudioFormat::Opus: keys.push_back(&setting::kOpusKbps); break;
  }
  keys.push_back(&setting::kReadOffset);
  keys.push_back(&setting::kNamePattern);
  keys.push_back(&setting::kMusicDir);
  return keys;
}

std::string RipSettingProblem(const Settings& settings, const SettingKey& key) {
  std::string problem = settings.Problem(key);
  if (problem.empty()) return problem;
  // A bad name pattern gets the pattern's own explanation. Any other key is told what value it
  // expects.
  if (&key == &setting::kNamePattern) return problem + ": " + NamePatternProblem(settings.Raw(key));
  return Tr("{problem} (it must be {expected})", {{"problem", problem}, {"expected", key.Expectation()}});
}

bool OffersHiddenTrack(const DriveDisc& model, const Settings& settings, bool readImage) {
  if (!model.HasHiddenTrack() || settings.Text(setting::kHiddenTrack) == "off") return false;
  // When an image drive's frames before track 1 are read now, the row is offered only if they hold
  // audio. Any other drive, or an image not read now, is offered here and judged when the rip
  // starts.
  return !readImage || !model.IsImageDrive() || model.HiddenTrackHasAudio();
}

std::string RipOutputProblem(const Settings& settings) {
  for (const SettingKey* key : RipOutputKeys(settings))
    if (std::string problem = RipSettingProblem(settings, *key); !problem.empty()) return problem;
  return {};
}

void CopyRipRunSettings(const Settings& from, SettingsStore& to) {
  // Only keys that `from` sets are copied, so unset ones keep whatever `to` already reads for
  // them.
  for (const SettingKey* key : {&setting::kAccurateRipServer, &setting::kCddbDeadlineMs, &setting::kReadOffset,
                                &setting::kReadOffsetFound, &setting::kDriveSpeed})
    if (from.IsSet(*key)) to.Write(key->name, from.Raw(*key));
}

RipNaming RipNamingFrom(const Settings& settings, const std::string& defaultMusicDir) {
  RipNaming naming;
  naming.musicDir = settings.Text(setting::kMusicDir);
  // An empty music folder setting falls back to the caller's default.
  if (naming.musicDir.empty()) naming.musicDir = defaultMusicDir;
  naming.pattern = settings.Text(setting::kNamePattern);
  return naming;
}

}  // namespace sonavel
