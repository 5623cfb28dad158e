// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/VorbisComments.h"

#include "platform/Utf8.h"

namespace sonavel {

// Invalid bytes and NUL characters both become U+FFFD, so the text is well-formed UTF-8 with no
// NUL.
std::string ValidUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : utf8::Decode(text, utf8::InvalidByte::kReplacement)) utf8::Append(out, c ? c : U'\uFFFD');
  return out;
}

std::vector<std::pair<std::string, std::string>> VorbisComments(const TrackTags& tags) {
  // These three are added whatever their value.
  std::vector<std::pair<std::string, std::string>> fields = {
      {"ARTIST", ValidUtf8(tags.artist)},
      {"ALBUM", ValidUtf8(tags.album)},
      {"TITLE", ValidUtf8(tags.title)},
  };
  // A hidden track gets 0 whatever its trackNumber.
  if (tags.trackNumber > 0 || tags.hiddenTrack)
    fields.emplace_back("TRACKNUMBER", std::to_string(tags.hiddenTrack ? 0 : tags.trackNumber));
  if (tags.trackTotal > 0) fields.emplace_back("TRACKTOTAL", std::to_string(tags.trackTotal));
  if (!tags.date.empty()) fields.emplace_back("DATE", ValidUtf8(tags.date));
  if (!tags.genre.empty()) fields.emplace_back("GENRE", ValidUtf8(tags.genre));
  // Empty texts add nothing.
  auto text = [&](const char* field, const std::string& value) {
    if (!value.empty()) fields.emplace_back(field, ValidUtf8(value));
  };
  // Zero and negative numbers add nothing.
  auto number = [&](const char* field, int value) {
    if (value > 0) fields.emplace_back(field, std::to_string(value));
  };
  // A field may repeat: one ARTISTID per credited artist.
  auto list = [&](const char* field, const std::vector<std::string>& values) {
    for (const std::string& value : values) text(field, value);
  };
  text("ALBUMARTIST", tags.albumArtist);
  number("DISCNUMBER", tags.discNumber);
  number("DISCTOTAL", tags.discTotal);
  // The single ISRC is written only when there is no list, since the list holds it too.
  if (tags.isrcs.empty()) text("ISRC", tags.isrc);
  list("ISRC", tags.isrcs);
  text("LABEL", tags.label);
  text("CATALOGNUMBER", tags.catalogNumber);
  text("BARCODE", tags.barcode);
  text("MUSICBRAINZ_ALBUMID", tags.musicBrainzAlbumId);
  text("MUSICBRAINZ_RELEASEGROUPID", tags.musicBrainzReleaseGroupId);
  text("MUSICBRAINZ_RELEASETRACKID", tags.musicBrainzReleaseTrackId);
  text("MUSICBRAINZ_TRACKID", tags.musicBrainzRecordingId);
  text("MUSICBRAINZ_DISCID", tags.musicBrainzDiscId);
  list("MUSICBRAINZ_ARTISTID", tags.musicBrainzArtistIds);
  list("MUSICBRAINZ_ALBUMARTISTID", tags.musicBrainzAlbumArtistIds);
  if (tags.preEmphasis) fields.emplace_back("PRE_EMPHASIS", "1");
  // Last, in the given order; field names are taken as they stand, and empty values are left out.
  for (const auto& [field, value] : tags.moreComments) text(field.c_str(), value);
  return fields;
}

}  // namespace sonavel
