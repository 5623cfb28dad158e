// SPDX-License-Identifier: GPL-3.0-or-later
// The control of the track list: a table of the toolkit's own data view, so
// that screen readers read it as a table of rows and cells. A check box
// column ("Rip") comes first; then "No.", "Title", "Length", and the column
// of a rip's marks, shown only while a row has one. Columns are counted
// without the check boxes: 0 is "No.", 1 "Title", 2 "Length", 3 the marks.
// The control holds only texts and ticks; View fills it from the document.
// User interface thread only.
#pragma once

#include <wx/dataview.h>

#include <string>

namespace sonavel {

class TrackList : public wxDataViewListCtrl {
 public:
  enum Column { kCheck = -1, kNumber = 0, kTitle = 1, kLength = 2, kMark = 3, kColumns = 4 };
  // The least width of the Title column.
  static constexpr int kTitleWidth = 270;

  TrackList(wxWindow* parent, wxWindowID id);

  // Drops every row and every mark.
  void Clear();
  // Appends a ticked row without a mark.
  void AddRow(const wxString& number, const wxString& title, const wxString& length);
  int GetRowCount() const { return GetItemCount(); }
  // The text of a cell; "" for a row or column out of range.
  wxString GetCellText(int row, int column) const;
  // Out-of-range rows and columns are ignored; the mark column takes SetMark.
  void SetCellText(int row, int column, const wxString& text);

  bool IsChecked(int row) const;
  void SetChecked(int row, bool checked);

  // The highlighted row, or -1.
  int GetHighlightedRow() const { return GetSelectedRow(); }
  // Highlights `row` and puts the keys on it (-1: no row highlighted).
  void Highlight(int row);
  // The row the keys are on, or -1.
  int GetFocusRow() const;

  // A rip's mark of a row: a warning icon and `text`; "" clears it. The
  // column shows while some row has a mark.
  void SetMark(int row, const wxString& text);
  void ClearMarks();
  bool MarksShown() const;

  // The heading, alignment and width of a column; kCheck is the check boxes'.
  wxDataViewColumn* ColumnAt(int column) const;
  // The width the control gives a column; the toolkit may draw the last
  // one wider.
  int GetColumnWidth(int column) const;
  void SetColumnWidth(int column, int width);
  // The Title column takes the width the others leave, at least kTitleWidth.
  // `width`: the control's width, -1 for its client width now.
  void FitTitleColumn(int width = -1);
  // Widens the Length column to hold `widest`.
  void FitLengthColumn(const wxString& widest);

  // A cell's rectangle in screen coordinates; empty for a row or column out
  // of range.
  wxRect GetCellScreenRect(int row, int column) const;

 private:
  wxDataViewColumn* m_toggle = nullptr;
  wxDataViewColumn* m_columns[kColumns] = {};
  int m_widths[kColumns + 1] = {};  // kCheck's first
};

}  // namespace sonavel
