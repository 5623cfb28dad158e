// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/MainFrame.h"

#include <wx/artprov.h>

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/cshelp.h>
#include <wx/filename.h>
#include <wx/html/helpctrl.h>
#include <wx/html/helpwnd.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/treectrl.h>
#include <wx/utils.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <string>

#include "app/Accessible.h"
#include "app/App.h"
#include "app/ConfigSettingsStore.h"
#include "app/Doc.h"
#include "app/DluLayout.h"
#include "res/Images.h"
#include "app/Resources.h"
#include "app/WxText.h"

namespace sonavel {

wxIMPLEMENT_DYNAMIC_CLASS(CMainFrame, wxDocParentFrame);

namespace {

constexpr const char* kTitle = "Sonavel";
constexpr int kButtonSize = 24;
const char* const kIdlePrompt = wxTRANSLATE("For Help, press F1");
const char* const kContextHelpPrompt = wxTRANSLATE("Select an object on which to get Help");

// Ends a context-help mode at Esc, or at any other key but a modifier or F1
// (which may still be held from Shift+F1); the key does nothing else. Sees
// every event of the program while it exists.
class LeaveOnKey final : public wxEventFilter {
 public:
  explicit LeaveOnKey(wxContextHelp& mode) : m_mode(mode) { wxEvtHandler::AddFilter(this); }
  ~LeaveOnKey() override { wxEvtHandler::RemoveFilter(this); }
  LeaveOnKey(const LeaveOnKey&) = delete;
  LeaveOnKey& operator=(const LeaveOnKey&) = delete;

  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type != wxEVT_CHAR_HOOK && type != wxEVT_KEY_DOWN && type != wxEVT_CHAR) return Event_Skip;
    switch (static_cast<wxKeyEvent&>(event).GetKeyCode()) {
      case WXK_SHIFT: case WXK_CONTROL: case WXK_ALT: case WXK_WINDOWS_LEFT: case WXK_WINDOWS_RIGHT:
      case WXK_F1:
        break;
      default:
        m_mode.EndContextHelp();
        break;
    }
    return Event_Processed;
  }

 private:
  wxContextHelp& m_mode;
};

// The document's messages as message boxes over the main window.
class WindowNotice final : public UserNotice {
 public:
  void Warn(const std::string& text) override {
    wxMessageBox(ToWx(text), kTitle, wxOK | wxICON_EXCLAMATION, wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
  }
};
WindowNotice g_windowNotice;

struct Button {
  int id;
  const char* tooltip;  // the button's name, below its icon and when the pointer rests on it
  const char* status;   // what it does, in the status bar meanwhile
  const char* icon;     // the desktop theme's icon, of full colour so that it stands out on light and dark
};
// In order of the images in the toolbar strip, which stands in for a theme without the icon.
constexpr Button kButtons[] = {
    {ID_FILE_REFRESH, wxTRANSLATE("Refresh"), wxTRANSLATE("Read the disc in the drive again"), "view-refresh"},
    {ID_FILE_START_RIP, wxTRANSLATE("Start Rip"), wxTRANSLATE("Rip the ticked tracks"), "media-record"},
    {ID_EDIT_TRACK_NAME, wxTRANSLATE("Track Name"), wxTRANSLATE("Edit the title of the highlighted track"),
     "accessories-text-editor"},
    {ID_FILE_QUERY_CD_INFO, wxTRANSLATE("Query CD Info"),
     wxTRANSLATE("Look up the artist, album and titles of this disc"), "system-search"},
    {wxID_HELP_CONTENTS, wxTRANSLATE("Help Topics"), wxTRANSLATE("List Help topics"), "help-browser"},
};

struct Indicator {
  wxKeyCode key;
  const char* text;
};
constexpr Indicator kIndicators[] = {{WXK_CAPITAL, "CAP"}, {WXK_NUMLOCK, "NUM"}, {WXK_SCROLL, "SCRL"}};

// The window's size as the user left it: the client area's width and height.
constexpr const char* kWidthKey = "window/width";
constexpr const char* kHeightKey = "window/height";
constexpr int kLargestSide = 16384;  // a stored size past this is not believed

// The stored side, or 0 when none is stored or it is no size.
int StoredSide(const SettingsStore& store, const char* key) {
  std::string text;
  if (!store.Read(key, text)) return 0;
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0 || value > kLargestSide) return 0;
  return value;
}

