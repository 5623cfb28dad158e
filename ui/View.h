// SPDX-License-Identifier: GPL-3.0-or-later
// The track list: one row per entry of the document's track table, with the
// track's number, title and length and a check box. Checked rows are the rip
// selection; the one highlighted row is the row Track Name edits. Rows are
// never sorted, so row i always shows track i. The view follows the document
// only through its hints. User interface thread only.
#pragma once

#include <wx/statbmp.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/App.h"
#include "model/RipReport.h"
#include "ui/TrackList.h"

namespace sonavel {

class CMainFrame;
class DiscModel;
class Doc;

// "%02d:%02d" of minutes and seconds of a length in frames (75 a second),
// both truncated; the minutes may take more than two digits.
std::string FormatLength(uint32_t frames);

// What the status bar says once a lookup's names are applied: "Names from
// MusicBrainz: artist \u2013 album, date, genre" (the match note after the
// source when there is one); empty when the names came from no lookup.
std::string LookupStatusText(const DiscModel& doc);

class View : public InitialUpdateView {
  wxDECLARE_DYNAMIC_CLASS(View);

 public:
  // Creates the list (TrackList) as the frame's client window
  // (ID_PANE_FIRST). REQUIRES: SetFrame() has been called.
  bool OnCreate(wxDocument* doc, long flags) override;
  void OnDraw(wxDC*) override {}
  // HintArtist and HintAlbum go to the disc bar, HintTrackTitle rewrites one
  // row's title, HintDisc rebuilds the rows, HintCover shows the front cover
  // beside the artist and album fields (or hides it), HintInfo shows the
  // year and genre in the disc bar and says in the status bar where the
  // names came from (LookupStatusText).
  void OnUpdate(wxView* sender, wxObject* hint) override;
  // The general update, then RebuildRows.
  void OnInitialUpdate() override;
  // An in-place title edit keeps its text.
  void FinishEditing() override;

  Doc* GetDocument() const;
  // The document's disc model, or null without a document.
  DiscModel* Model() const;

  // Re-reads the disc through the document and lists its tracks, every row
  // checked and none highlighted; the hidden track first (row 00) when the
  // disc has one and the setting allows it (a disc image's is listed only
  // when it is not digital silence).
  void RebuildRows();
  // Sets the Title cell of track row `row` (a row of the document's table)
  // from the document; out-of-range rows are ignored.
  void UpdateRowTitle(int row);

  int GetRowCount() const;
  bool IsRowChecked(int row) const;
  // True when at least one row is ticked: Start Rip is offered only then.
  bool AnyRowChecked() const;
  void SetRowChecked(int row, bool checked);
  // The highlighted row, or -1 when none is.
  int GetHighlightedRow() const;
  TrackList* GetTrackList() const { return m_list; }
  // The cover beside the disc bar's fields; null before the first cover,
  // hidden while there is none.
  wxStaticBitmap* GetCoverBitmap() const { return m_cover; }

  // Marks the rows of `marks` after a rip: a warning icon and what went
  // wrong (TroubleLabel) in the list's mark column; clears the marks of the
  // rip before. The marks go when the rows are rebuilt.
  void MarkRipTrouble(const std::vector<RipRowMark>& marks);
  // The mark of list item `item`, or "" when it has none.
  std::string RipMark(int item) const;

  // Edits the title of `row` in place, in a field over its cell (F2, Enter
  // or a double-click on a row). Enter keeps the text, Esc drops it, Tab or
  // Down keeps it and edits the next row's title, Shift+Tab or Up the
  // previous one's; leaving the field keeps it. A kept text that differs
  // becomes the track's title and counts as typed (Doc::NamesEdited).
  // `item` is a list item; false when there is no such item, or it is the
  // hidden track's, whose title is fixed.
  bool EditTitle(int item);
  // The field while a title is edited, otherwise null.
  wxTextCtrl* GetTitleEditor() const { return m_editor; }

  // The drive watch: while the window is idle (no rip, lookup or dialog of
  // its own), asks the drive every two seconds whether its disc came, went
  // or changed (CdDrive::MediaChanged). On a change it reads the disc again
  // as Refresh does, asking "Discard the names you typed?" first; then, as
  // the settings say, looks the new disc up (setting::kAutoLookup) and rips
  // it (setting::kAutoRip) when the lookup named it and no other disc's
  // files are in its folder. CheckDrive is one round of it; true when the
  // disc was read again. WatchDrive starts (the default) or stops the timer.
  bool CheckDrive();
  void WatchDrive(bool on);
  // Whether a command of this view may be reading the disc now.
  bool Busy() const { return m_busy; }

 private:
  void OnRefresh(wxCommandEvent& event);
  void OnNew(wxCommandEvent& event);
  void OnUpdateTrackName(wxUpdateUIEvent& event);
  // Ends the edit in place; keep: the text becomes the title. Then moves
  // `step` rows on and edits that row's title (0: none).
  void EndTitleEdit(bool keep, int step = 0);
  void OnQueryCdInfo(wxCommandEvent& event);
  void OnStartRip(wxCommandEvent& event);
  // Start Rip of the ticked rows; nothing when none is ticked.
  void RipCheckedRows();
  void OnUpdateStartRip(wxUpdateUIEvent& event);
  void OnTrackName(wxCommandEvent& event);
  void OnSelectAll(wxCommandEvent& event);
  void OnUnselectAll(wxCommandEvent& event);
  void OnPreferences(wxCommandEvent& event);
  void CheckAll(bool checked);
  // The list's keyboard focus shows as the highlighted row: when the list
  // gets the focus with no row highlighted, the row its keys are on (or
  // the first) is.
  void ShowFocusRow();
  void ShowCover();
  void ShowInfo(CMainFrame& frame);

  // The list belongs to the frame; the reference clears itself if the frame
  // destroys the list before the view goes.
  wxWeakRef<TrackList> m_list;
  wxWeakRef<wxStaticBitmap> m_cover;  // a child of the disc bar
  wxTextCtrl* m_editor = nullptr;
  int m_editRow = -1;  // the list item being edited
  // The track row of list item 0: kHiddenTrackRow when the list begins with
  // the hidden track, otherwise 0. Item i shows row i + m_firstRow.
  int m_firstRow = 0;
  wxTimer m_driveWatch;
  bool m_busy = false;  // a command of this view reads the disc or asks the user

  wxDECLARE_EVENT_TABLE();
};

}  // namespace sonavel
