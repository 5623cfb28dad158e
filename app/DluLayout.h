// SPDX-License-Identifier: GPL-3.0-or-later
// Places controls that are given in dialog units, as a dialog template would.
// Dialog units follow the parent's font (a quarter of the average character
// width across, an eighth of the character height down). Where the toolkit's
// controls are taller than the template allows, a row grows and the rows
// below it move down, so that nothing overlaps. User interface thread only.
#pragma once

#include <wx/gdicmn.h>

#include <vector>

class wxWindow;

namespace sonavel {


struct DluItem {
  wxWindow* window;
  int x, y, w, h;  // dialog units, relative to the parent's client area
};

struct DluRow {
  std::vector<DluItem> items;
  // True: the items share one line and are centred on it (a label beside an
  // edit). False: they keep their template offsets from the row's top.
  bool centred = true;
};

// Positions and sizes every item and returns the client size, in pixels, of a
// template of `templateSize` dialog units grown by the rows' extra height.
wxSize LayOutInDialogUnits(wxWindow* parent, const std::vector<DluRow>& rows, wxSize templateSize);

// The same for rows that lie `grown` pixels lower than their template says
// (what rows laid out before them grew by, e.g. above two columns laid out
// one after the other); adds what these rows grow by to `grown`.
void LayOutInDialogUnits(wxWindow* parent, const std::vector<DluRow>& rows, int& grown);

}  // namespace sonavel