wxBitmap Png(const res::Png& png) { return wxBitmap::NewFromPNGData(png.data, png.size); }

bool IsWithin(const wxWindow* window, const wxWindow* ancestor) {
  for (; window && ancestor; window = window->GetParent())
    if (window == ancestor) return true;
  return false;
}

}  // namespace

wxBEGIN_EVENT_TABLE(CMainFrame, wxDocParentFrame)
  EVT_SIZE(CMainFrame::OnSize)
  EVT_IDLE(CMainFrame::OnIdle)
  EVT_CHOICE(IDC_CD_DRIVE, CMainFrame::OnDriveSelChange)
  EVT_TEXT(IDC_ARTIST, CMainFrame::OnArtistChange)
  EVT_TEXT(IDC_ALBUM, CMainFrame::OnAlbumChange)
  EVT_TEXT(IDC_YEAR, CMainFrame::OnInfoChange)
  EVT_TEXT(IDC_GENRE, CMainFrame::OnInfoChange)
  EVT_MENU(ID_VIEW_TOOLBAR, CMainFrame::OnViewToolBar)
  EVT_MENU(ID_VIEW_STATUS_BAR, CMainFrame::OnViewStatusBar)
  EVT_UPDATE_UI(ID_VIEW_TOOLBAR, CMainFrame::OnUpdateViewToolBar)
  EVT_UPDATE_UI(ID_VIEW_STATUS_BAR, CMainFrame::OnUpdateViewStatusBar)
  EVT_MENU(wxID_HELP_CONTENTS, CMainFrame::OnHelpContents)
  EVT_MENU(wxID_HELP, CMainFrame::OnHelpContents)
  EVT_MENU(wxID_HELP_CONTEXT, CMainFrame::OnHelpContext)
  EVT_MENU(wxID_CONTEXT_HELP, CMainFrame::OnContextHelpMode)
  EVT_HELP(wxID_ANY, CMainFrame::OnHelpEvent)
wxEND_EVENT_TABLE()

CMainFrame::CMainFrame() = default;

CMainFrame::~CMainFrame() = default;

Doc* CMainFrame::GetDoc() const { return m_view ? dynamic_cast<Doc*>(m_view->GetDocument()) : nullptr; }

DiscModel* CMainFrame::GetModel() const {
  Doc* doc = GetDoc();
  return doc ? &doc->Model() : nullptr;
}

