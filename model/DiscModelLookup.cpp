// SPDX-License-Identifier: GPL-3.0-or-later
#include "cddb/CDDBLookup.h"
#include "net/CancelToken.h"
#include "model/DiscModel.h"
#include "platform/Settings.h"

namespace sonavel {

namespace {

// The wait cursor from the start of the command to its end, message boxes included.
class BusyScope {
 public:
  explicit BusyScope(UserNotice& notice) : m_notice(notice) { m_notice.BeginBusy(); }
  ~BusyScope() { m_notice.EndBusy(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  UserNotice& m_notice;
};

}  // namespace

void DiscModel::QueryCdInfo() {
  MemorySettingsStore nothingStored;
  QueryCdInfo(CddbLookupSettings::From(Settings(nothingStored)));
}

void DiscModel::QueryCdInfo(const CddbLookupSettings& settings) {
  BusyScope busy(*m_notice);
  CancelToken never;
  ApplyLookup(LookupCdInfo(m_toc, settings, never));
}

void DiscModel::ApplyLookup(const CddbLookupResult& result) {
  // The first match wins; artist and album stay even if the read failed.
  if (result.HasMatch()) {
    SetArtist(result.artist, true);
    SetAlbum(result.album, true);
  }
  if (const char* message = result.Message()) {
    m_notice->Warn(message);
    return;
  }
  if (result.outcome != CddbLookupOutcome::kFound || !result.entryRead) return;
  for (size_t i = 0; i < result.record.trackTitles.size() && i < m_tracks.size(); ++i)
    SetTrackTitle(int(i), result.record.trackTitles[i]);
}

}  // namespace sonavel
