// SPDX-License-Identifier: GPL-3.0-or-later
// The formats a track can be written in, their file extensions and names on
// the command line, and the quality settings of the lossless and Opus
// encoders with their defaults and ranges.
#pragma once

#include <optional>
#include <string_view>

namespace sonavel {

enum class AudioFormat { Mp3, Flac, Opus };

// FLAC compression level: 0 (fastest) to 8 (smallest).
inline constexpr int kFlacMinLevel = 0;
inline constexpr int kFlacMaxLevel = 8;
inline constexpr int kFlacDefaultLevel = 5;

// Opus target bitrate in kbit/s for the stereo stream (variable bitrate).
inline constexpr int kOpusMinKbps = 6;
inline constexpr int kOpusMaxKbps = 512;
inline constexpr int kOpusDefaultKbps = 160;

// "mp3", "flac" or "opus": the name users type and logs show.
std::string_view FormatName(AudioFormat format);

// ".mp3", ".flac" or ".opus", the file name extension.
std::string_view FormatExtension(AudioFormat format);

// The format named exactly "mp3", "flac" or "opus" (lower case); nothing for
// any other text.
std::optional<AudioFormat> ParseAudioFormat(std::string_view name);

}  // namespace sonavel
