// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TrackEditorDialog.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/DluLayout.h"
#include "app/Resources.h"
#include "app/WxText.h"

namespace sonavel {

TrackEditorDialog::TrackEditorDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Track Title Editor", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  auto* label = new wxStaticText(this, wxID_ANY, "Title");
  m_edit = new wxTextCtrl(this, IDC_TRACK_TITLE);
  auto* ok = new wxButton(this, wxID_OK, "OK");
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  ok->SetDefault();
  // Template 135: 257 x 49 dialog units.
  SetClientSize(LayOutInDialogUnits(this,
                                    {
                                        {{{label, 15, 10, 14, 8}, {m_edit, 40, 7, 210, 14}}},
                                        {{{ok, 70, 28, 50, 14}, {cancel, 136, 28, 50, 14}}},
                                    },
                                    wxSize(257, 49)));
  m_edit->SetFocus();
  CentreOnParent();
}

bool TrackEditorDialog::TransferDataToWindow() {
  m_edit->SetValue(ToWx(m_title));
  m_shown = m_edit->GetValue();
  m_edit->SelectAll();
  return true;
}

bool TrackEditorDialog::TransferDataFromWindow() {
  const wxString text = m_edit->GetValue();
  if (text != m_shown) m_title = FromWx(text);
  return true;
}

}  // namespace sonavel
