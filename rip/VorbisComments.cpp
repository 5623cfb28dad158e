// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/VorbisComments.h"

#include "platform/Utf8.h"

namespace sonavel {

// Invalid bytes become replacements, and decoded NUL characters also become U+FFFD, so no zero
// byte ends the text early when it is passed on as a C string.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : utf8::Decode(text, utf8::InvalidByte::kReplacement)) utf8::Append(out, c ? c : U'\uFFFD');
  return out;
}

// ARTIST, ALBUM and TITLE are always present, even when empty. The numbers appear only above 0, in
// plain decimal, so 3 gives "3".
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

}  // namespace sonavel
