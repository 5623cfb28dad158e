// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/DriveDisc.h"

#include <algorithm>
#include <atomic>

#include "cdaccess/Pregaps.h"
#include "platform/Translate.h"
#include "platform/Frames.h"

namespace sonavel {

namespace {
// Unique over every disc model of the process, so that findings never meet
// a read they are not of.
std::atomic<uint64_t> g_reads{0};
}  // namespace

DriveDisc::DriveDisc() : m_cd(CurrentCdSystem()), m_drive(std::make_shared<CdDrive>()) {
  m_drives = m_cd->Drives();
  // At most kDriveLetters letters are copied. Drives past the 26th stay in m_drives without a
  // letter, and unused slots stay zero.
  for (size_t i = 0; i < m_drives.Size() && i < sizeof m_driveLetters; ++i)
    m_driveLetters[i] = m_drives.Entries()[i].letter;
}

char DriveDisc::GetDriveLetter() const {
  // The index is checked against the letter array, not the drive table, so a drive beyond the 26th
  // gives 0.
  if (m_driveIndex < 0 || m_driveIndex >= int(sizeof m_driveLetters)) return 0;
  return m_driveLetters[m_driveIndex];
}

bool DriveDisc::IsImageDrive() const {
  const std::vector<DriveEntry>& drives = m_drives.Entries();
  // The range check makes -1 (before the first Select) or an index past the table read as not an
  // image.
  return m_driveIndex >= 0 && size_t(m_driveIndex) < drives.size() && drives[size_t(m_driveIndex)].isImage;
}

DiscText DriveDisc::Reopen() {
  m_lastOffset.reset();  // chosen for the drive and disc of the last rip
  // A copy held by a rip keeps its own handle until the rip lets it go.
  if (m_drive.use_count() == 1) m_drive->Close();
  m_drive = std::make_shared<CdDrive>();
  if (m_driveIndex >= 0) {
    // A drive that cannot be opened leaves none open; the table of contents
    // read next is then empty.
    StatusOr<CdDrive> drive = m_cd->Open(size_t(m_driveIndex));
    // When the open fails, m_drive stays the fresh unopened CdDrive.
    if (drive.ok()) *m_drive = std::move(*drive);
  }
  return ReadToc();
}

DiscText DriveDisc::ReadToc() {
  // The number is taken before anything else, so even a failed read gets a new one and the
  // previous read's findings no longer Apply.
  m_readNumber = ++g_reads;
  m_toc = Toc{};
  m_tracks.clear();
  m_tocWarnings.clear();
  m_mcn.clear();
  m_isrcs.clear();
  if (StatusOr<Toc> toc = m_drive->ReadToc(); toc.ok()) {
    m_toc = std::move(*toc);
    m_tracks = TracksFromToc(m_toc, &m_tocWarnings);
  }
  // This is sized to m_tracks even after a failed read, keeping m_isrcs beside m_tracks.
  m_isrcs.assign(m_tracks.size(), "");
  // With no tracks, CD-TEXT is not read and empty texts come back.
  if (m_tracks.empty()) return {};
  DiscText text = ReadDiscText(*m_drive, m_toc);
  m_mcn = text.mcn;
  for (size_t i = 0; i < m_isrcs.size() && i < text.isrcs.size(); ++i) m_isrcs[i] = text.isrcs[i];
  return text;
}

bool DriveDisc::HasHiddenTrack() const {
  return !m_tracks.empty() && m_tracks.front().start > 0 && !(m_tracks.front().control & kControlData);
}

bool DriveDisc::HiddenTrackHasAudio() const {
  if (!HasHiddenTrack()) return false;
  // Frames from 0 up to track 1's start form the hidden track, read in blocks of 75 frames. For
  // example, a start of 200 reads 75, 75, then 50 frames.
  const uint32_t end = m_tracks.front().start;
  constexpr uint32_t kFrames = 75;
  std::vector<uint8_t> block(size_t(kFrames) * kBytesPerFrame);
  for (uint32_t lba = 0; lba < end; lba += kFrames) {
    const uint32_t count = std::min(kFrames, end - lba);
    StatusOr<uint32_t> read = m_drive->ReadFrames(lba, count, block.data());
    // A failed or empty read counts as audio, so the rip goes on to report the failure.
    if (!read.ok() || *read == 0) return true;
    const auto filled = block.begin() + std::ptrdiff_t(size_t(*read) * kBytesPerFrame);
    if (std::any_of(block.begin(), filled, [](uint8_t b) { return b != 0; })) return true;
    // After a short read, the unread frames were never checked, so they are treated as audio.
    if (*read < count) return true;
  }
  return false;
}

std::vector<int32_t> DriveDisc::ImageRows() const {
  std::vector<int32_t> rows;
  if (HasHiddenTrack()) rows.push_back(kHiddenTrackRow);
  for (size_t row = 0; row < m_tracks.size(); ++row)
    if (!(m_tracks[row].control & kControlData)) rows.push_back(int32_t(row));
  return rows;
}

std::string DriveDisc::ImageProblem() const {
  size_t audio = 0;
  uint32_t end = 0;  // where the audio so far ends
  for (size_t row = 0; row < m_tracks.size(); ++row) {
    const TrackEntry& t = m_tracks[row];
    if (t.control & kControlData) continue;
    // The first audio track must be row 0, and each later one must start where the previous ended.
    // For example, a first track at 150 with length 15000 needs the next audio at 15150. Skipped
    // data rows show up as a gap.
    if (audio > 0 ? t.start != end : row != 0)
      return Tr("the disc's audio is not in one piece (a data track lies before or between its audio tracks)");
    ++audio;
    end = t.start + t.length;
  }
  if (audio == 0) return Tr("the disc has no audio tracks");
  return "";
}

const std::string& DriveDisc::Isrc(int32_t row) const {
  static const std::string kNone;
  if (row < 0 || size_t(row) >= m_isrcs.size()) return kNone;
  return m_isrcs[size_t(row)];
}

void DriveDisc::ReadDriveCodes(const std::vector<int32_t>& rows, const CancelToken& cancel) {
  if (IsImageDrive() || !m_drive->IsOpen()) return;
  if (m_mcn.empty()) {
    m_mcn = m_drive->ReadCatalog();
    // A catalogue number that fails IsCatalogNumber is discarded, so an empty value still means
    // unknown.
    if (!IsCatalogNumber(m_mcn)) m_mcn.clear();
  }
  for (int32_t row : rows) {
    if (row < 0 || size_t(row) >= m_isrcs.size() || size_t(row) >= m_toc.tracks.size()) continue;
    // Rows with a known ISRC and data tracks are skipped. Cancel is checked per row, skipping
    // every row after it.
    if (!m_isrcs[size_t(row)].empty() || cancel.IsCancelled() || m_toc.tracks[size_t(row)].IsData()) continue;
    // The drive is asked by the table's track number, not by the row index.
    std::string isrc = m_drive->ReadIsrc(m_toc.tracks[size_t(row)].number);
    if (!IsIsrc(isrc)) isrc.clear();
    m_isrcs[size_t(row)] = isrc;
  }
}

Status DriveDisc::FindRipPregaps(const CancelToken& cancel) {
  if (IsImageDrive() || !m_drive->IsOpen()) return Status::Ok();
  const Status found = FindPregaps(*m_drive, m_toc, &cancel);
  // Pregaps are copied from m_toc whether or not FindPregaps succeeded.
  for (size_t k = 0; k < m_tracks.size() && k < m_toc.tracks.size(); ++k) m_tracks[k].pregap = m_toc.tracks[k].pregap;
  return found;
}

DriveFindings DriveDisc::Findings() const {
  DriveFindings out;
  out.read = m_readNumber;
  for (const TrackEntry& t : m_tracks) out.pregaps.push_back(t.pregap);
  out.catalog = m_mcn;
  out.isrcs = m_isrcs;
  out.readOffset = m_lastOffset;
  return out;
}

bool DriveDisc::Apply(const DriveFindings& findings) {
  // Findings from another ReadNumber describe a different table, and applying them could put
  // values on the wrong rows.
  if (findings.read != m_readNumber) return false;
  for (size_t k = 0; k < m_tracks.size() && k < findings.pregaps.size(); ++k) {
    // Findings only fill gaps: a pregap already known here wins, and an empty finding changes
    // nothing.
    if (m_tracks[k].pregap || !findings.pregaps[k]) continue;
    m_tracks[k].pregap = findings.pregaps[k];
    if (k < m_toc.tracks.size()) m_toc.tracks[k].pregap = findings.pregaps[k];
  }
  if (m_mcn.empty()) m_mcn = findings.catalog;
  for (size_t k = 0; k < m_isrcs.size() && k < findings.isrcs.size(); ++k)
    if (m_isrcs[k].empty()) m_isrcs[k] = findings.isrcs[k];
  // The offset is taken only when the rip had one, so an empty finding keeps this model's offset.
  if (findings.readOffset) m_lastOffset = findings.readOffset;
  return true;
}

}  // namespace sonavel
