// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/View.h"

#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/statusbr.h>

#include <algorithm>
#include <cstdio>

#include "app/App.h"
#include "app/Doc.h"
#include "ui/LookupDialog.h"
#include "app/MainFrame.h"
#include "ui/PreferencesDialog.h"
#include "app/Resources.h"
#include "ui/StartRip.h"
#include "ui/TrackEditorDialog.h"
#include "app/WxText.h"
#include "platform/Frames.h"
#include "platform/Settings.h"
#include "model/DriveSettings.h"
#include "model/RipDisc.h"
#include "model/RipLog.h"
#include "model/RipSettings.h"

namespace sonavel {

wxIMPLEMENT_DYNAMIC_CLASS(View, InitialUpdateView);

namespace {
const wxString kPreEmphasisMark = "PRE ";  // before the length of a track with pre-emphasis
}

wxBEGIN_EVENT_TABLE(View, InitialUpdateView)
  EVT_MENU(ID_FILE_REFRESH, View::OnRefresh)
  EVT_MENU(wxID_NEW, View::OnNew)
  EVT_UPDATE_UI(ID_EDIT_TRACK_NAME, View::OnUpdateTrackName)
  EVT_MENU(ID_FILE_QUERY_CD_INFO, View::OnQueryCdInfo)
  EVT_MENU(ID_FILE_START_RIP, View::OnStartRip)
  EVT_UPDATE_UI(ID_FILE_START_RIP, View::OnUpdateStartRip)
  EVT_MENU(ID_EDIT_TRACK_NAME, View::OnTrackName)
  EVT_MENU(ID_EDIT_SELECT_ALL, View::OnSelectAll)
  EVT_MENU(ID_EDIT_UNSELECT_ALL, View::OnUnselectAll)
  EVT_MENU(wxID_PREFERENCES, View::OnPreferences)
wxEND_EVENT_TABLE()

std::string FormatLength(uint32_t frames) {
  char text[24];
  const Msf msf = FramesToMsf(frames);
  std::snprintf(text, sizeof text, "%02u:%02u", msf.minute, msf.second);
  return text;
}

bool View::OnCreate(wxDocument* doc, long flags) {
  if (!InitialUpdateView::OnCreate(doc, flags) || !GetFrame()) return false;
  auto* list = new TrackList(GetFrame(), ID_PANE_FIRST);
  if (!list->GetHandle()) {
    list->Destroy();
    return false;
  }
  // F2 and Enter edit the focused row's title; the space bar ticks or clears
  // its box, as a click on the box does.
  list->Bind(wxEVT_CHAR, [this, list](wxKeyEvent& event) {
    const int row = list->GetFocusRow() >= 0 ? list->GetFocusRow() : list->GetHighlightedRow();
    const int key = event.GetKeyCode();
    if ((key == WXK_F2 || key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && row >= 0 && !event.HasAnyModifiers()) {
      EditTitle(row);
      return;
    }
    if (event.GetKeyCode() == WXK_SPACE && row >= 0 && !event.HasAnyModifiers()) {
      list->SetChecked(row, !list->IsChecked(row));
      return;
    }
    event.Skip();
  });
  // The keyboard focus shows as a highlighted row: a list that gets the
  // focus with none highlighted highlights the row its keys are on, or the
  // first.
  list->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
    event.Skip();
    ShowFocusRow();
  });
  // A double-click edits the title.
  list->Bind(wxEVT_DATAVIEW_ITEM_ACTIVATED, [this, list](wxDataViewEvent& event) {
    if (event.GetItem().IsOk()) EditTitle(list->ItemToRow(event.GetItem()));
  });
  m_list = list;
  m_driveWatch.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { CheckDrive(); });
  WatchDrive(true);
  return true;
}

