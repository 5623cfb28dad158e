// SPDX-License-Identifier: GPL-3.0-or-later
// Drive discovery and the table of contents as the document uses them.
// Pure functions over the extraction library's records; no state of their own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CdExtract.h"

namespace sonavel {

// One row of the track table. Row i of the list shows track i.
struct TrackEntry {
  uint32_t start = 0;   // first frame (logical block address)
  uint32_t length = 0;  // frames up to the next track's start or the lead-out
  std::string title;    // UTF-8
};

inline constexpr const char* kUnknownArtist = "Unknown Artist";
inline constexpr const char* kUnknownAlbum = "Unknown Album";

// "Track No. %02d".
std::string DefaultTrackTitle(int trackNumber);

// Scans 'a' to 'z' with the drive-type query and stores the CD-ROM letters in
// order; the positions after the last letter found hold zero.
void ScanDriveLetters(char (&letters)[26]);

// The open request for a drive record: size 12, version 1, the record's
// address, then 0, 0, 1 and 3.
CdOpenRequest MakeOpenRequest(const CdDriveRecord& record);

// One entry per track from the first to the last track number, with the
// default titles. An empty table when first > last. Never reads a descriptor
// past the record: a TOC that would need more lists the tracks that fit.
// A track whose next start (or the lead-out) is not after its own start is
// listed with length 0, and a track that would run past the lead-out ends
// there; one line on stderr names each such track. No length wraps.
std::vector<TrackEntry> TracksFromToc(const CdToc& toc);

}  // namespace sonavel
