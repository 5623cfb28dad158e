// SPDX-License-Identifier: GPL-3.0-or-later
// The files of one rip, decided before it starts: one distinct path per
// track, which of them exist already, and new names for those the user wants
// to keep. Runs on the thread that starts the rip; touches the disk only to
// look.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sonavel {

// Where one track goes. replace: a complete rip may replace a file of that
// name; otherwise an existing file is never replaced (see SafeFile::Commit).
struct RipTarget {
  std::string path;  // "Music/<artist>/<album>/<name>.mp3", relative to the current folder
  bool replace = false;
  std::string plainName;  // the file name before any " (N)", which KeepBoth numbers from
};

// The paths of one rip, in the order of `titles`: "<album folder>/<title><ext>"
// (MakePathComponent of each title with `ext`, ".mp3", ".flac" ...), except that a name that an earlier title's name already has gets the
// first " (2)", " (3)", ... free in the plan (before the cut to
// kMaxNameBytes, which keeps the number). Names are compared byte for byte,
// as Linux does. Every target has replace = false.
std::vector<RipTarget> PlanRip(std::string_view artist, std::string_view album,
                               const std::vector<std::string>& titles, std::string_view ext = ".mp3");

// Indexes of the targets whose path names something on disk already.
std::vector<size_t> ExistingTargets(const std::vector<RipTarget>& plan);

// "Keep both": every target whose path exists on disk takes the first
// " (N)" name (N = 2, 3, ...) that is neither on disk nor another target's.
void KeepBoth(std::vector<RipTarget>& plan);

}  // namespace sonavel
