// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/DiscModel.h"

namespace sonavel {

namespace {
// The core shows nothing by itself.
class SilentNotice final : public UserNotice {
 public:
  void Warn(const std::string&) override {}
};
SilentNotice g_silentNotice;
}  // namespace

std::vector<TrackEntry> DiscState::Tracks() const {
  std::vector<TrackEntry> tracks = disc.Tracks();
  for (size_t i = 0; i < tracks.size() && i < texts.TrackCount(); ++i) tracks[i].title = texts.Title(int(i));
  return tracks;
}

TrackEntry DiscState::RowEntry(int32_t row) const {
  const std::vector<TrackEntry>& tracks = disc.Tracks();
  if (row >= 0 && size_t(row) < tracks.size()) {
    TrackEntry entry = tracks[size_t(row)];
    if (size_t(row) < texts.TrackCount()) entry.title = texts.Title(row);
    return entry;
  }
  TrackEntry entry;
  if (row != kHiddenTrackRow || !disc.HasHiddenTrack()) return entry;
  entry.start = 0;
  entry.length = tracks.front().start;
  const std::string& named = texts.GetInfo().hiddenTrack.title;
  entry.title = named.empty() ? kHiddenTrackTitle : named;
  entry.control = tracks.front().control;
  return entry;
}

bool DiscState::IsRow(int32_t row) const {
  if (row == kHiddenTrackRow) return disc.HasHiddenTrack();
  return row >= 0 && size_t(row) < disc.Tracks().size();
}

const std::string& DiscState::Isrc(int32_t row) const {
  const std::string& looked = texts.GetTrackInfo(row).isrc;
  return looked.empty() ? disc.Isrc(row) : looked;
}

DiscModel::DiscModel() : m_notice(&g_silentNotice) {}

DiscModel::~DiscModel() = default;

void DiscModel::SetUserNotice(UserNotice* notice) { m_notice = notice ? notice : &g_silentNotice; }

void DiscModel::SelectDrive(int index) {
  if (index == m_state.disc.GetDriveIndex()) return;
  m_state.disc.Select(index);
  ReopenDrive();
}

void DiscModel::ReopenDrive() {
  NameDisc(m_state.disc.Reopen());
  m_state.texts.Announce(HintDisc);
}

void DiscModel::ReadToc() { NameDisc(m_state.disc.ReadToc()); }

void DiscModel::NameDisc(const DiscText& text) {
  std::vector<std::string> titles;
  for (const TrackEntry& t : m_state.disc.Tracks()) titles.push_back(t.title);
  m_state.texts.Reset(titles, text);
}

}  // namespace sonavel
