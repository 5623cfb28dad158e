#include <algorithm>

#include "DiscModel.h"
#include "PathComponent.h"
#include "Ripper.h"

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

TrackRipResult DiscModel::RipTrack(int track, RipProgress& receiver) {
  if (track < 0 || size_t(track) >= m_tracks.size()) return NoSuchTrack(track);
  const TrackEntry& entry = m_tracks[track];
  RipTarget target;
  RipOptions options;
  auto planned = std::find(m_ripRows.begin(), m_ripRows.end(), track);
  if (planned != m_ripRows.end()) {
    target = m_ripTargets[size_t(planned - m_ripRows.begin())];
    options = m_ripOptions;
  } else {
    target.path = TrackFilePath(m_artist, m_album, entry.title);
  }
  TrackTags tags;
  tags.artist = m_artist;
  tags.album = m_album;
  tags.title = entry.title;
  tags.trackNumber = track + 1;
  tags.trackTotal = int(m_tracks.size());
  std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(options);
  return ::RipTrack(RipSource{m_lib, m_cdHandle, m_framesPerRead}, entry, tags, target, *encoder, track, receiver,
                    m_cancel);
}

std::vector<TrackRipResult> DiscModel::RipPlannedTracks(RipProgress& receiver) {
  std::vector<TrackJob> jobs;
  for (size_t i = 0; i < m_ripRows.size(); ++i) {
    const int32_t row = m_ripRows[i];
    if (row < 0 || size_t(row) >= m_tracks.size()) continue;
    TrackJob job;
    job.trackIndex = row;
    job.entry = m_tracks[row];
    job.tags.artist = m_artist;
    job.tags.album = m_album;
    job.tags.title = m_tracks[row].title;
    job.tags.trackNumber = row + 1;
    job.tags.trackTotal = int(m_tracks.size());
    job.target = m_ripTargets[i];
    jobs.push_back(std::move(job));
  }
  return RipTracks(RipSource{m_lib, m_cdHandle, m_framesPerRead}, jobs, m_ripOptions, receiver, m_cancel);
}