bool CMainFrame::Create(wxDocManager* manager, wxView* view, long flags) {
  // The title is the application's title alone (see InitialUpdateView).
  if (!wxDocParentFrame::Create(manager, nullptr, wxID_ANY, kTitle, wxDefaultPosition, wxSize(640, 480)))
    return false;
  wxIconBundle icons;
  for (const res::Png* png : {&res::kIcon16, &res::kIcon32, &res::kIcon48}) {
    wxIcon icon;
    icon.CopyFromBitmap(Png(*png));
    icons.AddIcon(icon);
  }
  SetIcons(icons);
  BuildMenuAndKeys();

  // The view's window comes first: it is the frame's client area.
  m_view = view;
  view->SetFrame(this);
  if (!view->OnCreate(view->GetDocument(), flags)) return false;
  if (Doc* doc = dynamic_cast<Doc*>(view->GetDocument())) doc->Model().SetUserNotice(&g_windowNotice);

  if (!BuildReBar() || !BuildDiscBar()) return false;
  BuildToolBar();
  auto* bands = new wxBoxSizer(wxHORIZONTAL);
  const int gap = FromDIP(3);
  bands->Add(m_wndToolBar, 0, wxALIGN_CENTER_VERTICAL | wxALL, gap);
  m_bandSeparator = new wxStaticLine(m_wndReBar, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxLI_VERTICAL);
  bands->Add(m_bandSeparator, 0, wxEXPAND | wxTOP | wxBOTTOM, gap);
  // The disc bar takes the rest of the width; its artist and album boxes grow with it.
  bands->Add(m_wndDlgBar, 1, wxALL, gap);
  auto* rebar = new wxBoxSizer(wxVERTICAL);
  rebar->Add(bands, 0, wxEXPAND);
  rebar->Add(new wxStaticLine(m_wndReBar, wxID_ANY), 0, wxEXPAND);
  m_wndReBar->SetSizer(rebar);

  if (!BuildStatusBar()) return false;
  SizeFromDiscBar();
  // Closing (the close button, File > Exit, Ctrl+Q) asks before typed
  // names go, as reading the disc again does; a close that cannot be
  // refused (the session ends) does not ask.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
    if (event.CanVeto()) {
      if (auto* own = dynamic_cast<InitialUpdateView*>(m_view)) own->FinishEditing();
      if (Doc* doc = GetDoc(); doc && !doc->MayDiscardNames(this)) {
        event.Veto();
        return;
      }
    }
    SaveSize();
    event.Skip();
  });
  RecalcLayout();
  FillDriveList();
  return true;
}

wxSize CMainFrame::LeastClientSize() {
  // The top bar lays out the toolbar and the disc bar at their best sizes;
  // below it the list keeps room for its heading and a few rows, in the
  // list's own font, so a larger text scale grows both.
  m_wndReBar->InvalidateBestSize();
  const wxSize bar = m_wndReBar->GetBestSize();
  return wxSize(bar.x, bar.y + 4 * ListRowHeight());
}

int CMainFrame::ListRowHeight() const {
  const wxWindow* list = FindWindow(ID_PANE_FIRST);
  return (list ? list->GetCharHeight() : GetCharHeight()) * 3 / 2 + FromDIP(4);
}

void CMainFrame::SizeFromDiscBar() {
  const wxSize least = LeastClientSize();
  SetMinClientSize(least);
  // The first size: 640 x 480 as before, grown to the least size with room
  // for twelve rows.
  wxSize first = GetClientSize();
  first.IncTo(wxSize(least.x, least.y + 9 * ListRowHeight()));
  // The size the window had when it last closed wins, though never below
  // the least size.
  ConfigSettingsStore store;
  const wxSize stored(StoredSide(store, kWidthKey), StoredSide(store, kHeightKey));
  if (stored.x > 0 && stored.y > 0) {
    first = stored;
    first.IncTo(least);
  }
  SetClientSize(first);
}

void CMainFrame::FitTopBar() {
  const wxSize least = LeastClientSize();
  SetMinClientSize(least);
  wxSize now = GetClientSize();
  if (now.x < least.x || now.y < least.y) {
    now.IncTo(least);
    SetClientSize(now);
  }
  RecalcLayout();
}

void CMainFrame::SaveSize() {
  if (IsMaximized() || IsIconized() || IsFullScreen()) return;
  const wxSize size = GetClientSize();
  ConfigSettingsStore store;
  store.Write(kWidthKey, std::to_string(size.x));
  store.Write(kHeightKey, std::to_string(size.y));
}

