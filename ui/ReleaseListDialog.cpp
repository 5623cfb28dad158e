// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/ReleaseListDialog.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include "app/DluLayout.h"

namespace sonavel {

ReleaseListDialog::ReleaseListDialog(wxWindow* parent, const std::vector<DiscMetadata>& releases)
    : wxDialog(parent, wxID_ANY, "Choose the Release", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  const bool cddb = !releases.empty() && releases.front().source == "CDDB";
  auto* text = new wxStaticText(
      this, wxID_ANY, cddb ? "Several CDDB entries match this disc. Choose the one to use:"
                           : "Several MusicBrainz releases hold this disc. Choose the one to use:");
  m_list = new wxListBox(this, ID_RELEASES);
  for (const DiscMetadata& release : releases) m_list->Append(wxString::FromUTF8(DescribeRelease(release)));
  if (!releases.empty()) m_list->SetSelection(0);
  auto* ok = new wxButton(this, wxID_OK, "OK");
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  ok->SetDefault();
  // Template: 320 x 150 dialog units.
  SetClientSize(LayOutInDialogUnits(this,
                                    {
                                        {{{text, 7, 7, 306, 8}}, false},
                                        {{{m_list, 7, 19, 306, 100}}},
                                        {{{ok, 205, 127, 50, 14}, {cancel, 263, 127, 50, 14}}},
                                    },
                                    wxSize(320, 148)));
  CentreOnParent();
  m_list->SetFocus();
  // A double click takes the release, as Enter does.
  m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { EndModal(wxID_OK); });
}

size_t ReleaseListDialog::GetChoice() const {
  const int selection = m_list->GetSelection();
  return selection == wxNOT_FOUND ? 0 : size_t(selection);
}

void ReleaseListDialog::Select(size_t index) { m_list->SetSelection(int(index)); }

}  // namespace sonavel
