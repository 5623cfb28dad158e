// SPDX-License-Identifier: GPL-3.0-or-later
// The rip log `Sonavel.log` kept in the album folder: one entry per rip,
// appended, never rewritten. No window and no GUI toolkit. Its text is
// English in every language (nothing in it goes through Tr()): the log is a
// record that tools read and compare with other programs' logs.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "platform/CdDrive.h"
#include "platform/Status.h"
#include "rip/DiscRipper.h"
#include "rip/RipProgress.h"

namespace sonavel {

class PlannedRip;

inline constexpr const char* kRipLogName = "Sonavel.log";

// One ripped track in the log.
struct RipLogTrack {
  int number = 0;  // on the disc
  TrackRipResult result;
  AccurateRipTrackResult verdict;
  std::string replayGain{};  // what the file was tagged with; "" when off
};

// Everything one rip's entry in the log says.
struct RipLogEntry {
  std::string program = "Sonavel";
  std::string version;
  std::time_t date = 0;    // when the rip ended; written in UTC
  std::string drive;       // "vendor product", or "vendor product (image path)"
  int readOffset = 0;      // samples
  std::string readOffsetSource;  // "set by the user", ...; empty: not said
  bool readOffsetUnknown = false;  // the drive's offset is not known: the log says what to do
  std::string format;      // FormatDescription
  std::string readMode;    // "secure" or "burst"; no line when empty
  std::string cacheDefeat; // the secure read's cache defeat (CacheDefeat::note); no line when empty
  std::string accurateRip; // what the lookup before the rip found (AccurateRipPrefetch::Describe); no line when empty
  Toc toc;
  std::vector<RipLogTrack> tracks;
  std::string albumReplayGain{};  // "" when off
};

// "2026-12-16T03:51:42Z".
std::string IsoUtcDate(std::time_t time);

// "mp3 128 kbit/s", "flac level 5" or "opus 160 kbit/s".
std::string FormatDescription(const RipOptions& options);

// The entry's text: a header, the table of contents, a section per track
// (with how its audio was proven, and the CRC-32s of both reads where there
// were two) and closing summary lines (the verdicts, and the tracks of each
// kind of read), each line ending in "\n", then one blank
// line. Pure; texts from the disc or the user are written as they are, with
// control characters shown as "?".
std::string FormatRipLog(const RipLogEntry& entry);

// Whether the log in `folder` (kRipLogName) has an entry of the disc with
// this table of contents; false when there is no log or it cannot be read.
bool RipLogHasDisc(const std::string& folder, const Toc& toc);
// Whether `folder` holds files and no log entry of this disc: the files of
// another disc, or of none known. False for a missing or empty folder.
bool FolderHoldsAnotherDisc(const std::string& folder, const Toc& toc);

// The log file of a rip: kRipLogName in the folder of the first result's
// path ("" when there is no result).
std::string RipLogPath(const std::vector<TrackRipResult>& results);

// The line of an entry that names the disc: "AccurateRip id".
inline constexpr const char* kDiscIdField = "AccurateRip id";
// The log reads no more of a file than this when it looks for disc ids.
inline constexpr size_t kMaxLogBytesRead = size_t(16) << 20;

// The disc identifier an entry gives the disc of `toc`
// ("003-0001a2b3-00053c6e-1f00ba03", its AccurateRip id); "" when the table
// gives none. Pure.
std::string RipLogDiscId(const Toc& toc);

// The disc identifiers the entries of the log at `path` give, each once, in
// order; empty when there is no such regular file (a link or a FIFO is not
// followed or waited for) or no entry names its disc. Reads at most the
// first kMaxLogBytesRead bytes.
std::vector<std::string> RipLogDiscIds(const std::string& path);

// Appends text to the file at path, creating it (mode 0644 less the umask)
// when missing; the old content is never touched. Writes everything, then
// fsyncs (and the folder when the file is new). A failure ("Cannot write
// the rip log <path>: <OS text>") when any step fails; a symbolic link at
// path is refused, and so is anything that is not a regular file (a FIFO,
// a device), without waiting for a reader.
Status AppendRipLog(const std::string& path, const std::string& text);

// The log entry of `rip`: the selected drive (its image path when it is
// one), the table of contents, the format of rip.Options(), the read offset
// in use, and rip.Rows()[i] with results[i] and verdicts[i].
RipLogEntry MakeRipLogEntry(const PlannedRip& rip,
                            const std::vector<TrackRipResult>& results,
                            const std::vector<AccurateRipTrackResult>& verdicts, std::time_t date);

}  // namespace sonavel