void CMainFrame::BuildMenuAndKeys() {
  // Each key shown after a tab is the item's shortcut, which GTK takes only
  // when the focused field does not want the key itself.
  auto* file = new wxMenu;
  file->Append(ID_FILE_REFRESH, _("&Refresh") + "\tF5", _("Read the disc in the drive again"));
  file->Append(ID_FILE_QUERY_CD_INFO, _("&Query CD Info") + "\tCtrl+L", _("Look up the artist, album and titles of this disc"));
  file->Append(ID_FILE_START_RIP, _("&Start Rip...") + "\tCtrl+R", _("Rip the ticked tracks"));
  file->AppendSeparator();
  file->Append(wxID_EXIT, _("E&xit") + "\tCtrl+Q", _("Quit Sonavel; asks first when typed names would be lost"));
  auto* edit = new wxMenu;
  edit->Append(ID_EDIT_TRACK_NAME, _("&Track Name"), _("Edit the title of the highlighted track"));
  edit->Append(wxID_NEW, _("&Clear Names") + "\tCtrl+N", _("Read the disc again and show its own names, dropping those typed"));
  edit->AppendSeparator();
  edit->Append(ID_EDIT_SELECT_ALL, _("&Select All") + "\tCtrl+A", _("Tick every track"));
  edit->Append(ID_EDIT_UNSELECT_ALL, _("&Unselect All") + "\tCtrl+Shift+A", _("Clear every track's tick"));
  edit->AppendSeparator();
  edit->Append(wxID_PREFERENCES, _("&Preferences...") + "\tCtrl+,", _("Change where and how discs are looked up and ripped"));
  auto* view = new wxMenu;
  view->AppendCheckItem(ID_VIEW_TOOLBAR, _("&Toolbar"), _("Show or hide the toolbar"));
  view->AppendCheckItem(ID_VIEW_STATUS_BAR, _("&Status Bar"), _("Show or hide the status bar"));
  auto* help = new wxMenu;
  help->Append(wxID_HELP_CONTENTS, _("&Help"), _("List Help topics"));
  help->AppendSeparator();
  help->Append(wxID_ABOUT, _("&About Sonavel"), _("Show the program's version, licence and web address"));
  auto* bar = new wxMenuBar;
  bar->Append(file, _("&File"));
  bar->Append(edit, _("&Edit"));
  bar->Append(view, _("&View"));
  bar->Append(help, _("&Help"));
  SetMenuBar(bar);

  // The edit keys have no handler of the program's: in an edit field they
  // keep their usual meaning, elsewhere they do nothing.
  wxAcceleratorEntry keys[] = {
      {wxACCEL_CTRL, 'N', wxID_NEW},          {wxACCEL_CTRL, 'O', wxID_OPEN},
      {wxACCEL_CTRL, 'S', wxID_SAVE},         {wxACCEL_NORMAL, WXK_F1, wxID_HELP_CONTEXT},
      {wxACCEL_SHIFT, WXK_F1, wxID_CONTEXT_HELP}, {wxACCEL_NORMAL, WXK_F6, ID_NEXT_PANE},
      {wxACCEL_SHIFT, WXK_F6, ID_PREV_PANE},  {wxACCEL_CTRL, 'Z', wxID_UNDO},
      {wxACCEL_ALT, WXK_BACK, wxID_UNDO},     {wxACCEL_CTRL, 'X', wxID_CUT},
      {wxACCEL_SHIFT, WXK_DELETE, wxID_CUT},  {wxACCEL_CTRL, 'C', wxID_COPY},
      {wxACCEL_CTRL, WXK_INSERT, wxID_COPY},  {wxACCEL_CTRL, 'V', wxID_PASTE},
      {wxACCEL_SHIFT, WXK_INSERT, wxID_PASTE},
  };
  SetAcceleratorTable(wxAcceleratorTable(int(std::size(keys)), keys));
}

bool CMainFrame::BuildReBar() {
  m_wndReBar = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxCLIP_CHILDREN);
  return m_wndReBar->GetHandle() != nullptr;
}

