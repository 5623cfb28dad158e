// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdaccess/Toc.h"

#include <cstdio>

namespace sonavel {

std::string DefaultTrackTitle(int trackNumber) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Track No. %02d", trackNumber);
  return buf;
}

std::vector<TrackEntry> TracksFromToc(const Toc& toc, std::vector<std::string>* warnings) {
  auto warn = [warnings](const std::string& line) {
    if (warnings) warnings->push_back(line);
  };
  std::vector<TrackEntry> tracks;
  for (size_t k = 0; k < toc.tracks.size(); ++k) {
    const int t = toc.tracks[k].number;
    TrackEntry entry;
    entry.start = toc.tracks[k].start;
    entry.pregap = toc.tracks[k].pregap;
    entry.control = toc.tracks[k].control;
    uint32_t next = toc.NextStart(k);
    if (next > toc.leadOut) {
      if (toc.leadOut > entry.start) {
        warn("sonavel: track " + std::to_string(t) + ": the next start (frame " + std::to_string(next) +
             ") is past the lead-out (frame " + std::to_string(toc.leadOut) + "); cut to it");
        entry.problem = "the disc ends at frame " + std::to_string(toc.leadOut) + ", before the track's end (frame " +
                        std::to_string(next) + ")";
      }
      next = toc.leadOut;
    }
    if (entry.start >= toc.leadOut)
      entry.problem = "the disc ends at frame " + std::to_string(toc.leadOut) + ", before the track starts (frame " +
                      std::to_string(entry.start) + ")";
    if (next > entry.start) {
      entry.length = next - entry.start;
    } else {
      entry.length = 0;
      warn("sonavel: track " + std::to_string(t) + ": starts at frame " + std::to_string(entry.start) +
           ", not before the next track or the lead-out (frame " + std::to_string(next) + "); listed with length 0");
      if (entry.problem.empty())
        entry.problem = "the track has no frames: it starts at frame " + std::to_string(entry.start) +
                        ", not before the next track (frame " + std::to_string(next) + ")";
    }
    entry.title = DefaultTrackTitle(t);
    tracks.push_back(std::move(entry));
  }
  return tracks;
}

}  // namespace sonavel
