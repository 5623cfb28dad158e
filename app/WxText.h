// SPDX-License-Identifier: GPL-3.0-or-later
// Texts between the document (UTF-8 in std::string) and the widgets
// (wxString). Conversions happen only here, at the widgets.
#pragma once

#include <wx/string.h>

#include <string>

namespace sonavel {

// The text for an edit field: UTF-8 decoded, each byte that is not part of a
// valid sequence shown as U+FFFD, so that nothing of a malformed text is lost
// from view. Nothing else is changed.
wxString ToWx(const std::string& utf8);

// What an edit field holds, as UTF-8.
std::string FromWx(const wxString& text);

// The text for one line of a list or a label: as ToWx, and every control
// character (C0, DEL, C1, line and paragraph separators) shown as U+FFFD so
// that it cannot break the line; texts longer than maxChars are cut there and
// end in an ellipsis. For display only: the document keeps the text as it is.
wxString ForDisplay(const std::string& utf8, size_t maxChars = 260);

}  // namespace sonavel