bool CMainFrame::BuildDiscBar() {
  m_wndDlgBar = new wxPanel(m_wndReBar, wxID_ANY);
  if (!m_wndDlgBar->GetHandle()) return false;
  // Each label comes just before its field, so that its mnemonic reaches it.
  auto* driveLabel = new wxStaticText(m_wndDlgBar, wxID_ANY, _("CD &Drive"));
  m_driveList = new wxChoice(m_wndDlgBar, IDC_CD_DRIVE);
  auto* artistLabel = new wxStaticText(m_wndDlgBar, wxID_ANY, _("&Artist"));
  m_artist = new wxTextCtrl(m_wndDlgBar, IDC_ARTIST);
  auto* yearLabel = new wxStaticText(m_wndDlgBar, wxID_ANY, _("&Year"));
  m_year = new wxTextCtrl(m_wndDlgBar, IDC_YEAR);
  auto* albumLabel = new wxStaticText(m_wndDlgBar, wxID_ANY, _("Al&bum"));
  m_album = new wxTextCtrl(m_wndDlgBar, IDC_ALBUM);
  auto* genreLabel = new wxStaticText(m_wndDlgBar, wxID_ANY, _("&Genre"));
  m_genre = new wxTextCtrl(m_wndDlgBar, IDC_GENRE);
  LabelControl(driveLabel, m_driveList);
  LabelControl(artistLabel, m_artist);
  LabelControl(yearLabel, m_year);
  LabelControl(albumLabel, m_album);
  LabelControl(genreLabel, m_genre);
  m_artist->MoveAfterInTabOrder(m_driveList);
  m_year->MoveAfterInTabOrder(m_artist);
  m_album->MoveAfterInTabOrder(m_year);
  m_genre->MoveAfterInTabOrder(m_album);
  // Template 128: 151 x 39 dialog units, with the year and the genre to the
  // right of the artist and the album. Each column of labels widens to its
  // widest label, as a translation may need, and moves what lies right of it.
  auto widest = [this](int least, std::initializer_list<wxWindow*> labels) {
    for (wxWindow* label : labels)
      least = std::max(least, m_wndDlgBar->ConvertPixelsToDialog(label->GetBestSize()).x + 1);
    return least;
  };
  const int leftGrown = widest(29, {driveLabel, artistLabel, albumLabel}) - 29;
  const int rightGrown = leftGrown + widest(24, {yearLabel, genreLabel}) - 24;
  const int l = leftGrown, r = rightGrown;
  const wxSize size = LayOutInDialogUnits(m_wndDlgBar,
                                          {
                                              {{{driveLabel, 4, 3, 29 + l, 8}, {m_driveList, 34 + l, 0, 115, 12}}},
                                              {{{artistLabel, 4, 16, 29 + l, 8},
                                                {m_artist, 34 + l, 13, 115, 12},
                                                {yearLabel, 153 + l, 16, 24 + r - l, 8},
                                                {m_year, 178 + r, 13, 60, 12}}},
                                              {{{albumLabel, 4, 28, 29 + l, 8},
                                                {m_album, 34 + l, 26, 115, 12},
                                                {genreLabel, 153 + l, 28, 24 + r - l, 8},
                                                {m_genre, 178 + r, 26, 60, 12}}},
                                          },
                                          wxSize(240 + r, 39));
  m_wndDlgBar->SetMinSize(size);
  m_wndDlgBar->SetSize(size);
  const int least = m_artist->GetSize().x;
  const int margin = size.x - m_artist->GetRect().GetRight();
  // What moves right as the artist and album fields grow, at its least place.
  std::vector<std::pair<wxWindow*, wxPoint>> right;
  for (wxWindow* w : {static_cast<wxWindow*>(yearLabel), static_cast<wxWindow*>(m_year),
                      static_cast<wxWindow*>(genreLabel), static_cast<wxWindow*>(m_genre)})
    right.emplace_back(w, w->GetPosition());
  m_wndDlgBar->Bind(wxEVT_SIZE, [this, least, margin, right](wxSizeEvent& event) {
    event.Skip();
    // A front cover (a picture the view puts in the bar) keeps the right end.
    wxWindow* cover = nullptr;
    for (wxWindow* child : m_wndDlgBar->GetChildren())
      if (child->IsShown() && dynamic_cast<wxStaticBitmap*>(child)) cover = child;
    const int reserve = cover ? cover->GetSize().x + FromDIP(6) : 0;
    const int width = std::max(least, m_wndDlgBar->GetClientSize().x - m_artist->GetPosition().x - margin - reserve);
    for (wxTextCtrl* box : {m_artist, m_album})
      if (box->GetSize().x != width) box->SetSize(width, -1);
    for (const auto& [window, place] : right) window->Move(place.x + width - least, place.y);
    if (cover) cover->Move(m_genre->GetRect().GetRight() + FromDIP(6), 0);
  });
  return true;
}

