// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/DiscModel.h"

#include <cstdio>
#include <cstring>

namespace sonavel {

namespace {
class StderrNotice final : public UserNotice {
 public:
  void Warn(const std::string& text) override { std::fprintf(stderr, "Sonavel: %s\n", text.c_str()); }
};
StderrNotice g_stderrNotice;
}  // namespace

DiscModel::DiscModel()
    : m_framesPerRead(26), m_cdHandle(0), m_driveIndex(-1), m_cancel(false), m_lib(CdLibrary()), m_notice(&g_stderrNotice) {
  std::memset(m_driveLetters, 0, sizeof m_driveLetters);
  std::memset(&m_cdList, 0, sizeof m_cdList);
  m_cdList.capacity = 8;
  std::memset(&m_toc, 0, sizeof m_toc);
  ScanDriveLetters(m_driveLetters);
  m_lib.GetCDList(m_cdList);
}

DiscModel::~DiscModel() {
  m_selectedTracks.clear();
  m_lib.CloseCDHandle(m_cdHandle);
}

void DiscModel::SetUserNotice(UserNotice* notice) { m_notice = notice ? notice : &g_stderrNotice; }

char DiscModel::GetDriveLetter() const {
  if (m_driveIndex < 0 || m_driveIndex >= int(sizeof m_driveLetters)) return 0;
  return m_driveLetters[m_driveIndex];
}

void DiscModel::Notify(DocHint hint, long track) {
  if (m_observer) m_observer->OnDiscChange(hint, track);
}

void DiscModel::SetArtist(const std::string& text, bool notify) {
  m_artist = text;
  if (notify) Notify(HintArtist);
}

void DiscModel::SetAlbum(const std::string& text, bool notify) {
  m_album = text;
  if (notify) Notify(HintAlbum);
}

void DiscModel::SetTrackTitle(int track, const std::string& text) {
  if (track < 0 || size_t(track) >= m_tracks.size()) return;
  m_tracks[track].title = text;
  Notify(HintTrackTitle, track);
}

void DiscModel::SelectDrive(int index) {
  if (index == m_driveIndex) return;
  m_driveIndex = index;
  ReopenDrive();
}

void DiscModel::ReopenDrive() {
  if (m_cdHandle != 0) m_lib.CloseCDHandle(m_cdHandle);
  m_cdHandle = 0;
  OpenDrive();
  ReadToc();
  Notify(HintDisc);
}

CdHandle DiscModel::OpenDrive() {
  // An index past the records (no drive at all) uses an all-zero record,
  // which the library refuses like a drive that cannot be opened.
  CdDriveRecord none{};
  const CdDriveRecord& record =
      m_driveIndex >= 0 && m_driveIndex < 8 ? m_cdList.drives[m_driveIndex] : none;
  m_cdHandle = m_lib.GetCDHandle(MakeOpenRequest(record));
  return m_cdHandle;
}

void DiscModel::ReadToc() {
  m_lib.ModifyCDParms(m_cdHandle, kParmAddressing, 0);
  std::memset(&m_toc, 0, sizeof m_toc);
  m_tracks.clear();
  if (m_lib.ReadTOC(m_cdHandle, m_toc) == kCdOk) m_tracks = TracksFromToc(m_toc);
  m_artist = kUnknownArtist;
  Notify(HintArtist);
  m_album = kUnknownAlbum;
  Notify(HintAlbum);
}

}  // namespace sonavel
