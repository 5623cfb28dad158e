// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AboutDlg.h"

#include <wx/button.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "app/DluLayout.h"
#include "platform/Version.h"
#include "res/Images.h"

namespace sonavel {

CAboutDlg::CAboutDlg(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "About sonavel", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  wxBitmap icon = wxBitmap::NewFromPNGData(res::kIcon32.data, res::kIcon32.size);
  auto* picture = new wxStaticBitmap(this, wxID_ANY, icon);
  auto* text = new wxStaticText(this, wxID_ANY, wxString("sonavel Version ") + kVersion);
  auto* ok = new wxButton(this, wxID_OK, "OK");
  ok->SetDefault();
  ok->SetFocus();
  // Template 100: 235 x 55 dialog units.
  SetClientSize(LayOutInDialogUnits(
      this, {{{{picture, 11, 17, 20, 20}, {text, 40, 10, 119, 8}, {ok, 178, 7, 50, 16}}, false}},
      wxSize(235, 55)));
  CentreOnParent();
}

}  // namespace sonavel