namespace {

// Holds a flag set for its lifetime.
class BusyFlag {
 public:
  explicit BusyFlag(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
  ~BusyFlag() { m_flag = m_was; }
  BusyFlag(const BusyFlag&) = delete;
  BusyFlag& operator=(const BusyFlag&) = delete;

 private:
  bool& m_flag;
  const bool m_was;
};

// A modal dialog or a nested event loop: some command is under way, and may
// be reading the disc.
bool SomethingUnderWay() {
  const wxEventLoopBase* active = wxEventLoopBase::GetActive();
  if (active && wxTheApp && wxTheApp->GetMainLoop() && active != wxTheApp->GetMainLoop()) return true;
  for (wxWindow* window : wxTopLevelWindows)
    if (auto* dialog = dynamic_cast<wxDialog*>(window); dialog && dialog->IsModal()) return true;
  return false;
}

}  // namespace

void View::WatchDrive(bool on) {
  if (on && !m_driveWatch.IsRunning()) m_driveWatch.Start(2000);
  if (!on) m_driveWatch.Stop();
}

bool View::CheckDrive() {
  Doc* doc = GetDocument();
  if (!doc || m_busy || SomethingUnderWay()) return false;
  DiscModel& model = doc->Model();
  if (!model.Disc().IsDriveOpen() || model.Disc().IsImageDrive()) return false;
  StatusOr<bool> changed = model.Disc().GetDrive().MediaChanged();
  if (!changed.ok() || !*changed) return false;
  BusyFlag busy(m_busy);
  EndTitleEdit(true);
  if (!doc->MayDiscardNames(GetFrame())) return false;
  model.ReopenDrive();
  const Settings& settings = App::GetSettings();
  if (model.Tracks().empty() || settings.Text(setting::kAutoLookup) != "on") return true;
  QueryCdInfoInWindow(*doc, App::GetSettings(), GetFrame());
  if (settings.Text(setting::kAutoRip) != "on" || model.Texts().GetInfo().source.empty()) return true;
  std::vector<int32_t> rows;
  for (int r = 0; r < GetRowCount(); ++r)
    if (IsRowChecked(r)) rows.push_back(r + m_firstRow);
  if (rows.empty()) return true;
  const std::string folder =
      RipDisc(model, rows, NextRipOptions(), RipNamingFrom(settings, App::DefaultMusicDir())).Folder();
  if (FolderHoldsAnotherDisc(folder, model.Disc().GetToc())) {
    if (auto* frame = dynamic_cast<wxFrame*>(GetFrame()); frame && frame->GetStatusBar())
      frame->GetStatusBar()->SetStatusText(
          wxString::Format(_("Not ripped automatically: another disc's files are in %s"), ToWx(folder)));
    return true;
  }
  RipCheckedRows();
  return true;
}

void View::ShowFocusRow() {
  if (!m_list || m_list->GetRowCount() == 0 || m_list->GetHighlightedRow() >= 0) return;
  m_list->Highlight(std::max(0, m_list->GetFocusRow()));
}

Doc* View::GetDocument() const { return dynamic_cast<Doc*>(InitialUpdateView::GetDocument()); }

DiscModel* View::Model() const {
  Doc* doc = GetDocument();
  return doc ? &doc->Model() : nullptr;
}

void View::OnInitialUpdate() {
  InitialUpdateView::OnInitialUpdate();
  RebuildRows();
}

void View::OnUpdate(wxView*, wxObject* hint) {
  DiscModel* doc = Model();
  if (!doc) return;
  CMainFrame* frame = dynamic_cast<CMainFrame*>(GetFrame());
  switch (HintOf(hint)) {
    case HintArtist:
      if (frame) frame->SetArtistText(doc->Texts().GetArtist());
      break;
    case HintAlbum:
      if (frame) frame->SetAlbumText(doc->Texts().GetAlbum());
      break;
    case HintTrackTitle:
      UpdateRowTitle(int(HintTrack(hint)));
      break;
    case HintDisc:
      RebuildRows();
      break;
    case HintCover:
      ShowCover();
      break;
    case HintInfo:
      if (frame) ShowInfo(*frame);
      break;
    default:
      break;
  }
}

std::string LookupStatusText(const DiscModel& doc) {
  const DiscMetadata& info = doc.Texts().GetInfo();
  if (info.source.empty()) return "";
  std::string names = doc.Texts().GetArtist() + " \u2013 " + doc.Texts().GetAlbum();
  for (const std::string* more : {&info.date, &info.genre})
    if (!more->empty()) names += ", " + *more;
  // TRANSLATORS: the source, such as MusicBrainz, then how the names were matched, then the names
  const wxString text = doc.Texts().MatchNote().empty()
                            ? wxString::Format(_("Names from %s: %s"), ToWx(info.source), ToWx(names))
                            : wxString::Format(_("Names from %s, %s: %s"), ToWx(info.source),
                                               ToWx(doc.Texts().MatchNote()), ToWx(names));
  return text.utf8_string();
}

void View::ShowInfo(CMainFrame& frame) {
  DiscModel* doc = Model();
  if (!doc) return;
  frame.SetYearAndGenreText(doc->Texts().GetInfo().date, doc->Texts().GetInfo().genre);
  const std::string text = LookupStatusText(*doc);
  if (frame.GetStatusBar() && !text.empty()) frame.SetStatusText(ForDisplay(text));
}

void View::FinishEditing() { EndTitleEdit(true); }

void View::ShowCover() {
  DiscModel* doc = Model();
  CMainFrame* frame = dynamic_cast<CMainFrame*>(GetFrame());
  if (!doc || !frame || !frame->GetAlbumEdit()) return;
  wxWindow* bar = frame->GetAlbumEdit()->GetParent();
  const std::vector<uint8_t>& bytes = doc->Texts().GetCover();
  wxImage image;
  if (!bytes.empty()) {
    wxLogNull quiet;  // an image the toolkit cannot read is simply not shown
    wxMemoryInputStream in(bytes.data(), bytes.size());
    image.LoadFile(in, wxBITMAP_TYPE_ANY);
  }
  if (!image.IsOk()) {
    if (m_cover) m_cover->Hide();
    return;
  }
  // A square as tall as the bar at its right end; the disc bar's fields
  // make room for it (CMainFrame lays the bar out on every size).
  const int side = std::max(16, bar->GetClientSize().y);
  image.Rescale(side, side, wxIMAGE_QUALITY_HIGH);
  const bool made = !m_cover;
  if (made) m_cover = new wxStaticBitmap(bar, wxID_ANY, wxBitmap(image), wxDefaultPosition, wxSize(side, side));
  else m_cover->SetBitmap(wxBitmap(image));
  m_cover->SetSize(side, side);
  m_cover->SetToolTip(doc->Texts().MatchNote().empty()
                          ? _("Front cover")
                          : wxString::Format(_("Front cover, %s"), wxString::FromUTF8(doc->Texts().MatchNote())));
  m_cover->Show();
  if (made) bar->SetMinSize(wxSize(bar->GetMinSize().x + side + bar->FromDIP(6), bar->GetMinSize().y));
  frame->FitTopBar();
  bar->SendSizeEvent();
  if (bar->GetParent()) bar->GetParent()->Layout();
}

void View::RebuildRows() {
  DiscModel* doc = Model();
  if (!doc || !m_list) return;
  EndTitleEdit(false);
  GetDocument()->ForgetTypedNames();
  // The marks of a rip belong to the rows they were made on.
  m_list->Clear();
  // Sends HintArtist and HintAlbum, which reach the disc bar meanwhile.
  doc->ReadToc();
  if (auto* frame = dynamic_cast<CMainFrame*>(GetFrame()))
    frame->SetYearAndGenreText(doc->Texts().GetInfo().date, doc->Texts().GetInfo().genre);
  const std::vector<TrackEntry>& tracks = doc->Tracks();
  // The hidden track is the first row when the setting allows it; an image's
  // silence is seen at once, a drive's when the rip starts (RipDisc::Prepare).
  const bool hidden = OffersHiddenTrack(doc->Disc(), App::GetSettings(), true);
  m_firstRow = hidden ? kHiddenTrackRow : 0;
  if (hidden) {
    const TrackEntry entry = doc->RowEntry(kHiddenTrackRow);
    m_list->AddRow("00", ForDisplay(entry.title), FormatLength(entry.length));
  }
  bool anyPreEmphasis = false;
  for (size_t i = 0; i < tracks.size(); ++i) {
    // A track mastered with pre-emphasis says so beside its length.
    m_list->AddRow(wxString::Format("%02d", int(i) + 1), ForDisplay(tracks[i].title),
                   (tracks[i].PreEmphasis() ? kPreEmphasisMark : "") + FormatLength(tracks[i].length));
    anyPreEmphasis |= tracks[i].PreEmphasis();
  }
  if (anyPreEmphasis) m_list->FitLengthColumn(kPreEmphasisMark + "100:00");
  CheckAll(true);
}

void View::UpdateRowTitle(int row) {
  DiscModel* doc = Model();
  const int item = row - m_firstRow;
  if (!doc || !m_list || row < 0 || item >= GetRowCount() || size_t(row) >= doc->Tracks().size()) return;
  m_list->SetCellText(item, TrackList::kTitle, ForDisplay(doc->Tracks()[row].title));
}

int View::GetRowCount() const { return m_list ? m_list->GetRowCount() : 0; }

bool View::IsRowChecked(int row) const {
  return m_list && m_list->IsChecked(row);
}

void View::SetRowChecked(int row, bool checked) {
  if (m_list) m_list->SetChecked(row, checked);
}

int View::GetHighlightedRow() const {
  return m_list ? m_list->GetHighlightedRow() : -1;
}

void View::CheckAll(bool checked) {
  for (int row = 0; row < GetRowCount(); ++row) SetRowChecked(row, checked);
}

// Reopens the drive, so the rows show the disc as it is now; the document's
// HintDisc then rebuilds them. Names the user typed go only when the user
// says so.
void View::OnRefresh(wxCommandEvent&) {
  BusyFlag busy(m_busy);
  EndTitleEdit(true);
  Doc* doc = GetDocument();
  if (doc && doc->MayDiscardNames(GetFrame())) doc->Model().ReopenDrive();
}

// New reads the disc again too (OnInitialUpdate); Keep leaves everything as it is.
void View::OnNew(wxCommandEvent& event) {
  EndTitleEdit(true);
  Doc* doc = GetDocument();
  if (!doc || doc->MayDiscardNames(GetFrame())) event.Skip();
}

void View::OnUpdateTrackName(wxUpdateUIEvent& event) { event.Enable(GetHighlightedRow() >= 0); }

bool View::EditTitle(int item) {
  // The hidden track's title is its own; it takes no edit.
  const int row = item + m_firstRow;
  EndTitleEdit(true);
  DiscModel* doc = Model();
  if (!doc || !m_list || row < 0 || item >= GetRowCount() || size_t(row) >= doc->Tracks().size()) return false;
  m_list->Highlight(item);
  // The field lies over the cell, in the window that holds the list.
  wxWindow* parent = m_list->GetParent();
  const wxRect cell = m_list->GetCellScreenRect(item, TrackList::kTitle);
  if (cell.IsEmpty() || !parent) return false;
  m_editor = new wxTextCtrl(parent, wxID_ANY, ToWx(doc->Tracks()[row].title),
                            parent->ScreenToClient(cell.GetPosition()),
                            wxSize(cell.width, std::max(cell.height, m_list->GetCharHeight() + m_list->FromDIP(10))),
                            wxTE_PROCESS_ENTER);
  m_editRow = item;
  m_editor->Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
    const bool shift = event.ShiftDown();
    switch (event.GetKeyCode()) {
      case WXK_ESCAPE: EndTitleEdit(false); break;
      case WXK_RETURN: case WXK_NUMPAD_ENTER: EndTitleEdit(true); break;
      case WXK_TAB: EndTitleEdit(true, shift ? -1 : 1); break;
      case WXK_DOWN: EndTitleEdit(true, 1); break;
      case WXK_UP: EndTitleEdit(true, -1); break;
      default: event.Skip(); break;
    }
  });
  m_editor->Bind(wxEVT_KILL_FOCUS, [this, editor = m_editor](wxFocusEvent& event) {
    event.Skip();
    // Leaving the field keeps its text, once the focus has settled.
    CallAfter([this, editor] {
      if (m_editor == editor) EndTitleEdit(true);
    });
  });
  m_editor->SetFocus();
  m_editor->SelectAll();
  return true;
}

