// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TrackEditorDialog.h"

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "app/DluLayout.h"
#include "app/Resources.h"
#include "app/WxText.h"

namespace sonavel {

TrackEditorDialog::TrackEditorDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, _("Track Title Editor"), wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX) {
  auto* label = new wxStaticText(this, wxID_ANY, _("&Title"));
  m_edit = new wxTextCtrl(this, IDC_TRACK_TITLE);
  auto* artistLabel = new wxStaticText(this, wxID_ANY, _("A&rtist"));
  m_artistEdit = new wxTextCtrl(this, wxID_ANY);
  m_artistEdit->SetHint(_("the disc's artist"));
  auto* ok = new wxButton(this, wxID_OK, _("OK"));
  auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
  ok->SetDefault();
  // Template 135, 257 x 49 dialog units, with a row for the artist; the
  // fields move right where a label (as translated) needs more room.
  int labels = 24;
  for (wxWindow* l : {label, artistLabel}) labels = std::max(labels, ConvertPixelsToDialog(l->GetBestSize()).x + 1);
  const int grown = labels - 24;
  SetClientSize(LayOutInDialogUnits(this,
                                    {
                                        {{{label, 15, 10, 20 + grown, 8}, {m_edit, 40 + grown, 7, 210, 14}}},
                                        {{{artistLabel, 15, 28, 24 + grown, 8}, {m_artistEdit, 40 + grown, 25, 210, 14}}},
                                        {{{ok, 70, 46, 50, 14}, {cancel, 136, 46, 50, 14}}},
                                    },
                                    wxSize(257 + grown, 67)));
  m_edit->SetFocus();
  CentreOnParent();
}

bool TrackEditorDialog::TransferDataToWindow() {
  m_edit->SetValue(ToWx(m_title));
  m_shown = m_edit->GetValue();
  m_artistEdit->SetValue(ToWx(m_artist));
  m_artistShown = m_artistEdit->GetValue();
  m_edit->SelectAll();
  return true;
}

bool TrackEditorDialog::TransferDataFromWindow() {
  const wxString text = m_edit->GetValue();
  if (text != m_shown) m_title = FromWx(text);
  const wxString artist = m_artistEdit->GetValue();
  if (artist != m_artistShown) m_artist = FromWx(artist);
  return true;
}

}  // namespace sonavel
