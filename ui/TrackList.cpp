// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/TrackList.h"

#include "app/Accessible.h"

#include <wx/artprov.h>
#include <wx/renderer.h>

#include <algorithm>

namespace sonavel {

namespace {
// The store's columns: the check box, then the four columns of the table.
constexpr unsigned kToggleColumn = 0;
constexpr unsigned StoreColumn(int column) { return unsigned(column) + 1; }
}  // namespace

TrackList::TrackList(wxWindow* parent, wxWindowID id)
    : wxDataViewListCtrl(parent, id, wxDefaultPosition, wxDefaultSize,
                         wxDV_SINGLE | wxDV_HORIZ_RULES | wxDV_VERT_RULES | wxBORDER_NONE) {
  // The widths grow where this toolkit's check box or font needs more room
  // for the heading and the widest cell ("99", "100:00").
  const int padding = FromDIP(16);
  const auto fit = [&](const wxString& widest) { return GetTextExtent(widest).x + padding; };
  const int box = wxRendererNative::Get().GetCheckBoxSize(this).x + FromDIP(12);
  m_widths[0] = std::max(box, fit(_("Rip")));
  m_widths[kNumber + 1] = std::max({35, fit(_("No.")), fit("99")});
  m_widths[kTitle + 1] = kTitleWidth;
  m_widths[kLength + 1] = std::max({45, fit(_("Length")), fit("100:00")});
  m_widths[kMark + 1] = fit(_("Result"));
  m_toggle = AppendToggleColumn(_("Rip"), wxDATAVIEW_CELL_ACTIVATABLE, m_widths[0], wxALIGN_CENTER, 0);
  m_columns[kNumber] = AppendTextColumn(_("No."), wxDATAVIEW_CELL_INERT, m_widths[kNumber + 1], wxALIGN_RIGHT, 0);
  m_columns[kTitle] = AppendTextColumn(_("Title"), wxDATAVIEW_CELL_INERT, kTitleWidth, wxALIGN_LEFT, 0);
  m_columns[kLength] = AppendTextColumn(_("Length"), wxDATAVIEW_CELL_INERT, m_widths[kLength + 1], wxALIGN_RIGHT, 0);
  m_columns[kMark] = AppendIconTextColumn(_("Result"), wxDATAVIEW_CELL_INERT, m_widths[kMark + 1], wxALIGN_LEFT, 0);
  m_columns[kMark]->SetHidden(true);
  SetAccessibleName(this, _("Tracks"));
  // The event's size is the new one; the client size may still be the old.
  Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
    event.Skip();
    FitTitleColumn(event.GetSize().x);
  });
}

void TrackList::Clear() {
  DeleteAllItems();
  m_columns[kMark]->SetHidden(true);
}

void TrackList::AddRow(const wxString& number, const wxString& title, const wxString& length) {
  wxVector<wxVariant> values;
  values.push_back(wxVariant(true));
  values.push_back(wxVariant(number));
  values.push_back(wxVariant(title));
  values.push_back(wxVariant(length));
  wxVariant mark;
  mark << wxDataViewIconText();
  values.push_back(mark);
  AppendItem(values);
}

wxString TrackList::GetCellText(int row, int column) const {
  if (row < 0 || row >= GetRowCount() || column < 0 || column >= kColumns) return wxString();
  wxVariant value;
  GetStore()->GetValueByRow(value, unsigned(row), StoreColumn(column));
  if (column != kMark) return value.GetString();
  wxDataViewIconText mark;
  mark << value;
  return mark.GetText();
}

void TrackList::SetCellText(int row, int column, const wxString& text) {
  if (row < 0 || row >= GetRowCount() || column < 0 || column >= kMark) return;
  SetTextValue(text, unsigned(row), StoreColumn(column));
}

bool TrackList::IsChecked(int row) const {
  return row >= 0 && row < GetRowCount() && GetToggleValue(unsigned(row), kToggleColumn);
}

void TrackList::SetChecked(int row, bool checked) {
  if (row >= 0 && row < GetRowCount() && IsChecked(row) != checked) SetToggleValue(checked, unsigned(row), kToggleColumn);
}

void TrackList::Highlight(int row) {
  if (row < 0 || row >= GetRowCount()) {
    UnselectAll();
    return;
  }
  const wxDataViewItem item = RowToItem(row);
  SetCurrentItem(item);
  SelectRow(unsigned(row));
  EnsureVisible(item);
}

int TrackList::GetFocusRow() const {
  const wxDataViewItem item = GetCurrentItem();
  return item.IsOk() ? ItemToRow(item) : -1;
}

void TrackList::SetMark(int row, const wxString& text) {
  if (row < 0 || row >= GetRowCount()) return;
  const wxSize size = FromDIP(wxSize(16, 16));
  wxVariant value;
  value << wxDataViewIconText(text, text.empty() ? wxBitmapBundle()
                                                 : wxArtProvider::GetBitmapBundle(wxART_WARNING, wxART_LIST, size));
  SetValue(value, unsigned(row), StoreColumn(kMark));
  if (text.empty()) {
    if (!MarksShown()) return;
    for (int r = 0; r < GetRowCount(); ++r)
      if (!GetCellText(r, kMark).empty()) return;
    m_columns[kMark]->SetHidden(true);
    FitTitleColumn();
    return;
  }
  const int wide = GetTextExtent(text).x + FromDIP(16 + 16 + 8);
  if (GetColumnWidth(kMark) < wide) SetColumnWidth(kMark, wide);
  m_columns[kMark]->SetHidden(false);
  FitTitleColumn();
}

void TrackList::ClearMarks() {
  for (int row = 0; row < GetRowCount(); ++row)
    if (!GetCellText(row, kMark).empty()) SetMark(row, "");
  m_columns[kMark]->SetHidden(true);
}

bool TrackList::MarksShown() const { return !m_columns[kMark]->IsHidden(); }

wxDataViewColumn* TrackList::ColumnAt(int column) const {
  if (column == kCheck) return m_toggle;
  return column >= 0 && column < kColumns ? m_columns[column] : nullptr;
}

int TrackList::GetColumnWidth(int column) const { return ColumnAt(column) ? m_widths[column + 1] : 0; }

void TrackList::SetColumnWidth(int column, int width) {
  if (!ColumnAt(column) || m_widths[column + 1] == width) return;
  m_widths[column + 1] = width;
  ColumnAt(column)->SetWidth(width);
}

void TrackList::FitLengthColumn(const wxString& widest) {
  const int wide = GetTextExtent(widest).x + FromDIP(16);
  if (GetColumnWidth(kLength) < wide) SetColumnWidth(kLength, wide);
  FitTitleColumn();
}

void TrackList::FitTitleColumn(int width) {
  if (width < 0) width = GetClientSize().x;
  int free = width - GetColumnWidth(kCheck) - GetColumnWidth(kNumber) - GetColumnWidth(kLength);
  if (MarksShown()) free -= GetColumnWidth(kMark);
  SetColumnWidth(kTitle, std::max(kTitleWidth, free));
}

wxRect TrackList::GetCellScreenRect(int row, int column) const {
  const wxDataViewColumn* c = ColumnAt(column);
  if (!c || row < 0 || row >= GetRowCount()) return wxRect();
  const wxRect cell = GetItemRect(RowToItem(row), c);
  return cell.IsEmpty() ? cell : wxRect(ClientToScreen(cell.GetPosition()), cell.GetSize());
}

}  // namespace sonavel
