// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>

#include "accuraterip/AccurateRip.h"
#include "cdaccess/Pregaps.h"
#include "model/DiscModel.h"
#include "rip/Deemphasis.h"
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
  job.tags.artist = m_artist;
  job.tags.album = m_album;
  job.tags.title = job.entry.title;
  job.tags.trackNumber = row + 1;
  job.tags.trackTotal = int(m_tracks.size());
  job.target = target;
  // A lossless file keeps the disc's samples, and with them the flag.
  const bool deemphasize =
      job.entry.PreEmphasis() && m_ripOptions.deemphasis && m_ripOptions.format != AudioFormat::Flac;
  if (deemphasize) job.audio = std::make_shared<Deemphasis>();
  job.tags.preEmphasis = job.entry.PreEmphasis() && !deemphasize;
  AccurateRipDiscId id;
  if (ComputeAccurateRipDiscId(m_toc, id)) {
    job.firstAudioTrack = id.audioRows.front() == row;
    job.lastAudioTrack = id.audioRows.back() == row;
  }
  return job;
}

Status DiscModel::FindRipPregaps() {
  if (IsImageDrive() || !m_drive.IsOpen()) return Status::Ok();
  const Status found = FindPregaps(m_drive, m_toc, &m_cancel);
  for (size_t k = 0; k < m_tracks.size() && k < m_toc.tracks.size(); ++k) m_tracks[k].pregap = m_toc.tracks[k].pregap;
  return found;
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

int32_t DiscModel::ReadOffsetInUse() const { return IsImageDrive() ? 0 : m_ripOptions.readOffsetSamples; }

}  // namespace sonavel
