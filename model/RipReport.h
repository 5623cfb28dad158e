// SPDX-License-Identifier: GPL-3.0-or-later
// What a finished rip proves: the AccurateRip verdict on each ripped track,
// the short summary the window shows, and the rip log `Sonavel.log` kept in
// the album folder. No window and no GUI toolkit; the window program and the
// command line both call these after RipPlannedTracks returns.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "platform/CdDrive.h"
#include "rip/DiscRipper.h"
#include "rip/RipProgress.h"

namespace sonavel {

class CancelToken;
class DiscModel;
class Settings;

inline constexpr const char* kRipLogName = "Sonavel.log";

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

// "12 of 12 tracks accurate", or with the others by verdict, e.g.
// "10 of 12 tracks accurate; not accurate: 3, 7; not checked (cancelled at 0:41): 12".
// Runs of three or more numbers are written "4-9". numbers[i] is the track
// number of verdicts[i].
std::string AccurateRipSummary(const std::vector<int>& numbers, const std::vector<AccurateRipTrackResult>& verdicts);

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

// One ripped track in the log.
struct RipLogTrack {
  int number = 0;  // on the disc
  TrackRipResult result;
  AccurateRipTrackResult verdict;
};

// Everything one rip's entry in the log says.
struct RipLogEntry {
  std::string program = "Sonavel";
  std::string version;
  std::time_t date = 0;    // when the rip ended; written in UTC
  std::string drive;       // "vendor product", or "vendor product (image path)"
  int readOffset = 0;      // samples
  std::string format;      // FormatDescription
  Toc toc;
  std::vector<RipLogTrack> tracks;
};

// "2026-12-16T03:51:42Z".
std::string IsoUtcDate(std::time_t time);

// "mp3 128 kbit/s", "flac level 5" or "opus 160 kbit/s".
std::string FormatDescription(const RipOptions& options);

// The entry's text: a header, the table of contents, a section per track
// and a closing summary line, each line ending in "\n", then one blank
// line. Pure; texts from the disc or the user are written as they are, with
// control characters shown as "?".
std::string FormatRipLog(const RipLogEntry& entry);

// The log file of a rip: kRipLogName in the folder of the first result's
// path ("" when there is no result).
std::string RipLogPath(const std::vector<TrackRipResult>& results);

// Appends text to the file at path, creating it (mode 0644 less the umask)
// when missing; the old content is never touched. Writes everything, then
// fsyncs (and the folder when the file is new). False with error
// ("Cannot write the rip log <path>: <OS text>") when
// any step fails; a symbolic link at path is refused.
bool AppendRipLog(const std::string& path, const std::string& text, std::string& error);

// The log entry of a rip of the model's disc: the selected drive (its image
// path when it is one), the table of contents, the format of
// model.GetRipOptions(), and rows[i] with results[i] and verdicts[i].
RipLogEntry MakeRipLogEntry(const DiscModel& model, int readOffset, const std::vector<int32_t>& rows,
                            const std::vector<TrackRipResult>& results,
                            const std::vector<AccurateRipTrackResult>& verdicts, std::time_t date);

// The text the window shows at the end of a rip: the summary, then on a
// second line "Rip log: <path>", or the log's write error when there is one.
std::string RipSummaryText(const std::vector<int>& numbers, const std::vector<AccurateRipTrackResult>& verdicts,
                           const std::string& logPath, const std::string& logError);

// Everything a finished rip reports, from ReportRip.
struct RipReport {
  std::vector<int> numbers;                      // track numbers of the ripped rows
  std::vector<AccurateRipTrackResult> verdicts;  // one per ripped row
  std::string logPath;                           // "" when there was no result
  std::string logError;                          // empty when the log was written
  std::string summary;                           // RipSummaryText
};

// After RipPlannedTracks: verifies rows against the database of the settings
// (server setting::kAccurateRipServer, deadline setting::kCddbDeadlineMs,
// cancel may be null), appends the entry to the log in the album folder and
// makes the summary. Blocks for the lookup: call it off the user interface
// thread, with a copy of the settings or none in use elsewhere.
RipReport ReportRip(const DiscModel& model, const Settings& settings, int readOffset, const std::vector<int32_t>& rows,
                    const std::vector<TrackRipResult>& results, const CancelToken* cancel, std::time_t date);

}  // namespace sonavel