void CMainFrame::BuildToolBar() {
  m_wndToolBar = new wxToolBar(m_wndReBar, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTB_HORIZONTAL | wxTB_FLAT | wxTB_NODIVIDER);
  m_bmpToolbar = Png(res::kToolbar);
  m_wndToolBar->SetToolBitmapSize(wxSize(kButtonSize, kButtonSize));
  for (size_t i = 0; i < std::size(kButtons); ++i) {
    const wxRect cell(int(i) * kButtonSize, 0, kButtonSize, kButtonSize);
    wxBitmapBundle image = wxArtProvider::GetBitmapBundle(kButtons[i].icon, wxART_TOOLBAR, wxSize(kButtonSize, kButtonSize));
    if (!image.IsOk())
      image = m_bmpToolbar.IsOk() && m_bmpToolbar.GetWidth() >= cell.GetRight() + 1
                  ? m_bmpToolbar.GetSubBitmap(cell)
                  : wxBitmap(kButtonSize, kButtonSize);
    // The tooltip names the menu command's key too.
    const wxString name = wxGetTranslation(kButtons[i].tooltip);
    const wxMenuItem* command = GetMenuBar() ? GetMenuBar()->FindItem(kButtons[i].id) : nullptr;
    const wxString key = command ? command->GetItemLabel().AfterFirst('\t') : wxString();
    m_wndToolBar->AddTool(kButtons[i].id, name, image, key.empty() ? name : name + " (" + key + ")");
    // The toolbar shows icons only, so the button's name is what a screen reader says.
    m_wndToolBar->SetToolLongHelp(kButtons[i].id, wxGetTranslation(kButtons[i].status));
  }
  m_wndToolBar->Realize();
}

bool CMainFrame::BuildStatusBar() {
  m_wndStatusBar = wxFrame::CreateStatusBar(1 + int(std::size(kIndicators)), wxSTB_DEFAULT_STYLE);
  if (!m_wndStatusBar) return false;
  const int indicator = m_wndStatusBar->GetTextExtent("SCRL").x + FromDIP(16);
  const int widths[] = {-1, indicator, indicator, indicator};
  m_wndStatusBar->SetStatusWidths(int(std::size(widths)), widths);
  SetStatusText(wxGetTranslation(kIdlePrompt), 0);
  return true;
}

void CMainFrame::RecalcLayout() {
  if (!m_wndReBar) return;
  const wxSize client = GetClientSize();
  int top = 0;
  if (m_wndReBar->IsShown()) {
    m_wndReBar->InvalidateBestSize();
    top = m_wndReBar->GetBestSize().y;
    m_wndReBar->SetSize(0, 0, client.x, top);
    m_wndReBar->Layout();
  }
  if (wxWindow* pane = FindWindow(ID_PANE_FIRST)) pane->SetSize(0, top, client.x, std::max(0, client.y - top));
}

void CMainFrame::OnSize(wxSizeEvent&) { RecalcLayout(); }

void CMainFrame::OnIdle(wxIdleEvent& event) {
  event.Skip();
  if (!m_wndStatusBar || !m_wndStatusBar->IsShown()) return;
  for (size_t i = 0; i < std::size(kIndicators); ++i) {
    const wxString text = wxGetKeyState(kIndicators[i].key) ? kIndicators[i].text : "";
    if (m_wndStatusBar->GetStatusText(int(i) + 1) != text) m_wndStatusBar->SetStatusText(text, int(i) + 1);
  }
}

// --- disc bar ---------------------------------------------------------------

