// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/DiscModel.h"

#include <cstring>

#include "cdaccess/DiscText.h"

namespace sonavel {

namespace {
// The core shows nothing by itself; LastNotice() keeps the text.
class SilentNotice final : public UserNotice {
 public:
  void Warn(const std::string&) override {}
};
SilentNotice g_silentNotice;
}  // namespace

DiscModel::DiscModel()
    : m_framesPerRead(26), m_driveIndex(-1), m_cancel(std::make_shared<CancelToken>()), m_cd(CurrentCdSystem()), m_notice(&g_silentNotice) {
  std::memset(m_driveLetters, 0, sizeof m_driveLetters);
  m_drives = m_cd->Drives();
  for (size_t i = 0; i < m_drives.Size() && i < sizeof m_driveLetters; ++i)
    m_driveLetters[i] = m_drives.Entries()[i].letter;
}

DiscModel::~DiscModel() = default;

void DiscModel::SetUserNotice(UserNotice* notice) { m_notice = notice ? notice : &g_silentNotice; }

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

void DiscModel::SetTrackArtist(int track, const std::string& text) {
  if (track < 0 || size_t(track) >= m_tracks.size()) return;
  m_trackInfo[size_t(track)].artist = text;
  Notify(HintTrackTitle, track);
}

void DiscModel::SetInfo(const DiscMetadata& info, bool notify) {
  m_info = info;
  if (notify) Notify(HintInfo);
}

const TrackMetadata& DiscModel::GetTrackInfo(int track) const {
  static const TrackMetadata kNone;
  if (track == kHiddenTrackRow) return m_info.hiddenTrack;
  if (track < 0 || size_t(track) >= m_trackInfo.size()) return kNone;
  return m_trackInfo[size_t(track)];
}

void DiscModel::SetCover(std::vector<uint8_t> image) {
  m_cover = std::move(image);
  Notify(HintCover);
}

void DiscModel::ReadDriveCodes(const std::vector<int32_t>& rows) {
  if (IsImageDrive() || !m_drive.IsOpen()) return;
  if (m_mcn.empty()) {
    m_mcn = m_drive.ReadCatalog();
    if (!IsCatalogNumber(m_mcn)) m_mcn.clear();
  }
  for (int32_t row : rows) {
    if (row < 0 || size_t(row) >= m_trackInfo.size() || size_t(row) >= m_toc.tracks.size()) continue;
    if (!m_trackInfo[size_t(row)].isrc.empty() || IsCancelRequested() || m_toc.tracks[size_t(row)].IsData()) continue;
    std::string isrc = m_drive.ReadIsrc(m_toc.tracks[size_t(row)].number);
    if (!IsIsrc(isrc)) isrc.clear();
    m_trackInfo[size_t(row)].isrc = isrc;
  }
}

std::string DiscModel::MatchNote() const { return m_info.byTrackLengths ? kMatchedByTrackLengths : ""; }

void DiscModel::SelectDrive(int index) {
  if (index == m_driveIndex) return;
  m_driveIndex = index;
  ReopenDrive();
}

void DiscModel::ReopenDrive() {
  m_offsetChoice.reset();  // chosen for the drive and disc of the last rip
  m_drive.Close();
  OpenDrive();
  ReadToc();
  Notify(HintDisc);
}

bool DiscModel::OpenDrive() {
  m_drive.Close();
  if (m_driveIndex < 0) return false;
  // A drive that cannot be opened leaves none open; the table of contents
  // read next is then empty.
  StatusOr<CdDrive> drive = m_cd->Open(size_t(m_driveIndex));
  if (drive.ok()) m_drive = std::move(*drive);
  return m_drive.IsOpen();
}

void DiscModel::ReadToc() {
  m_toc = Toc{};
  m_tracks.clear();
  m_tocWarnings.clear();
  m_info = DiscMetadata{};
  m_mcn.clear();
  const bool hadCover = !m_cover.empty();
  m_cover.clear();
  if (StatusOr<Toc> toc = m_drive.ReadToc(); toc.ok()) {
    m_toc = std::move(*toc);
    m_tracks = TracksFromToc(m_toc, &m_tocWarnings);
  }
  m_trackInfo.assign(m_tracks.size(), TrackMetadata{});
  m_artist = kUnknownArtist;
  m_album = kUnknownAlbum;
  // The disc's CD-TEXT names it until a lookup does.
  if (!m_tracks.empty()) {
    const DiscText text = ReadDiscText(m_drive, m_toc);
    m_mcn = text.mcn;
    if (!text.artist.empty()) m_artist = text.artist;
    if (!text.album.empty()) m_album = text.album;
    for (size_t i = 0; i < m_tracks.size() && i < text.titles.size(); ++i) {
      if (!text.titles[i].empty()) m_tracks[i].title = text.titles[i];
      if (text.performers[i] != text.artist) m_trackInfo[i].artist = text.performers[i];
      m_trackInfo[i].isrc = text.isrcs[i];
    }
  }
  Notify(HintArtist);
  Notify(HintAlbum);
  if (hadCover) Notify(HintCover);
}

void DiscModel::RequestCancel() { CancelRequest()->Cancel(); }

void DiscModel::ClearCancel() {
  MutexLock lock(m_cancelMutex);
  m_cancel = std::make_shared<CancelToken>();
}

bool DiscModel::IsCancelRequested() const { return CancelRequest()->IsCancelled(); }

std::shared_ptr<CancelToken> DiscModel::CancelRequest() const {
  MutexLock lock(m_cancelMutex);
  return m_cancel;
}

}  // namespace sonavel
