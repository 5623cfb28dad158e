#include "VorbisComments.h"

#include <cstdint>

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence at text[i], or 0 when none starts there.
// Rejects overlong forms, surrogates and code points above U+10FFFF.
size_t SequenceLength(const std::string& text, size_t i) {
  auto byte = [&](size_t k) { return uint8_t(text[k]); };
  const uint8_t lead = byte(i);
  if (lead >= 0x01 && lead <= 0x7F) return 1;
  size_t length;
  uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k)
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  return length;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t length = SequenceLength(text, i);
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> VorbisComments(const TrackTags& tags) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"ARTIST", ValidUtf8(tags.artist)},
      {"ALBUM", ValidUtf8(tags.album)},
      {"TITLE", ValidUtf8(tags.title)},
  };
  if (tags.trackNumber > 0) fields.emplace_back("TRACKNUMBER", std::to_string(tags.trackNumber));
  if (tags.trackTotal > 0) fields.emplace_back("TRACKTOTAL", std::to_string(tags.trackTotal));
  if (!tags.date.empty()) fields.emplace_back("DATE", ValidUtf8(tags.date));
  if (!tags.genre.empty()) fields.emplace_back("GENRE", ValidUtf8(tags.genre));
  return fields;
}
