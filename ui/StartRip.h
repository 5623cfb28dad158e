// SPDX-License-Identifier: GPL-3.0-or-later
// The Start Rip command: the window's side of RipDisc. It answers the
// question about existing files with a message box, reports a folder that
// cannot be made, runs the rip in the progress dialog, reports every track
// that is not complete with its reason, then offers to open the album's
// folder under the rip's summary. User interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/RipDisc.h"
#include "model/RipReport.h"

class wxWindow;

namespace sonavel {

class DiscModel;

// How the next rip makes its files: the format and its quality settings,
// and as many tracks at once as there are online processors.
RipOptions NextRipOptions();

// The question asked when files of the planned names exist already: the
// first few of them by name (`shown` at most, then "and K more"), in
// `folder`. Answered with Replace, Keep both or Cancel. `image`: the one
// file is a whole-disc image.
std::string DescribeExistingFiles(const std::string& folder, const std::vector<std::string>& names,
                                  size_t shown = 10, bool image = false);

// The closing question, after `summary` (one paragraph about the whole rip)
// when there is one.
std::string OpenFolderQuestion(const std::string& summary);

// `tracks` are the ticked rows in ascending order; `parent` owns the progress
// dialog and the message boxes. `markRows` gets the rows in trouble after
// the rip (MakeRipReport) before the summary shows, so that the list marks
// them while the user reads it, once, with none when nothing was ripped.
// Returns the same rows.
using MarkRows = std::function<void(const std::vector<RipRowMark>&)>;
std::vector<RipRowMark> StartRip(wxWindow* parent, DiscModel& model, const std::vector<int32_t>& tracks,
                                 const MarkRows& markRows);

}  // namespace sonavel
