// SPDX-License-Identifier: GPL-3.0-or-later
// The MusicBrainz disc ID of an audio CD's table of contents, computed by
// libdiscid from plain numbers, and the `toc=` text that lets the web
// service match a disc by its track lengths when the ID is unknown to it.
// Pure computation: any thread, no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace sonavel {

// Frames of the gap between the audio session and the data session of an
// enhanced CD: the audio session's lead-out lies this far before the data
// track's start.
inline constexpr int32_t kSessionGapFrames = 11400;

// The audio part of a table of contents, in logical block addresses (the
// first track of an ordinary disc starts at 0).
struct DiscLayout {
  int firstTrack = 1;               // number of the first audio track
  std::vector<int32_t> trackStarts;  // start of each audio track, in order
  int32_t leadOut = 0;              // the disc's lead-out
  // Start of a data track that follows the audio (enhanced CD). When set,
  // the audio ends kSessionGapFrames before it and leadOut is not used.
  std::optional<int32_t> dataTrackStart;
};

struct MusicBrainzDiscId {
  std::string id;   // 28 characters, e.g. "49HHV7Eb8UKF3aQiNmu1GR8vKTY-"
  std::string toc;  // "first+last+leadout+offset1+...", offsets as LBA + 150
};

// The disc ID and toc text of `layout`. kInvalidArgument, naming the fault,
// when there are no tracks or more than 99, the numbers leave 1..99, the
// starts do not rise, or the lead-out is not after the last start.
StatusOr<MusicBrainzDiscId> ComputeMusicBrainzDiscId(const DiscLayout& layout);

}  // namespace sonavel
