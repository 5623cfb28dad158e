// SPDX-License-Identifier: GPL-3.0-or-later
// The drive's read offset: which one a rip uses and where it came from, and
// the search for it on a disc the AccurateRip database knows (the use case
// behind `sonavel-cli offset find` and Preferences' Detect). No window.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "accuraterip/DriveOffsets.h"
#include "accuraterip/OffsetSearch.h"
#include "platform/CdDrive.h"
#include "platform/Settings.h"
#include "platform/Status.h"

namespace sonavel {

// "+667 2026-12-16": a signed offset, one space and a day; or empty.
constexpr bool IsFoundOffsetText(std::string_view text) {
  if (text.empty()) return true;
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits || i > digits + 5 || text.size() != i + 11 || text[i] != ' ') return false;
  const std::string_view day = text.substr(i + 1);
  for (size_t k = 0; k < day.size(); ++k)
    if ((k == 4 || k == 7) ? day[k] != '-' : (day[k] < '0' || day[k] > '9')) return false;
  return true;
}

namespace setting {

// The offset found from a disc and saved as the user's setting, with the
// day: "+667 2026-12-16". It names the source of setting::kReadOffset while
// the two agree; a hand-made change of the offset makes it stale.
inline constexpr SettingKey kReadOffsetFound{
    .name = "rip/read_offset_found",
    .variable = "SONAVEL_READ_OFFSET_FOUND",
    .fallback = "",
    .option = "--read-offset-found",
    .valueName = "OFFSET DATE",
    .help = "the read offset found from a disc and the day it was found",
    .expected = "an offset and a date, like +667 2026-12-16",
    .check = IsFoundOffsetText,
    .group = SettingGroup::kKept,
};

}  // namespace setting

// What a rip without an offset it can trust tells the user: in the rip log
// (English) and, in the user's language, UnknownReadOffsetNotice().
inline constexpr const char* kUnknownReadOffsetNotice =
    "The read offset of this drive is unknown, so AccurateRip cannot confirm its tracks; run "
    "`sonavel-cli offset find`, or Preferences \u203a Detect";
std::string UnknownReadOffsetNotice();
// "Preferences \u203a Detect", the command that finds the offset, in the user's language.
std::string DetectCommandText();

// The read offset a rip uses.
struct ReadOffsetChoice {
  enum class Source { kUser, kFound, kDriveList, kUnknown, kImage };
  int32_t samples = 0;
  Source source = Source::kUnknown;
  std::string detail;  // kDriveList: the list's name of the drive; kFound: the day
  // Why the drive list's offset for the drive was not used; "" when it was
  // or there was none.
  std::string warning;
  // For the log: "+6 (AccurateRip drive list: PLEXTOR - DVDR PX-716A)",
  // "+667 (set by the user)", "+667 (found from a disc on 2026-12-16)",
  // "0 (disc image)", "0 (unknown)".
  std::string Text() const;
  bool Known() const { return source != Source::kUnknown; }
  bool operator==(const ReadOffsetChoice&) const = default;
};

// The offset no real drive goes beyond, in samples: a listed offset past it
// is a bad entry of the list.
inline constexpr int32_t kMaxListedReadOffset = 5880;

// The choice, by precedence: the user's setting::kReadOffset when set (a
// saved found offset names its day); else the listed offset of the drive
// (null: none) when within kMaxListedReadOffset, otherwise refused with a
// warning; else 0, unknown. A disc image reads with 0 whatever is
// stored or listed, unless the command line sets the offset. Pure.
ReadOffsetChoice ChooseReadOffset(const Settings& settings, bool image, const DriveOffsetEntry* listed);

// ChooseReadOffset for the drive open in `drive`: the drive list
// (LoadDriveOffsets with the cache at cachePath, within `limits`) is asked
// only when the user set no offset and the drive says what it is. Blocks
// for the list; any thread, with settings no other thread uses. `warning`
// gets why the list could not be had, when it was asked for.
ReadOffsetChoice ChooseDriveReadOffset(const Settings& settings, const CdDrive& drive, bool image,
                                       const AccurateRipLookupLimits& limits, const std::string& cachePath,
                                       std::time_t now, std::string* warning = nullptr);

// Stores a found offset as the user's setting with the day of `date`
// (UTC): setting::kReadOffset and setting::kReadOffsetFound. False when the
// offset is outside what a rip accepts.
bool SaveFoundReadOffset(Settings& settings, int32_t offset, std::time_t date);

// Told how far the search's reading is; on the searching thread.
class OffsetFindProgress {
 public:
  virtual ~OffsetFindProgress() = default;
  virtual void Reading(uint64_t framesDone, uint64_t framesTotal) = 0;
};

struct OffsetFindOutcome {
  enum class Kind { kFound, kNoMatch, kNotInDatabase, kFailed, kCancelled };
  Kind kind = Kind::kFailed;
  ReadOffsetFinding finding;     // kFound and kNoMatch
  std::vector<int> trackNumbers; // the disc's number of each audio track, by position
  std::string reason;            // all but kFound: why, a sentence without a full stop
  uint64_t sectorsRead = 0;      // frames taken from the drive
};

// The disc's numbers of the tracks that agree on the offset found, "1, 2,
// 5"; with `confidence`, "1 (confidence 5), 2 (confidence 3)". Both front
// ends say so after a search.
std::string AgreeingTracks(const OffsetFindOutcome& outcome, bool confidence);

// Finds the read offset of `drive` from the disc in it (`toc`, as read):
// looks the disc up (LookUpAccurateRip within `limits`; its cancel stops
// the reading too), then reads every audio track once with
// kOffsetSearchRange samples more on each side (silence beyond the disc;
// each frame read once, in ascending order) and runs ReadOffsetSearch.
// Blocks; any one thread.
OffsetFindOutcome FindReadOffset(const CdDrive& drive, const Toc& toc, const AccurateRipServer& server,
                                 const AccurateRipLookupLimits& limits, OffsetFindProgress* progress = nullptr);

}  // namespace sonavel