void CMainFrame::SetArtistText(const std::string& text) {
  if (m_artist) m_artist->ChangeValue(ToWx(text));
}

void CMainFrame::SetAlbumText(const std::string& text) {
  if (m_album) m_album->ChangeValue(ToWx(text));
}

void CMainFrame::SetYearAndGenreText(const std::string& year, const std::string& genre) {
  for (auto [box, text] : {std::pair{m_year, &year}, std::pair{m_genre, &genre}})
    if (box && FromWx(box->GetValue()) != *text) box->ChangeValue(ToWx(*text));
}

void CMainFrame::FillDriveList() {
  m_driveList->Clear();
  if (CurrentCdSystem()->Drives().Size() == 0) {
    m_driveList->Append(_("No CD drive found"));
    m_driveList->SetSelection(0);
    return;
  }
  DiscModel* doc = GetModel();
  if (!doc) return;
  const std::vector<DriveEntry>& drives = doc->Disc().GetDrives().Entries();
  for (size_t i = 0; i < drives.size(); ++i)
    m_driveList->Append(
        wxString::Format("%d: %s %s", int(i + 1), ForDisplay(drives[i].vendor), ForDisplay(drives[i].product)));
  doc->SelectDrive(0);
  if (m_driveList->GetCount() > 0) m_driveList->SetSelection(0);
}

void CMainFrame::OnDriveSelChange(wxCommandEvent&) {
  const int selection = m_driveList->GetSelection();
  if (selection == wxNOT_FOUND) return;
  DiscModel* doc = GetModel();
  if (!doc) return;
  // Keep leaves the names typed, and the drive they belong to.
  if (!GetDoc()->MayDiscardNames(this)) {
    m_driveList->SetSelection(doc->Disc().GetDriveIndex());
    return;
  }
  // Choosing the drive already selected reads its disc again.
  if (selection == doc->Disc().GetDriveIndex())
    doc->ReopenDrive();
  else
    doc->SelectDrive(selection);
}

void CMainFrame::OnArtistChange(wxCommandEvent&) {
  DiscModel* doc = GetModel();
  if (!doc || !m_artist) return;
  const std::string text = FromWx(m_artist->GetValue());
  if (text == doc->Texts().GetArtist()) return;
  doc->Texts().SetArtist(text, false);
  GetDoc()->SetNamesEdited();
}

void CMainFrame::OnAlbumChange(wxCommandEvent&) {
  DiscModel* doc = GetModel();
  if (!doc || !m_album) return;
  const std::string text = FromWx(m_album->GetValue());
  if (text == doc->Texts().GetAlbum()) return;
  doc->Texts().SetAlbum(text, false);
  GetDoc()->SetNamesEdited();
}

void CMainFrame::OnInfoChange(wxCommandEvent&) {
  DiscModel* doc = GetModel();
  if (!doc || !m_year || !m_genre) return;
  DiscMetadata info = doc->Texts().GetInfo();
  const std::string year = FromWx(m_year->GetValue()), genre = FromWx(m_genre->GetValue());
  if (year == info.date && genre == info.genre) return;
  info.date = year;
  info.genre = genre;
  doc->Texts().SetInfo(info, false);
  GetDoc()->SetNamesEdited();
}

// --- View menu --------------------------------------------------------------

void CMainFrame::OnViewToolBar(wxCommandEvent&) {
  const bool show = !m_wndToolBar->IsShown();
  m_wndToolBar->Show(show);
  m_bandSeparator->Show(show);
  RecalcLayout();
}

void CMainFrame::OnViewStatusBar(wxCommandEvent&) {
  m_wndStatusBar->Show(!m_wndStatusBar->IsShown());
  SendSizeEvent();
}

void CMainFrame::OnUpdateViewToolBar(wxUpdateUIEvent& event) { event.Check(m_wndToolBar && m_wndToolBar->IsShown()); }

void CMainFrame::OnUpdateViewStatusBar(wxUpdateUIEvent& event) {
  event.Check(m_wndStatusBar && m_wndStatusBar->IsShown());
}

