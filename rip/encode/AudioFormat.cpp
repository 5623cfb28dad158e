// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/AudioFormat.h"

namespace sonavel {

namespace {

struct FormatRow {
  AudioFormat format;
  std::string_view name;
  std::string_view extension;
};

// Each format appears once; ParseAudioFormat matches names exactly and case-sensitively.
constexpr FormatRow kFormats[] = {
    {AudioFormat::Mp3, "mp3", ".mp3"},
    {AudioFormat::Flac, "flac", ".flac"},
    {AudioFormat::Opus, "opus", ".opus"},
};

// A value not in the table falls back to the first row, so FormatName and FormatExtension give the
// mp3 strings rather than failing.
const FormatRow& Row(AudioFormat format) {
  for (const FormatRow& row : kFormats)
    if (row.format == format) return row;
  return kFormats[0];
}

}  // namespace

std::string_view FormatName(AudioFormat format) { return Row(format).name; }

std::string_view FormatExtension(AudioFormat format) { return Row(format).extension; }

// "FLAC" or " flac" gives nullopt.
std::optional<AudioFormat> ParseAudioFormat(std::string_view name) {
  for (const FormatRow& row : kFormats)
    if (row.name == name) return row.format;
  return std::nullopt;
}

}  // namespace sonavel