void View::EndTitleEdit(bool keep, int step) {
  if (!m_editor) return;
  wxTextCtrl* editor = m_editor;
  const int item = m_editRow;
  const int row = item + m_firstRow;
  m_editor = nullptr;
  m_editRow = -1;
  const std::string text = FromWx(editor->GetValue());
  editor->Hide();
  wxTheApp->ScheduleForDestruction(editor);
  if (m_list) m_list->SetFocus();
  Doc* doc = GetDocument();
  if (keep && doc && row >= 0 && size_t(row) < doc->Model().Tracks().size() && text != doc->Model().Tracks()[row].title) {
    doc->Model().Texts().SetTrackTitle(row, text);
    doc->SetNamesEdited();
  }
  if (step != 0 && item + step >= 0 && item + step < GetRowCount()) EditTitle(item + step);
}

void View::OnQueryCdInfo(wxCommandEvent&) {
  BusyFlag busy(m_busy);
  if (Doc* doc = GetDocument()) QueryCdInfoInWindow(*doc, App::GetSettings(), GetFrame());
}

void View::OnPreferences(wxCommandEvent&) {
  BusyFlag busy(m_busy);
  ShowPreferences(GetFrame(), App::GetSettings(), wxString(), Model());
}

bool View::AnyRowChecked() const {
  for (int r = 0; r < GetRowCount(); ++r)
    if (IsRowChecked(r)) return true;
  return false;
}

