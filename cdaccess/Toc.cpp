// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdaccess/Toc.h"

#include <cstdio>

namespace sonavel {

std::string DefaultTrackTitle(int trackNumber) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Track No. %02d", trackNumber);
  return buf;
}

std::vector<TrackEntry> TracksFromToc(const Toc& toc) {
  std::vector<TrackEntry> tracks;
  for (size_t k = 0; k < toc.tracks.size(); ++k) {
    const int t = toc.tracks[k].number;
    TrackEntry entry;
    entry.start = toc.tracks[k].start;
    uint32_t next = toc.NextStart(k);
    if (next > toc.leadOut) {
      if (toc.leadOut > entry.start) {
        std::fprintf(stderr, "sonavel: track %d: the next start (frame %u) is past the lead-out (frame %u); cut to it\n",
                     t, unsigned(next), unsigned(toc.leadOut));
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
      std::fprintf(stderr,
                   "sonavel: track %d: starts at frame %u, not before the next track or the lead-out (frame %u); "
                   "listed with length 0\n",
                   t, unsigned(entry.start), unsigned(next));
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
