// SPDX-License-Identifier: GPL-3.0-or-later
// Disc identification: track positions from a table of contents and the
// CDDB disc identifier computed from them. No network, no drive.
#include "cddb/CDDB.h"
#include "platform/CdDrive.h"

namespace sonavel {

namespace {

// A position reaches at most 255 minutes, as CD-audio devices count them.
constexpr uint32_t kMaxMinutes = 0xFF;

bool PositionOf(uint32_t lba, CCDDBTrackPosition& position) {
  const uint64_t absolute = uint64_t(lba) + kLeadInFrames;
  if (absolute / kFramesPerMinute > kMaxMinutes) return false;
  const Msf msf = FramesToMsf(uint32_t(absolute));
  position.m_nMinute = int32_t(msf.minute);
  position.m_nSecond = int32_t(msf.second);
  position.m_nFrame = int32_t(msf.frame);
  return true;
}

}  // namespace

bool CCDDB::GetTrackPositions(const Toc& toc, CCDDBTrackPositions& positions) {
  positions.clear();
  if (toc.Empty()) return false;
  // Only decides whether the disc is usable; data tracks keep their positions.
  bool audio = false;
  for (const TocTrack& track : toc.tracks) audio = audio || !track.IsData();
  if (!audio) return false;
  // The last track must end after it starts: its end is the lead-out.
  if (toc.leadOut <= toc.tracks.back().start) return false;

  CCDDBTrackPositions filled(toc.tracks.size() + 1);
  for (size_t k = 0; k < toc.tracks.size(); ++k)
    if (!PositionOf(toc.tracks[k].start, filled[k])) return false;
  if (!PositionOf(toc.leadOut, filled.back())) return false;
  positions = std::move(filled);
  return true;
}

bool CCDDB::ComputeDiscId(const Toc& toc, uint32_t& discId) {
  CCDDBTrackPositions positions;
  if (!GetTrackPositions(toc, positions)) return false;
  discId = ComputeDiscIdFromPositions(positions);
  return true;
}

uint32_t CCDDB::ComputeDiscIdFromPositions(const CCDDBTrackPositions& positions) {
  if (positions.empty()) return 0;
  const uint32_t tracks = uint32_t(positions.size() - 1);
  uint32_t digitSum = 0;
  for (uint32_t i = 0; i < tracks; ++i) {
    for (int32_t s = positions[i].WholeSeconds(); s > 0; s /= 10) digitSum += uint32_t(s % 10);
  }
  uint32_t playing = uint32_t(positions[tracks].WholeSeconds() - positions[0].WholeSeconds());
  return ((digitSum % 255) << 24) | (playing << 8) | tracks;
}

}  // namespace sonavel
