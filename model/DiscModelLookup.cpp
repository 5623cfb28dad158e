// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/DiscModel.h"

namespace sonavel {

void DiscModel::ApplyMetadata(const DiscMetadata& release) {
  SetArtist(release.albumArtist, true);
  SetAlbum(release.album, true);
  for (size_t i = 0; i < release.tracks.size() && i < m_tracks.size(); ++i) {
    const TrackMetadata& track = release.tracks[i];
    TrackMetadata& mine = m_trackInfo[i];
    // A release without a track's ISRC keeps the one the disc gave.
    const std::string discIsrc = mine.isrc;
    mine = track;
    if (mine.artist == release.albumArtist) mine.artist.clear();
    if (mine.isrc.empty()) mine.isrc = discIsrc;
    if (!track.title.empty()) SetTrackTitle(int(i), track.title);
    else Notify(HintTrackTitle, long(i));
  }
  DiscMetadata info = release;
  info.tracks.clear();
  if (info.hiddenTrack.artist == release.albumArtist) info.hiddenTrack.artist.clear();
  m_info = std::move(info);
  Notify(HintInfo);
  if (!m_cover.empty()) SetCover({});
}

void DiscModel::ApplyMetadataLookup(const MetadataLookupResult& result, size_t chosen) {
  if (result.status.code() == StatusCode::kCancelled) return;
  if (!result.status.ok()) {
    // A CDDB match whose entry could not be read still names the disc.
    if (!result.releases.empty()) {
      SetArtist(result.releases.front().albumArtist, true);
      SetAlbum(result.releases.front().album, true);
    }
    m_lastNotice = result.message.empty() ? result.status.message() : result.message;
    m_notice->Warn(m_lastNotice);
    return;
  }
  if (chosen >= result.releases.size()) return;
  ApplyMetadata(result.releases[chosen]);
}

}  // namespace sonavel
