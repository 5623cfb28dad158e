// SPDX-License-Identifier: GPL-3.0-or-later
// The settings that decide a rip's files: the format, the quality of each
// format, and the drive's read offset. Their limits are the encoders' and the
// ripper's own (AudioFormat.h, Ripper.h). RipOptionsFrom (model/RipSettings.h)
// reads them; the front ends offer them as they are declared here.
#pragma once

#include "platform/Settings.h"
#include "rip/encode/AudioFormat.h"
#include "rip/encode/Mp3Encoder.h"
#include "rip/files/RipPlan.h"
#include "rip/Ripper.h"

namespace sonavel {

// "mp3", "flac" or "opus", as ParseAudioFormat reads them.
inline bool IsFormatName(std::string_view text) { return ParseAudioFormat(text).has_value(); }

// Any folder; empty stands for the front end's own default.
inline bool IsMusicDir(std::string_view text) { return text.find('\0') == std::string_view::npos; }

namespace setting {

// Each choice pairs the text stored in the setting with a label; the stored texts are the ones
// IsFormatName accepts.
inline constexpr SettingChoice kFormatChoices[] = {{"mp3", "MP3"}, {"flac", "FLAC"}, {"opus", "Opus"}};
// Checked with IsFormatName, so the accepted texts are whatever ParseAudioFormat reads. valueName,
// expected and the choices each list the same three formats.
inline constexpr SettingKey kFormat{
    .name = "rip/format",
    .variable = "SONAVEL_FORMAT",
    .fallback = "mp3",
    .option = "--format",
    .valueName = "mp3|flac|opus",
    .help = "the file format",
    .expected = "mp3, flac or opus",
    .check = IsFormatName,
    .group = SettingGroup::kFiles,
    .choices = kFormatChoices,
};
// Constant bitrates come first, then LAME's variable-quality levels, where a smaller number means
// higher quality.
inline constexpr SettingChoice kMp3PresetChoices[] = {
    {"128", "128 kbit/s"},     {"192", "192 kbit/s"},     {"256", "256 kbit/s"},      {"320", "320 kbit/s"},
    {"v0", "VBR, best (V0)"}, {"v2", "VBR, high (V2)"}, {"v4", "VBR, medium (V4)"}};
// The check is IsMp3Preset. valueName, expected and the choices each list the same seven values,
// so a new preset has to be added to all of them.
inline constexpr SettingKey kMp3Preset{
    .name = "rip/mp3_preset",
    .variable = "SONAVEL_MP3_PRESET",
    .fallback = "128",
    .option = "--mp3-preset",
    .valueName = "128|192|256|320|v0|v2|v4",
    .help = "MP3 quality: constant kbit/s, or LAME's variable quality v0 (best) to v4",
    .expected = "128, 192, 256, 320, v0, v2 or v4",
    .check = IsMp3Preset,
    .group = SettingGroup::kFiles,
    .choices = kMp3PresetChoices,
};
// Numeric keys give min and max instead of a check, with the range taken from the FLAC encoder.
// The fallback "5" must equal kFlacDefaultLevel, which the static_assert at the end enforces.
inline constexpr SettingKey kFlacLevel{
    .name = "rip/flac_level",
    .variable = "SONAVEL_FLAC_LEVEL",
    .fallback = "5",
    .option = "--flac-level",
    .valueName = "N",
    .help = "FLAC compression level",
    .min = kFlacMinLevel,
    .max = kFlacMaxLevel,
    .group = SettingGroup::kFiles,
};
// The bitrate bounds come from the Opus encoder. The fallback "160" is tied to kOpusDefaultKbps by
// the second static_assert.
inline constexpr SettingKey kOpusKbps{
    .name = "rip/opus_kbps",
    .variable = "SONAVEL_OPUS_KBPS",
    .fallback = "160",
    .option = "--opus-bitrate",
    .valueName = "K",
    .help = "Opus bitrate in kbit/s",
    .min = kOpusMinKbps,
    .max = kOpusMaxKbps,
    .group = SettingGroup::kFiles,
};
// The range is signed and symmetric about zero, with the same bound that CheckRipSource in
// Ripper.cpp enforces, so any value accepted here also passes that check. It is the only key in
// this file in the reading group.
inline constexpr SettingKey kReadOffset{
    .name = "rip/read_offset",
    .variable = "SONAVEL_READ_OFFSET",
    .fallback = "0",
    .option = "--read-offset",
    .valueName = "S",
    .help = "the drive's read offset in samples",
    .min = -kMaxReadOffset,
    .max = kMaxReadOffset,
    .group = SettingGroup::kReading,
};

// "on" or "off".
inline bool IsOnOff(std::string_view text) { return text == "on" || text == "off"; }

// Off by default; its help names MP3 and Opus files only.
inline constexpr SettingKey kDeemphasis{
    .name = "rip/deemphasis",
    .variable = "SONAVEL_DEEMPHASIS",
    .fallback = "off",
    .option = "--deemphasis",
    .valueName = "on|off",
    .help = "undo the pre-emphasis of tracks flagged with it in MP3 and Opus files",
    .expected = "on or off",
    .check = IsOnOff,
    .group = SettingGroup::kFiles,
};

// The on/off keys share IsOnOff, which accepts only the exact lowercase words "on" and "off".
inline constexpr SettingKey kCueSheet{
    .name = "rip/cue_sheet",
    .variable = "SONAVEL_CUE_SHEET",
    .fallback = "on",
    .option = "--cue-sheet",
    .valueName = "on|off",
    .help = "write a cue sheet beside the files of a whole disc",
    .expected = "on or off",
    .check = IsOnOff,
    .group = SettingGroup::kFiles,
};

// On by default, like the cue sheet and the hidden track; of the on/off keys, only deemphasis
// defaults to off.
inline constexpr SettingKey kReplayGain{
    .name = "rip/replaygain",
    .variable = "SONAVEL_REPLAYGAIN",
    .fallback = "on",
    .option = "--replaygain",
    .valueName = "on|off",
    .help = "tag the files with their ReplayGain, by track and album",
    .expected = "on or off",
    .check = IsOnOff,
    .group = SettingGroup::kFiles,
};

inline constexpr SettingKey kHiddenTrack{
    .name = "rip/hidden_track",
    .variable = "SONAVEL_HIDDEN_TRACK",
    .fallback = "on",
    .option = "--hidden-track",
    .valueName = "on|off",
    .help = "rip the audio before track 1, when it is not digital silence, as track 0",
    .expected = "on or off",
    .check = IsOnOff,
    .group = SettingGroup::kFiles,
};

// "tracks" or "image".
inline bool IsLayoutName(std::string_view text) { return text == "tracks" || text == "image"; }

inline constexpr SettingChoice kLayoutChoices[] = {{"tracks", "One file per track"},
                                                  {"image", "One FLAC image of the whole disc"}};
// IsLayoutName accepts exactly the two stored choice texts, in lowercase.
inline constexpr SettingKey kLayout{
    .name = "rip/layout",
    .variable = "SONAVEL_LAYOUT",
    .fallback = "tracks",
    .option = "--layout",
    .valueName = "tracks|image",
    .help = "one file per track, or one FLAC image of the whole disc with its cue sheet",
    .expected = "tracks or image",
    .check = IsLayoutName,
    .group = SettingGroup::kFiles,
    .choices = kLayoutChoices,
};

// Where the files go: the music folder (the window's default is the
// desktop's music folder, the command line's ./Music) and the path below it.
inline constexpr SettingKey kMusicDir{
    .name = "rip/music_dir",
    .variable = "SONAVEL_MUSIC_DIR",
    .fallback = "",
    .option = "--music-dir",
    .valueName = "DIR",
    .help = "the music folder",
    .expected = "a folder",
    .check = IsMusicDir,
    .group = SettingGroup::kFiles,
};
// The placeholders in help and expected must match kPlaceholders in RipPlan.cpp, the list that
// NamePatternProblem checks against.
inline constexpr SettingKey kNamePattern{
    .name = "rip/name_pattern",
    .variable = "SONAVEL_NAME_PATTERN",
    .fallback = kDefaultNamePattern,
    .option = "--name-pattern",
    .valueName = "PATTERN",
    .help = "the path of each file below the music folder, made of {albumartist}, "
            "{artist}, {album}, {title}, {track}, {disc}, {year}, {genre}, text and '/'",
    .expected = "a pattern like {albumartist}/{album}/{track} {title}",
    .check = IsNamePattern,
    .group = SettingGroup::kFiles,
};

// The defaults are the encoders' own.
constexpr long DecimalText(std::string_view text) {
  // Reads plain decimal digits only, so it can run at compile time: "160" gives 160 and "" gives
  // 0. A sign or any other character gives a meaningless number.
  long value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}
// If a fallback is edited without the encoder default, or the reverse, the build stops here
// instead of letting the settings disagree with the encoders.
static_assert(DecimalText(kFlacLevel.fallback) == kFlacDefaultLevel);
static_assert(DecimalText(kOpusKbps.fallback) == kOpusDefaultKbps);

}  // namespace setting

}  // namespace sonavel
