// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/DiscTexts.h"

#include "cdaccess/Toc.h"

namespace sonavel {

// With no observer set the hint is dropped. Every caller stores its change before calling here, so
// the observer always reads the new value.
void DiscTexts::Notify(DocHint hint, long track) {
  if (m_observer) m_observer->OnDiscChange(hint, track);
}

void DiscTexts::Reset(const std::vector<std::string>& titles, const DiscText& text) {
  // This is read before m_v is replaced, because the reset empties the cover, and HintCover goes
  // out only when a cover was actually dropped.
  const bool hadCover = !m_v.cover.empty();
  m_v = Values{};
  m_v.titles = titles;
  // This keeps trackInfo exactly as long as titles, so GetTrackInfo and ApplyMetadata can index
  // both with the same row.
  m_v.trackInfo.assign(titles.size(), TrackMetadata{});
  m_v.artist = kUnknownArtist;
  m_v.album = kUnknownAlbum;
  // The disc's CD-TEXT names it until a lookup does.
  if (!titles.empty()) {
    if (!text.artist.empty()) m_v.artist = text.artist;
    if (!text.album.empty()) m_v.album = text.album;
    for (size_t i = 0; i < m_v.titles.size() && i < text.titles.size(); ++i) {
      if (!text.titles[i].empty()) m_v.titles[i] = text.titles[i];
      // A performer equal to the disc artist is left empty, which means the track shows the disc's
      // artist. For example, performers {"A","B"} with artist "A" give track 0 no artist and track
      // 1 "B".
      if (i < text.performers.size() && text.performers[i] != text.artist) m_v.trackInfo[i].artist = text.performers[i];
    }
  }
  Notify(HintArtist);
  Notify(HintAlbum);
  if (hadCover) Notify(HintCover);
}

void DiscTexts::SetArtist(const std::string& text, bool notify) {
  m_v.artist = text;
  if (notify) Notify(HintArtist);
}

void DiscTexts::SetAlbum(const std::string& text, bool notify) {
  m_v.album = text;
  if (notify) Notify(HintAlbum);
}

const std::string& DiscTexts::Title(int track) const {
  static const std::string kNone;
  // An index that is negative or past the table gets a shared static empty string, so the returned
  // reference stays valid.
  if (track < 0 || size_t(track) >= m_v.titles.size()) return kNone;
  return m_v.titles[size_t(track)];
}

void DiscTexts::SetTrackTitle(int track, const std::string& text) {
  if (track < 0 || size_t(track) >= m_v.titles.size()) return;
  m_v.titles[size_t(track)] = text;
  Notify(HintTrackTitle, track);
}

void DiscTexts::SetTrackArtist(int track, const std::string& text) {
  if (track < 0 || size_t(track) >= m_v.trackInfo.size()) return;
  m_v.trackInfo[size_t(track)].artist = text;
  Notify(HintTrackTitle, track);
}

void DiscTexts::SetInfo(const DiscMetadata& info, bool notify) {
  m_v.info = info;
  if (notify) Notify(HintInfo);
}

const TrackMetadata& DiscTexts::GetTrackInfo(int track) const {
  static const TrackMetadata kNone;
  // The hidden track's row is tested before the range check, so it is answered from info instead
  // of being rejected as outside the table.
  if (track == kHiddenTrackRow) return m_v.info.hiddenTrack;
  if (track < 0 || size_t(track) >= m_v.trackInfo.size()) return kNone;
  return m_v.trackInfo[size_t(track)];
}

void DiscTexts::SetCover(std::vector<uint8_t> image) {
  m_v.cover = std::move(image);
  Notify(HintCover);
}

std::string DiscTexts::MatchNote() const { return m_v.info.byTrackLengths ? kMatchedByTrackLengths : ""; }

void DiscTexts::ApplyMetadata(const DiscMetadata& release) {
  SetArtist(release.albumArtist, true);
  SetAlbum(release.album, true);
  // The loop is bounded by both lengths. Extra release tracks are ignored, and disc tracks beyond
  // the release keep their names and info.
  for (size_t i = 0; i < release.tracks.size() && i < m_v.titles.size(); ++i) {
    const TrackMetadata& track = release.tracks[i];
    TrackMetadata& mine = m_v.trackInfo[i];
    mine = track;
    // The artist is cleared when it equals the album artist, so an empty track artist means the
    // disc's artist, the same rule Reset keeps.
    if (mine.artist == release.albumArtist) mine.artist.clear();
    // An empty release title keeps the current title but still sends HintTrackTitle, because the
    // track's artist and ids were replaced.
    if (!track.title.empty()) SetTrackTitle(int(i), track.title);
    else Notify(HintTrackTitle, long(i));
  }
  DiscMetadata info = release;
  // Per-track data already lives in trackInfo, so info keeps only the disc-wide texts.
  info.tracks.clear();
  if (info.hiddenTrack.artist == release.albumArtist) info.hiddenTrack.artist.clear();
  m_v.info = std::move(info);
  Notify(HintInfo);
  // The cover is dropped through SetCover, which sends HintCover. When there was no cover, nothing
  // is sent.
  if (!m_v.cover.empty()) SetCover({});
}

}  // namespace sonavel
