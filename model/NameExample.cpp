// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/NameExample.h"

#include <optional>

#include "platform/Translate.h"
#include "rip/AudioFormat.h"
#include "rip/PathComponent.h"
#include "rip/RipPlan.h"

namespace sonavel {

NameExample MakeNameExample(const DiscModel* disc, const std::string& pattern, const std::string& format,
                            bool image) {
  // The disc in the window when it has tracks, otherwise a named sample.
  const bool real = disc && !disc->GetTracks().empty();
  // A real disc fills the fields from its first track. The year is the first four characters of
  // the date, so "2019-05-01" gives "2019", and a shorter date is kept whole.
  TrackNameValues values;
  if (real) {
    const DiscMetadata& info = disc->GetInfo();
    values.albumArtist = disc->GetArtist();
    values.album = disc->GetAlbum();
    values.title = disc->GetTracks().front().title;
    const std::string& own = disc->GetTrackInfo(0).artist;
    // The track's own artist, or the album artist when it has none.
    values.artist = own.empty() ? values.albumArtist : own;
    values.track = 1;
    values.disc = info.discNumber;
    values.year = info.date.substr(0, 4);
    values.genre = info.genre;
  } else {
    values.albumArtist = values.artist = "Ann Lee";
    values.album = "Blue Rooms";
    values.title = "Morning";
    values.track = 1;
    values.disc = 1;
    values.year = "2024";
    values.genre = "Jazz";
  }
  const std::optional<AudioFormat> parsed = ParseAudioFormat(format);
  // An image always uses the FLAC extension, and an unparseable format falls back to MP3.
  const std::string ext(FormatExtension(image ? AudioFormat::Flac : parsed.value_or(AudioFormat::Mp3)));
  const StatusOr<std::string> path = ExpandNamePattern(pattern, values, ext);
  NameExample out;
  if (!path.ok()) {
    // out.ok stays false, and the text carries the pattern's error.
    out.text = Tr("Not usable: {reason}", {{"reason", path.status().message()}});
    return out;
  }
  out.ok = true;
  std::string shown = *path;
  if (image) {
    // One file for the whole disc, named after the album, in the first track's folder.
    const size_t slash = shown.rfind('/');
    shown = (slash == std::string::npos ? std::string() : shown.substr(0, slash + 1)) +
            MakePathComponent(values.album, ext) + " " + Tr("(the whole disc, with its cue sheet)");
  }
  out.text = real ? Tr("For this disc: {path}", {{"path", shown}}) : Tr("For a sample disc: {path}", {{"path", shown}});
  return out;
}

}  // namespace sonavel
