// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdaccess/Toc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace sonavel {

std::string DefaultTrackTitle(int trackNumber) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "Track No. %02d", trackNumber);
  return buf;
}

void ScanDriveLetters(char (&letters)[26]) {
  std::memset(letters, 0, sizeof letters);
  int found = 0;
  for (char c = 'a'; c <= 'z'; ++c) {
    char root[8];
    std::snprintf(root, sizeof root, "%c:\\", c);
    if (GetDriveTypeA(root) == kDriveCdRom) letters[found++] = c;
  }
}

CdOpenRequest MakeOpenRequest(const CdDriveRecord& record) {
  CdOpenRequest request{};
  request.size = sizeof(CdOpenRequest);
  request.version = 1;
  request.adapter = record.adapter;
  request.target = record.target;
  request.lun = record.lun;
  request.value5 = 0;
  request.value6 = 0;
  request.value10 = 1;
  request.value11 = 3;
  return request;
}

std::vector<TrackEntry> TracksFromToc(const CdToc& toc) {
  std::vector<TrackEntry> tracks;
  if (toc.firstTrack > toc.lastTrack) return tracks;
  // The descriptor after the last track's, or the last one in the record.
  const uint32_t leadout =
      TocAddress(toc.descriptors[std::min(toc.lastTrack - toc.firstTrack + 1, kTocDescriptors - 1)]);
  for (int t = toc.firstTrack; t <= toc.lastTrack; ++t) {
    int k = t - toc.firstTrack;
    if (k + 1 >= kTocDescriptors) break;  // descriptor k + 1 would lie past the record
    TrackEntry entry;
    entry.start = TocAddress(toc.descriptors[k]);
    uint32_t next = TocAddress(toc.descriptors[k + 1]);
    if (next > leadout) {
      if (leadout > entry.start)
        std::fprintf(stderr, "sonavel: track %d: the next start (frame %u) is past the lead-out (frame %u); cut to it\n",
                     t, unsigned(next), unsigned(leadout));
      next = leadout;
    }
    if (next > entry.start) {
      entry.length = next - entry.start;
    } else {
      entry.length = 0;
      std::fprintf(stderr,
                   "sonavel: track %d: starts at frame %u, not before the next track or the lead-out (frame %u); "
                   "listed with length 0\n",
                   t, unsigned(entry.start), unsigned(next));
    }
    entry.title = DefaultTrackTitle(t);
    tracks.push_back(std::move(entry));
  }
  return tracks;
}

}  // namespace sonavel