// With nothing ticked there is nothing to rip, and no folder is made for it.
void View::OnStartRip(wxCommandEvent&) { RipCheckedRows(); }

void View::RipCheckedRows() {
  Doc* doc = GetDocument();
  if (!doc) return;
  std::vector<int32_t> rows;
  for (int r = 0; r < GetRowCount(); ++r)
    if (IsRowChecked(r)) rows.push_back(r + m_firstRow);
  if (rows.empty()) return;
  BusyFlag busy(m_busy);
  StartRip(GetFrame(), doc->Model(), rows, [this](const std::vector<RipRowMark>& marks) { MarkRipTrouble(marks); });
}

void View::MarkRipTrouble(const std::vector<RipRowMark>& marks) {
  if (!m_list) return;
  m_list->ClearMarks();
  for (const RipRowMark& mark : marks) m_list->SetMark(mark.row - m_firstRow, ToWx(TroubleLabel(mark.trouble)));
}

std::string View::RipMark(int item) const {
  return m_list ? FromWx(m_list->GetCellText(item, TrackList::kMark)) : std::string();
}

void View::OnUpdateStartRip(wxUpdateUIEvent& event) { event.Enable(GetDocument() && AnyRowChecked()); }

void View::OnTrackName(wxCommandEvent&) {
  DiscModel* doc = Model();
  const int item = GetHighlightedRow();
  const int row = item + m_firstRow;  // the hidden track has no names to edit
  if (!doc || item < 0 || row < 0 || size_t(row) >= doc->Tracks().size()) return;
  EndTitleEdit(true);
  TrackEditorDialog dialog(GetFrame());
  dialog.m_title = doc->Tracks()[row].title;
  dialog.m_artist = doc->Texts().GetTrackInfo(row).artist;
  if (dialog.ShowModal() != wxID_OK) return;
  if (dialog.m_title != doc->Tracks()[row].title || dialog.m_artist != doc->Texts().GetTrackInfo(row).artist)
    GetDocument()->SetNamesEdited();
  if (dialog.m_artist != doc->Texts().GetTrackInfo(row).artist) doc->Texts().SetTrackArtist(row, dialog.m_artist);
  doc->Texts().SetTrackTitle(row, dialog.m_title);
}

void View::OnSelectAll(wxCommandEvent&) { CheckAll(true); }

void View::OnUnselectAll(wxCommandEvent&) { CheckAll(false); }

}  // namespace sonavel
