// The Start Rip command: rips the ticked tracks into Music/<artist>/<album>
// with the progress dialog, reports tracks that failed, then offers to open
// the album's folder. User interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "RipDialog.h"

class Doc;
class wxWindow;

// The warning that lists the tracks whose rip failed, or empty when every
// track ripped went well. Track numbers are the list's row numbers.
std::string DescribeRipFailures(const Doc& doc, const std::vector<RipDialog::Outcome>& outcomes);

// `tracks` are the ticked rows in ascending order; `parent` owns the message boxes.
void StartRip(wxWindow* parent, Doc& doc, const std::vector<int32_t>& tracks);
