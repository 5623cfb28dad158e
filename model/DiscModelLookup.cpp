// SPDX-License-Identifier: GPL-3.0-or-later
#include "cddb/CDDBLookup.h"
#include "model/DiscModel.h"

namespace sonavel {

void DiscModel::ApplyLookup(const CddbLookupResult& result) {
  // The first match wins; artist and album stay even if the read failed.
  if (result.HasMatch()) {
    SetArtist(result.artist, true);
    SetAlbum(result.album, true);
  }
  if (const char* message = result.Message()) {
    m_lastNotice = message;
    m_notice->Warn(message);
    return;
  }
  if (result.outcome != CddbLookupOutcome::kFound || !result.entryRead) return;
  for (size_t i = 0; i < result.record.trackTitles.size() && i < m_tracks.size(); ++i)
    SetTrackTitle(int(i), result.record.trackTitles[i]);
}

}  // namespace sonavel
