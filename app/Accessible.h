// SPDX-License-Identifier: GPL-3.0-or-later
// Names that screen readers read, on the toolkit's accessibility layer. wx
// gives a control no accessible name of its own on this platform, so a field
// takes its label's words and a button without text its tooltip's.
// User interface thread only; a null window or one without a toolkit widget
// is ignored.
#pragma once

#include <wx/stattext.h>
#include <wx/window.h>

namespace sonavel {

// The name a screen reader says for `window` ("&" marks are dropped).
void SetAccessibleName(wxWindow* window, const wxString& name);

// `label` names `control`: the control takes the label's words as its name,
// and the toolkit's labelled-by relation ties the two, so that the label's
// mnemonic moves the focus to the control.
void LabelControl(wxStaticText* label, wxWindow* control);

}  // namespace sonavel
