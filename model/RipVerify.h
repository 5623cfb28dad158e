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

// The disc's entry in the database, looked up once before the rip reads a
// sector and used both to prove tracks after their first read and to give
// the verdicts after the rip.
struct AccurateRipPrefetch {
  bool haveDisc = false;  // the table of contents gives a disc identifier
  AccurateRipDiscId disc;
  bool asked = false;  // a request was made
  AccurateRipLookup lookup;
  // For the log: "found (N blocks)", "not in the database", "the server could
  // not be reached: <reason>", "not looked up: <why>".
  std::string Describe() const;
};

// Looks the disc of `toc` up when any of `rows` is an audio track of it;
// otherwise makes no request. Blocks for at most limits.deadlineMs.
AccurateRipPrefetch FetchAccurateRip(const Toc& toc, const std::vector<int32_t>& rows,
                                     const AccurateRipServer& server, const AccurateRipLookupLimits& limits);

// The confidence with which the entry proves row `row`'s audio of checksums
// `sums` (either version, any block), or -1.
int AccurateRipConfidence(const AccurateRipPrefetch& prefetch, int row, const TrackChecksums& sums);

// VerifyRippedTracks with the entry fetched before the rip: no request.
std::vector<AccurateRipTrackResult> VerifyRippedTracks(const AccurateRipPrefetch& prefetch,
                                                       const std::vector<int32_t>& rows,
                                                       const std::vector<TrackRipResult>& results);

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
