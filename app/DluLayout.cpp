// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/DluLayout.h"

#include <wx/stattext.h>
#include <wx/window.h>

#include <algorithm>

namespace sonavel {

wxSize LayOutInDialogUnits(wxWindow* parent, const std::vector<DluRow>& rows, wxSize templateSize) {
  int grown = 0;
  LayOutInDialogUnits(parent, rows, grown);
  wxSize client = parent->ConvertDialogToPixels(templateSize);
  client.y += grown;
  return client;
}

void LayOutInDialogUnits(wxWindow* parent, const std::vector<DluRow>& rows, int& grown) {
  auto px = [parent](int x, int y) { return parent->ConvertDialogToPixels(wxPoint(x, y)); };
  for (const DluRow& row : rows) {
    if (row.items.empty()) continue;
    int topDlu = row.items.front().y, bottomDlu = topDlu;
    for (const DluItem& it : row.items) {
      topDlu = std::min(topDlu, it.y);
      bottomDlu = std::max(bottomDlu, it.y + it.h);
    }
    const int top = px(0, topDlu).y + grown;
    const int templateHeight = px(0, bottomDlu).y - px(0, topDlu).y;

    std::vector<wxSize> sizes;
    int height = templateHeight;
    for (const DluItem& it : row.items) {
      wxSize size = parent->ConvertDialogToPixels(wxSize(it.w, it.h));
      const wxSize best = it.window->GetBestSize();
      size.y = std::max(size.y, best.y);
      // A label never clips its text; the template leaves room to its right.
      if (dynamic_cast<wxStaticText*>(it.window)) size.x = std::max(size.x, best.x);
      sizes.push_back(size);
      const int offset = row.centred ? 0 : px(0, it.y).y - px(0, topDlu).y;
      height = std::max(height, offset + size.y);
    }
    for (size_t i = 0; i < row.items.size(); ++i) {
      const DluItem& it = row.items[i];
      const int y = row.centred ? top + (height - sizes[i].y) / 2 : top + px(0, it.y).y - px(0, topDlu).y;
      it.window->SetSize(px(it.x, 0).x, y, sizes[i].x, sizes[i].y);
    }
    grown += height - templateHeight;
  }
}

}  // namespace sonavel
