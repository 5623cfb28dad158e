// SPDX-License-Identifier: GPL-3.0-or-later
// Help > About Sonavel: the desktop's own about box (wxAboutBox) with the
// name, version, a one-line description, copyright, licence and web address.
// User interface thread only.
#pragma once

#include <wx/aboutdlg.h>

class wxWindow;

namespace sonavel {

// What the about box shows, in the user's language.
wxAboutDialogInfo AboutInfo();

// Shows the about box over `parent` (may be null).
void ShowAbout(wxWindow* parent);

}  // namespace sonavel
