// SPDX-License-Identifier: GPL-3.0-or-later
// The track table as the document lists it, made from the disc's table of
// contents. Pure functions; no state of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/CdDrive.h"

namespace sonavel {

// One row of the track table. Row i of the list shows track i.
struct TrackEntry {
  uint32_t start = 0;   // first frame (logical block address)
  uint32_t length = 0;  // frames up to the next track's start or the lead-out
  std::string title;    // UTF-8
  // Why the table of contents does not give the whole track, so that no rip
  // of it can be complete: it has no frames, or the disc ends before the
  // next track starts. Empty for an ordinary track.
  std::string problem{};
  // The first frame of the pregap (INDEX 00) before `start`, when the track
  // has one; TocTrack::pregap.
  std::optional<uint32_t> pregap{};
  uint8_t control{};  // the Q control bits of the table of contents (kControl...)

  bool PreEmphasis() const { return (control & (kControlData | kControlPreEmphasis)) == kControlPreEmphasis; }
  bool CopyPermitted() const { return (control & kControlCopyPermitted) != 0; }
  bool FourChannel() const { return (control & (kControlData | kControlFourChannel)) == kControlFourChannel; }
};

// The hidden track: the audio before track 1's INDEX 01, which a rip can
// keep as track 0. Its row is kHiddenTrackRow wherever rows name tracks; it
// is no row of the track table and no track of the AccurateRip disc.
inline constexpr int32_t kHiddenTrackRow = -1;
inline constexpr const char* kHiddenTrackTitle = "Hidden Track";

inline constexpr const char* kUnknownArtist = "Unknown Artist";
inline constexpr const char* kUnknownAlbum = "Unknown Album";

// "Track No. %02d".
std::string DefaultTrackTitle(int trackNumber);

// One entry per track of the table, with the default titles, pregaps and
// control bits; an empty table
// for an empty Toc. A track whose next start (or the lead-out) is not after
// its own start is listed with length 0, and a track that would run past the
// lead-out ends there; its `problem` says why, and when warnings is given one
// line ("sonavel: track N: ...", no newline) per such case is appended to it
// for the front end to show. Prints nothing. No length wraps.
std::vector<TrackEntry> TracksFromToc(const Toc& toc, std::vector<std::string>* warnings = nullptr);

}  // namespace sonavel
