// SPDX-License-Identifier: GPL-3.0-or-later
// The list of releases (or CDDB matches) that a lookup found for the disc,
// for the user to pick the one to apply: one line each with title, artist,
// date, country, label and catalogue number, barcode, format and "disc 2 of
// 3". The first is selected; Enter or OK takes the selected one, Cancel
// applies nothing. User interface thread only.
#pragma once

#include <wx/dialog.h>

#include <vector>

#include "model/MetadataLookup.h"

class wxListBox;

namespace sonavel {

class ReleaseListDialog : public wxDialog {
 public:
  enum { ID_RELEASES = 1201 };

  ReleaseListDialog(wxWindow* parent, const std::vector<DiscMetadata>& releases);

  // The index of the selected release; 0 when none is selected.
  size_t GetChoice() const;
  // For the tests, as a click would.
  void Select(size_t index);
  wxListBox* GetList() const { return m_list; }

 private:
  wxListBox* m_list = nullptr;
};

}  // namespace sonavel
