// SPDX-License-Identifier: GPL-3.0-or-later
// The disc's texts: artist, album, each track's title and artist, the rest
// a lookup or the disc's CD-TEXT gave (DiscMetadata) and the front cover,
// with the hints an observer hears of each change. A value: a copy holds the
// same texts and no observer. No window and no GUI toolkit. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cdaccess/DiscText.h"
#include "model/MetadataLookup.h"

namespace sonavel {

// What changed, as the numbers of the document's update hints.
enum DocHint : int {
  HintArtist = 5000,      // the artist already holds the new text
  HintAlbum = 5001,       // the album already holds the new text
  HintTrackTitle = 5002,  // the track index travels with the hint
  HintDisc = 5003,        // drive (re)opened, the tracks rebuilt, artist and album hints sent
  HintCover = 5004,       // the front cover changed (it may be gone)
  HintInfo = 5005,        // the disc's other texts (date, label, ...) changed
};

// Hears of every change that the hints describe, on the thread that made it
// (the user interface thread in the window program), after the change.
class DiscObserver {
 public:
  virtual ~DiscObserver() = default;
  // `track` is the track index for HintTrackTitle, 0 otherwise.
  virtual void OnDiscChange(DocHint hint, long track) = 0;
};

class DiscTexts {
 public:
  DiscTexts() = default;
  // The copy has no observer; an assignment keeps the target's own.
  DiscTexts(const DiscTexts& other) : m_v(other.m_v) {}
  DiscTexts& operator=(const DiscTexts& other) {
    m_v = other.m_v;
    return *this;
  }

  // The one observer, or null for none. Not owned.
  void SetObserver(DiscObserver* observer) { m_observer = observer; }
  // Sends `hint` to the observer: for changes the texts' owner made around
  // them (HintDisc).
  void Announce(DocHint hint, long track = 0) { Notify(hint, track); }
  // Names a newly read table of `titles.size()` tracks: the default titles,
  // "Unknown Artist" and "Unknown Album", no other texts and no cover,
  // except what the disc's CD-TEXT `text` gives. Sends HintArtist,
  // HintAlbum, and HintCover when a cover went.
  void Reset(const std::vector<std::string>& titles, const DiscText& text);

  const std::string& GetArtist() const { return m_v.artist; }
  const std::string& GetAlbum() const { return m_v.album; }
  void SetArtist(const std::string& text, bool notify);
  void SetAlbum(const std::string& text, bool notify);
  // How many tracks have titles: the table's, as Reset gave it.
  size_t TrackCount() const { return m_v.titles.size(); }
  // Track `track`'s title; "" past the table.
  const std::string& Title(int track) const;
  // Always sends HintTrackTitle, even for an unchanged title. An index
  // outside the table is ignored.
  void SetTrackTitle(int track, const std::string& text);
  // The track's own artist; empty: the disc's. Sends HintTrackTitle.
  void SetTrackArtist(int track, const std::string& text);

  // Everything a lookup (or the disc's CD-TEXT) gave beyond artist, album
  // and titles: date, genre, label, catalogue number, barcode, disc number
  // and total, MusicBrainz ids; album and albumArtist in it are not used
  // (GetArtist and GetAlbum are). Emptied by Reset.
  const DiscMetadata& GetInfo() const { return m_v.info; }
  // Replaces the texts of GetInfo (the window's edits). Sends HintInfo
  // when asked to notify.
  void SetInfo(const DiscMetadata& info, bool notify = true);
  // Row `track`'s artist, ISRC and ids as the lookup gave them; an empty one
  // past the table. The hidden track's (kHiddenTrackRow) are the lookup's
  // pregap track's. The disc's own ISRCs are DriveDisc's.
  const TrackMetadata& GetTrackInfo(int track) const;
  // The front cover, a JPEG or PNG file's bytes; empty when there is none.
  const std::vector<uint8_t>& GetCover() const { return m_v.cover; }
  void SetCover(std::vector<uint8_t> image);
  // "matched by track lengths" when the names came from such a match, else empty.
  std::string MatchNote() const;

  // Applies one release of a lookup: artist (the album artist), album,
  // each track's title and artist with their ids and ISRCs, and the rest
  // of GetInfo. Tracks the release does not have keep their names. Drops
  // the cover (it belongs to the release before).
  void ApplyMetadata(const DiscMetadata& release);

 private:
  void Notify(DocHint hint, long track = 0);

  struct Values {
    std::string artist;
    std::string album;
    std::vector<std::string> titles;
    std::vector<TrackMetadata> trackInfo;  // beside titles, as long
    DiscMetadata info;
    std::vector<uint8_t> cover;
  };
  Values m_v;
  DiscObserver* m_observer = nullptr;
};

}  // namespace sonavel
