// SPDX-License-Identifier: GPL-3.0-or-later
// The releases (or CDDB entries) a lookup found for the disc, as a table for
// the user to pick the one to apply. MusicBrainz releases show title,
// artist, date, country, label, catalogue number, barcode, format and the
// number of tracks; CDDB entries their category (a rough genre, explained
// above the table), artist and title. The first row is selected; "Use This
// Release", Enter or a double click take the selected one, Cancel applies
// nothing. User interface thread only.
#pragma once

#include <wx/dialog.h>

#include <string>
#include <vector>

#include "model/MetadataLookup.h"

class wxDataViewListCtrl;

namespace sonavel {

class ReleaseTableDialog : public wxDialog {
 public:
  enum { ID_RELEASES = 1201 };

  // `candidates` are all MusicBrainz releases or all CDDB matches; the
  // first one's source decides the columns.
  ReleaseTableDialog(wxWindow* parent, const std::vector<DiscMetadata>& candidates);

  // The index of the selected candidate; 0 when none is selected.
  size_t GetChoice() const;
  // For the tests, as a click would.
  void Select(size_t index);
  wxDataViewListCtrl* GetTable() const { return m_table; }
  // The headings of the columns, in order.
  std::vector<std::string> Headings() const;
  // The cells of row `row`, in column order.
  std::vector<std::string> Row(size_t row) const;

 private:
  wxDataViewListCtrl* m_table = nullptr;
};

}  // namespace sonavel
