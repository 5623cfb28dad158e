// SPDX-License-Identifier: GPL-3.0-or-later
// The short account of a finished rip that both front ends show: how many
// tracks are accurate, which are not and why. Pure text, no I/O.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accuraterip/AccurateRip.h"

namespace sonavel {

// The one rule for text from a disc, a tag, a server or a path shown to a
// person (the window, the terminal, the log): C0 controls other than tab, DEL
// and the C1 controls (as the bytes of their UTF-8 form) are written as
// \xNN, so that none can break a line or steer a terminal, and nothing is lost.
std::string Printable(std::string_view text);

// "12 of 12 tracks accurate", or with the others by verdict, e.g.
// "10 of 12 tracks accurate; not accurate: 3, 7; not checked (cancelled at 0:41): 12".
// Runs of three or more numbers are written "4-9". numbers[i] is the track
// number of verdicts[i]. In English (the rip log's words), or with
// translated in the user's language.
std::string AccurateRipSummary(const std::vector<int>& numbers, const std::vector<AccurateRipTrackResult>& verdicts,
                               bool translated = false);

// The text shown at the end of a rip, in the user's language: the summary, then on a second line
// "Rip log: <path>", or the log's write error when there is one.
std::string RipSummaryText(const std::vector<int>& numbers, const std::vector<AccurateRipTrackResult>& verdicts,
                           const std::string& logPath, const std::string& logError);

// The closing account in plain words in the user's language, for the window: "12 tracks ripped to
// <folder>." (or "10 of 12 tracks ripped to <folder>."), then what
// AccurateRip said of the ripped tracks (`verdicts`, one per complete
// track): "12 verified by AccurateRip.", "2 do not match AccurateRip.", "1
// is not in the AccurateRip database.", "3 could not be checked: <why>.";
// then on a line of its own "Rip log: <path>" or the log's error.
std::string PlainRipSummary(size_t planned, const std::vector<AccurateRipTrackResult>& verdicts,
                            const std::string& folder, const std::string& logPath, const std::string& logError);

}  // namespace sonavel
