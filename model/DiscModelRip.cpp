// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>

#include "accuraterip/AccurateRip.h"
#include "model/DiscModel.h"
#include "rip/Ripper.h"

namespace sonavel {

namespace {

TrackRipResult NoSuchTrack(int track) {
  TrackRipResult result;
  result.fileWritten = false;
  result.error = "no track " + std::to_string(track + 1) + " on this disc";
  return result;
}

}  // namespace

std::vector<RipTarget> DiscModel::PlanRipTargets(const std::vector<int32_t>& rows, AudioFormat format) const {
  std::vector<std::string> titles;
  for (int32_t row : rows)
    titles.push_back(row >= 0 && size_t(row) < m_tracks.size() ? m_tracks[row].title : std::string());
  return PlanRip(m_artist, m_album, titles, FormatExtension(format));
}

void DiscModel::SetRipPlan(const std::vector<int32_t>& rows, std::vector<RipTarget> targets,
                           const RipOptions& options) {
  m_ripRows = rows;
  m_ripTargets = std::move(targets);
  m_ripTargets.resize(m_ripRows.size());
  m_ripOptions = options;
}

bool DiscModel::IsImageDrive() const {
  const std::vector<DriveEntry>& drives = m_drives.Entries();
  return m_driveIndex >= 0 && size_t(m_driveIndex) < drives.size() && drives[size_t(m_driveIndex)].isImage;
}

RipSource DiscModel::MakeRipSource() const {
  RipSource source{m_drive, m_framesPerRead};
  AccurateRipDiscId id;
  if (ComputeAccurateRipDiscId(m_toc, id)) {
    source.leadOut = id.leadOut;
  } else if (!m_tracks.empty()) {
    source.leadOut = 0;
    for (const TrackEntry& t : m_tracks) source.leadOut = std::max(source.leadOut, t.start + t.length);
  }
  source.readOffsetSamples = ReadOffsetInUse();
  return source;
}

TrackJob DiscModel::MakeTrackJob(int row, const RipTarget& target) const {
  TrackJob job;
  job.trackIndex = row;
  job.entry = m_tracks[size_t(row)];
  const TrackMetadata& track = GetTrackInfo(row);
  job.tags.artist = track.artist.empty() ? m_artist : track.artist;
  job.tags.album = m_album;
  job.tags.title = job.entry.title;
  job.tags.trackNumber = row + 1;
  job.tags.trackTotal = int(m_tracks.size());
  job.tags.date = m_info.date;
  job.tags.genre = m_info.genre;
  job.tags.albumArtist = m_artist;
  job.tags.discNumber = m_info.discNumber;
  job.tags.discTotal = m_info.discNumber > 0 ? m_info.discTotal : 0;
  job.tags.isrc = track.isrc;
  job.tags.label = m_info.label;
  job.tags.catalogNumber = m_info.catalogNumber;
  // The disc's catalogue number is its EAN/UPC: the barcode, when the
  // lookup gave none.
  job.tags.barcode = m_info.barcode.empty() ? m_mcn : m_info.barcode;
  job.tags.musicBrainzAlbumId = m_info.releaseId;
  job.tags.musicBrainzReleaseGroupId = m_info.releaseGroupId;
  job.tags.musicBrainzReleaseTrackId = track.releaseTrackId;
  job.tags.musicBrainzRecordingId = track.recordingId;
  job.tags.musicBrainzArtistIds = track.artistIds;
  job.tags.musicBrainzAlbumArtistIds = m_info.albumArtistIds;
  job.tags.frontCover = m_cover;
  job.tags.id3Numbers = true;
  job.target = target;
  AccurateRipDiscId id;
  if (ComputeAccurateRipDiscId(m_toc, id)) {
    job.firstAudioTrack = id.audioRows.front() == row;
    job.lastAudioTrack = id.audioRows.back() == row;
  }
  return job;
}

std::vector<TrackRipResult> DiscModel::RipPlannedTracks(RipProgress& receiver) {
  std::vector<TrackJob> jobs;
  for (size_t i = 0; i < m_ripRows.size(); ++i) {
    const int32_t row = m_ripRows[i];
    if (row >= 0 && size_t(row) < m_tracks.size()) jobs.push_back(MakeTrackJob(row, m_ripTargets[i]));
  }
  std::vector<TrackRipResult> ripped = RipTracks(MakeRipSource(), jobs, m_ripOptions, receiver, m_cancel);
  // A row the table does not have keeps its place with its reason.
  std::vector<TrackRipResult> results;
  auto next = ripped.begin();
  for (int32_t row : m_ripRows)
    results.push_back(row >= 0 && size_t(row) < m_tracks.size() ? std::move(*next++) : NoSuchTrack(row));
  return results;
}

int32_t DiscModel::ReadOffsetInUse() const {
  if (m_offsetChoice) return m_offsetChoice->samples;
  return IsImageDrive() ? 0 : m_ripOptions.readOffsetSamples;
}

ReadOffsetChoice DiscModel::GetReadOffsetChoice() const {
  if (m_offsetChoice) return *m_offsetChoice;
  ReadOffsetChoice choice;
  choice.samples = ReadOffsetInUse();
  choice.source = IsImageDrive() ? ReadOffsetChoice::Source::kImage : ReadOffsetChoice::Source::kUser;
  return choice;
}

}  // namespace sonavel
