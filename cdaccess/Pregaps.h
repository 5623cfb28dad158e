// SPDX-License-Identifier: GPL-3.0-or-later
// The pregaps (INDEX 00) a drive's table of contents leaves out, found in
// the Q sub-channel near each track's start. No window; the rip calls it,
// never the start-up, since every search costs the drive a few seeks.
#pragma once

#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "platform/Status.h"

namespace sonavel {

// Q reads FindPregaps may make for one track, at most: two for each
// doubling of the gap and a few over frames that carry no position.
inline constexpr int kMaxPregapReadsPerTrack = 48;

// Fills in TocTrack::pregap for every audio track of `toc` that has none:
// - the first track, when it starts after frame 0, has its pregap from frame
//   0, without a read (the frames before it are its INDEX 00 by definition);
// - any other track: its frame start - 1 is read; when that frame's Q names
//   the track itself, the pregap's first frame is found by stepping back in
//   doubling steps and then bisecting, never before the previous track's
//   start. Frames whose Q gives no position (ADR 2 or 3) are passed over by
//   reading the next frames instead.
// Runs on the caller's thread (the rip's) and reads `drive`, which no other
// thread may read meanwhile. A failed read leaves that track without a
// pregap and the search goes on; the first failure is returned. kNotFound
// at once for a source without a sub-channel (a disc image, whose pregaps
// come with its table of contents); kCancelled when `cancel` (may be null)
// is set, checked before each track. The tracks searched before keep what
// was found.
Status FindPregaps(const CdDrive& drive, Toc& toc, const CancelToken* cancel = nullptr);

}  // namespace sonavel
