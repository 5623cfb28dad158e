// SPDX-License-Identifier: GPL-3.0-or-later
// What a finished rip proves against the AccurateRip database: the verdict on
// each ripped track, and the checksums as the command line and the log show
// them. No window and no GUI toolkit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "platform/CdDrive.h"
#include "rip/RipProgress.h"

namespace sonavel {

// Looks the disc of `toc` up once and gives the verdict on each ripped row:
// results[i] is the rip of rows[i] (row indexes of the track table, as
// TracksFromToc numbers them). A track that was not read whole (cancelled,
// with unread blocks, or !checksums.complete) and a data track are
// "not checked: <why>" whatever the database says; a failed lookup or a
// table no disc identifier can be made of gives "not checked: <reason>" for
// every track. No request is made when no track can be checked. Blocks the
// calling thread for at most limits.deadlineMs; limits.cancel stops it.
std::vector<AccurateRipTrackResult> VerifyRippedTracks(const Toc& toc, const std::vector<int32_t>& rows,
                                                       const std::vector<TrackRipResult>& results,
                                                       const AccurateRipServer& server,
                                                       const AccurateRipLookupLimits& limits);

// Why a track cannot be checked, or empty when its checksums are whole:
// "cancelled at 1:23", "unreadable at 0:41, 2:07" or "the track was not read whole".
std::string UncheckedReason(const TrackRipResult& result);

// The eight upper-case hexadecimal digits of a checksum, e.g. "0A1B2C3D".
std::string ChecksumHex(uint32_t value);

// One track's fields as the command line prints them; the checksums are
// empty when the track was not read whole (they would describe part of it).
struct TrackVerdictFields {
  int number = 0;
  std::string crc32;          // "0A1B2C3D" or ""
  std::string accurateRipV1;  // idem
  std::string accurateRipV2;  // idem
  std::string verdict;        // AccurateRipTrackResult::Text()
};
TrackVerdictFields VerdictFields(int number, const TrackRipResult& result, const AccurateRipTrackResult& verdict);

}  // namespace sonavel
