// SPDX-License-Identifier: GPL-3.0-or-later
// A finished rip as a person reads it: which tracks need a look, grouped by
// what went wrong, each group with one sentence of advice, and the rip's
// warnings. The window shows it under the closing question and marks the
// rows of the track list with it. Pure text from a RipDiscResult; no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/RipDisc.h"

namespace sonavel {

struct DiscState;

// What went wrong with one planned row, worst first; kNone for a track that
// is complete and not contradicted by AccurateRip.
enum class RipTrouble {
  kFailed,       // no file of this rip was kept
  kNotRipped,    // cancelled: nothing of it was kept
  kIncomplete,   // a file was kept, but it is not the whole track
  kSuspicious,   // a sector never read the same way twice
  kNotAccurate,  // complete, but AccurateRip's submissions differ
  kNone,
};

RipTrouble TroubleOf(const RippedTrack& track);

// The short word the track list shows beside a row in trouble: "failed",
// "not ripped", "incomplete", "suspicious", "not accurate"; "" for kNone.
const char* TroubleLabel(RipTrouble trouble);

// The sentence of advice for a group of tracks in `trouble`, e.g. "Clean
// the disc and rip these tracks again."; `offsetUnknown` changes the advice
// for tracks AccurateRip contradicts.
std::string TroubleAdvice(RipTrouble trouble, bool offsetUnknown);

// One row of the list to mark after a rip.
struct RipRowMark {
  int32_t row = 0;  // index into the model's track table (kHiddenTrackRow too)
  RipTrouble trouble = RipTrouble::kNone;
};

struct RipReport {
  // The closing account: what was ripped where and what AccurateRip said
  // (PlainRipSummary), every track in trouble by group, each group headed by
  // its kind and advice, one line per track with its title and reason; then
  // the warnings (RipDiscResult::Warnings). Texts from discs and paths are
  // Printable. Empty when nothing was planned.
  std::string text;
  // A track is in trouble or a warning stands: the window shows the warning icon.
  bool warning = false;
  // A file of this rip was kept: there is something to open.
  bool anyWritten = false;
  std::vector<RipRowMark> marks;  // the rows in trouble, in plan order
};

// The report of `rip`, which ripped into `folder`, with the titles of
// `model` (the rip's copy, RipDisc::State). Any thread.
RipReport MakeRipReport(const DiscState& model, const RipDiscResult& rip, const std::string& folder);

}  // namespace sonavel
