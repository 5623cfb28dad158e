// SPDX-License-Identifier: GPL-3.0-or-later
// The About box: "sonavel Version 1.0" beside the program icon, and OK.
#pragma once

#include <wx/dialog.h>

namespace sonavel {

class CAboutDlg : public wxDialog {
 public:
  explicit CAboutDlg(wxWindow* parent = nullptr);
};

}  // namespace sonavel