// --- help -------------------------------------------------------------------

wxString CMainFrame::FindHelpBook() {
  const wxString name = "sonavel.htb";
  const wxString exeDir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
  // <prefix>/bin/sonavel finds <prefix>/share/sonavel whatever prefix it was built for.
  const wxString dirs[] = {
      exeDir,
      exeDir + "/../share/sonavel",
      SONAVEL_INSTALLED_HELP_DIR,
      SONAVEL_BUILT_HELP_DIR,
  };
  for (const wxString& dir : dirs) {
    const wxFileName book(dir, name);
    if (book.FileExists()) return book.GetFullPath();
  }
  return "";
}

wxString CMainFrame::HelpPageFor(wxWindow* window) const {
  if (IsWithin(window, m_wndDlgBar)) return "discbar.html";
  if (IsWithin(window, m_wndToolBar) || IsWithin(window, m_wndStatusBar)) return "keys.html";
  if (IsWithin(window, FindWindow(ID_PANE_FIRST))) return "tracks.html";
  return "";
}

void CMainFrame::ShowHelp(const wxString& page) {
  if (!m_help) {
    const wxString book = FindHelpBook();
    if (book.empty()) {
      wxMessageBox(_("No help book (sonavel.htb) is installed."), kTitle, wxOK | wxICON_EXCLAMATION, this);
      return;
    }
    auto help = std::make_unique<wxHtmlHelpController>(wxHF_DEFAULT_STYLE, this);
    if (!help->AddBook(wxFileName(book))) {
      wxMessageBox(wxString::Format(_("The help book %s cannot be read."), book), kTitle, wxOK | wxICON_EXCLAMATION,
                   this);
      return;
    }
    m_help = std::move(help);
  }
  if (page.empty() || !m_help->Display(page)) m_help->DisplayContents();
  wxFrame* frame = m_help->GetFrame();
  if (!frame || frame->GetClientData() == this) return;
  // The help window's first showing: centred on this window, and Esc or
  // Ctrl+W closes it.
  frame->SetClientData(this);
  // Every chapter of the contents shows its pages.
  if (wxHtmlHelpWindow* window = m_help->GetHelpWindow(); window && window->GetTreeCtrl())
    window->GetTreeCtrl()->ExpandAll();
  const wxRect main = GetScreenRect();
  const wxSize size = frame->GetSize();
  frame->Move(main.x + (main.width - size.x) / 2, std::max(0, main.y + (main.height - size.y) / 2));
  frame->Bind(wxEVT_CHAR_HOOK, [frame](wxKeyEvent& event) {
    if (event.GetKeyCode() == WXK_ESCAPE || (event.GetKeyCode() == 'W' && event.GetModifiers() == wxMOD_CONTROL))
      frame->Close();
    else
      event.Skip();
  });
}

void CMainFrame::OnHelpContents(wxCommandEvent&) { ShowHelp(""); }

void CMainFrame::OnHelpContext(wxCommandEvent&) { ShowHelp(HelpPageFor(wxWindow::FindFocus())); }

void CMainFrame::OnContextHelpMode(wxCommandEvent&) {
  // Runs until the user clicks a window, which then receives a help event,
  // or presses Esc, which leaves the mode without help.
  const bool prompt = m_wndStatusBar != nullptr;
  const wxString before = prompt ? m_wndStatusBar->GetStatusText(0) : wxString();
  if (prompt) m_wndStatusBar->SetStatusText(wxGetTranslation(kContextHelpPrompt), 0);
  wxContextHelp mode(this, false);
  {
    LeaveOnKey keys(mode);
    mode.BeginContextHelp(this);
  }
  if (prompt) m_wndStatusBar->SetStatusText(before, 0);
}

void CMainFrame::OnHelpEvent(wxHelpEvent& event) { ShowHelp(HelpPageFor(dynamic_cast<wxWindow*>(event.GetEventObject()))); }

}  // namespace sonavel
