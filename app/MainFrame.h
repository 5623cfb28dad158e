// SPDX-License-Identifier: GPL-3.0-or-later
// The main window: across the top a bar that holds the toolbar and the disc
// bar (drive list, Artist, Album, Year and Genre), at the bottom the status bar, and the
// view's window filling the rest. The disc bar writes every change into the
// document; the view shows the document's texts in it through SetArtistText
// and SetAlbumText. User interface thread only.
#pragma once

#include <wx/docview.h>

#include <memory>
#include <string>

class wxChoice;
class wxHtmlHelpController;
class wxPanel;
class wxStatusBar;
class wxTextCtrl;
class wxToolBar;

namespace sonavel {

class DiscModel;
class Doc;

class CMainFrame : public wxDocParentFrame {
  wxDECLARE_DYNAMIC_CLASS(CMainFrame);

 public:
  CMainFrame();
  ~CMainFrame() override;

  // Builds the window around `view`, in this order: the frame, the view's
  // window (View::OnCreate), the disc bar, the toolbar, the bar that holds
  // both, the status bar, and finally FillDriveList. False when the frame,
  // the view's window or a bar cannot be created; the caller then destroys
  // the frame.
  bool Create(wxDocManager* manager, wxView* view, long flags);

  // Put a UTF-8 text into the Artist (1008) or Album (1007) edit; the
  // document is not changed by this.
  void SetArtistText(const std::string& text);
  void SetAlbumText(const std::string& text);
  // Put the disc's date (shown as the year) and genre into their edits,
  // where they differ; the document is not changed by this.
  void SetYearAndGenreText(const std::string& year, const std::string& genre);

  // Lists the drives as "%d: %s %s" (number from 1, vendor, product) and
  // selects the first one in the document, or shows "No CD drive found" and
  // selects none when the library reports no drive.
  void FillDriveList();

  // After the disc bar's least size grew (a front cover beside its fields):
  // the window's least size follows, and the window grows to it if smaller.
  void FitTopBar();

  wxChoice* GetDriveList() const { return m_driveList; }
  wxTextCtrl* GetArtistEdit() const { return m_artist; }
  wxTextCtrl* GetAlbumEdit() const { return m_album; }
  wxTextCtrl* GetYearEdit() const { return m_year; }
  wxTextCtrl* GetGenreEdit() const { return m_genre; }
  wxToolBar* GetMainToolBar() const { return m_wndToolBar; }
  wxPanel* GetDiscBar() const { return m_wndDlgBar; }
  // The document of the view this frame was built around; null before Create.
  Doc* GetDoc() const;
  // Its disc model; null as GetDoc.
  DiscModel* GetModel() const;
  // The help book named after the program, or empty when none is installed.
  static wxString FindHelpBook();

 private:
  void BuildMenuAndKeys();
  bool BuildDiscBar();
  void BuildToolBar();
  bool BuildReBar();
  bool BuildStatusBar();
  // The least client size shows the whole top bar and a few rows of the
  // list; the first size is at least that, with room for more rows.
  void SizeFromDiscBar();
  wxSize LeastClientSize();
  int ListRowHeight() const;
  // Stores the client size in the config, unless the window is maximized,
  // minimized or full screen; restored by SizeFromDiscBar at the next start.
  void SaveSize();
  // Places the top bar and gives the rest of the client area to the view.
  void RecalcLayout();
  void ShowHelp(const wxString& page);
  wxString HelpPageFor(wxWindow* window) const;

  void OnSize(wxSizeEvent& event);
  void OnIdle(wxIdleEvent& event);
  void OnDriveSelChange(wxCommandEvent& event);
  void OnArtistChange(wxCommandEvent& event);
  void OnAlbumChange(wxCommandEvent& event);
  // The year or the genre typed: into the document's info, without a hint.
  void OnInfoChange(wxCommandEvent& event);
  void OnViewToolBar(wxCommandEvent& event);
  void OnViewStatusBar(wxCommandEvent& event);
  void OnUpdateViewToolBar(wxUpdateUIEvent& event);
  void OnUpdateViewStatusBar(wxUpdateUIEvent& event);
  void OnHelpContents(wxCommandEvent& event);
  void OnHelpContext(wxCommandEvent& event);
  void OnContextHelpMode(wxCommandEvent& event);
  void OnHelpEvent(wxHelpEvent& event);

  wxView* m_view = nullptr;  // owned by the document manager; lives as long as this frame
  wxStatusBar* m_wndStatusBar = nullptr;
  wxToolBar* m_wndToolBar = nullptr;
  wxPanel* m_wndReBar = nullptr;
  wxPanel* m_wndDlgBar = nullptr;
  wxWindow* m_bandSeparator = nullptr;  // between the toolbar and the disc bar
  wxBitmap m_bmpToolbar;  // the toolbar's image strip, one 24 x 24 image per button
  wxChoice* m_driveList = nullptr;
  wxTextCtrl* m_artist = nullptr;
  wxTextCtrl* m_album = nullptr;
  wxTextCtrl* m_year = nullptr;
  wxTextCtrl* m_genre = nullptr;
  std::unique_ptr<wxHtmlHelpController> m_help;

  wxDECLARE_EVENT_TABLE();
};

}  // namespace sonavel
