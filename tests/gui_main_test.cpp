// SPDX-License-Identifier: GPL-3.0-or-later
// The main window on a display: the real application object starts up with
// sample disc images as its drives; the tests drive the disc bar, the track
// list and the commands from the menu, the toolbar and the keys. Modal
// dialogs are answered through wx's dialog test hooks; the lookup is pointed
// at a closed port on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/filename.h>
#include <wx/html/helpfrm.h>
#include <wx/html/helpwnd.h>
#include <wx/treectrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/translation.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <wx/aboutdlg.h>

#include "app/AboutDlg.h"
#include "app/App.h"
#include "platform/CdDrive.h"
#include "app/Doc.h"
#include "app/MainFrame.h"
#include "model/SettingsRegistry.h"
#include "platform/Version.h"
#include "app/Resources.h"
#include "ui/LookupDialog.h"
#include "ui/PreferencesDialog.h"
#include "ui/TrackEditorDialog.h"
#include "ui/View.h"
#include "app/WxText.h"
#include "platform/Translate.h"
#include "gui_harness.h"

using namespace sonavel;

wxIMPLEMENT_APP_NO_MAIN(WindowApp);

namespace {

// Every hint the document sends, as a second view would hear it.
class HintRecorder : public wxView {
 public:
  std::vector<std::pair<int, long>> hints;
  void OnDraw(wxDC*) override {}
  void OnUpdate(wxView*, wxObject* hint) override { hints.emplace_back(HintOf(hint), HintTrack(hint)); }
};

// Attaches a recorder for one scope; the document outlives it.
class Recording {
 public:
  explicit Recording(Doc* doc) : m_doc(doc) { m_view.SetDocument(doc); }
  ~Recording() {
    m_doc->RemoveView(&m_view);
    m_view.SetDocument(nullptr);
  }
  const std::vector<std::pair<int, long>>& Hints() const { return m_view.hints; }

 private:
  Doc* m_doc;
  HintRecorder m_view;
};

// The title editor answered as a user would: it opens with the document's
// title, the user types `typed` (unless null) and presses OK or Cancel.
class ExpectTitleEditor : public wxExpectModalBase<TrackEditorDialog, ExpectTitleEditor> {
 public:
  ExpectTitleEditor(const char* typed, int button, std::string* shown = nullptr)
      : m_typed(typed), m_button(button), m_shown(shown) {}

 protected:
  int OnInvoked(TrackEditorDialog* dialog) const override {
    EXPECT_EQ(Utf8(dialog->GetTitle()), "Track Title Editor");
    dialog->InitDialog();  // what showing it does: the title goes into the edit
    if (m_shown) *m_shown = Utf8(dialog->GetTitleEdit()->GetValue());
    if (m_typed) dialog->GetTitleEdit()->SetValue(wxString::FromUTF8(m_typed));
    if (m_button == wxID_OK) {
      EXPECT_TRUE(dialog->Validate() && dialog->TransferDataFromWindow());
    }
    return m_button;
  }

 private:
  const char* m_typed;
  int m_button;
  std::string* m_shown;
};

// A file chosen in a file dialog. The toolkit's chooser takes the name
// only once it has handled its events, which a dialog never shown does not
// get by itself.
class ExpectFile : public wxExpectModalBase<wxFileDialog, ExpectFile> {
 public:
  explicit ExpectFile(std::string path, int button = wxID_OK) : m_path(std::move(path)), m_button(button) {}

 protected:
  int OnInvoked(wxFileDialog* dialog) const override {
    if (m_button != wxID_OK) return m_button;
    dialog->SetPath(wxString::FromUTF8(m_path));
    for (int i = 0; i < 500 && dialog->GetPath().empty(); ++i) {
      wxYield();
      wxMilliSleep(10);
    }
    EXPECT_EQ(Utf8(dialog->GetPath()), m_path);
    return m_button;
  }

 private:
  std::string m_path;
  int m_button;
};


TEST_F(MainWindow, StartsWithTheFirstDiscListedAndEveryTrackTicked) {
  Start({Sample("three"), Sample("twelve")});
  EXPECT_EQ(Utf8(frame->GetTitle()), "Sonavel");
  EXPECT_TRUE(frame->IsShown());

  wxChoice* drives = frame->GetDriveList();
  ASSERT_EQ(drives->GetCount(), 2u);
  EXPECT_EQ(Utf8(drives->GetString(0)), "1: Image three.cue");
  EXPECT_EQ(Utf8(drives->GetString(1)), "2: Image twelve.cue");
  EXPECT_EQ(drives->GetSelection(), 0);
  EXPECT_EQ(doc->Model().Disc().GetDriveIndex(), 0);

  EXPECT_EQ(Column(0), (std::vector<std::string>{"01", "02", "03"}));
  EXPECT_EQ(Column(1), DefaultTitles());
  // The sample tracks are 225, 238 and 251 frames long.
  EXPECT_EQ(Column(2), (std::vector<std::string>{"00:03", "00:03", "00:03"}));
  EXPECT_EQ(Checks(), std::vector<bool>(3, true));
  // The list starts with the keyboard focus, which shows as its first row highlighted.
  EXPECT_EQ(view->GetHighlightedRow(), 0);
  EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Unknown Artist");
  EXPECT_EQ(Utf8(frame->GetAlbumEdit()->GetValue()), "Unknown Album");

  // The list is the frame's client window, below the bars and filling the rest.
  EXPECT_EQ(list->GetId(), ID_PANE_FIRST);
  EXPECT_GT(list->GetPosition().y, 0);
  EXPECT_EQ(list->GetPosition().y + list->GetSize().y, frame->GetClientSize().y);
  // The check boxes come first, then the three columns of text; the column
  // of a rip's marks shows only after a rip that marked a row.
  const struct {
    int column;
    const char* heading;
    wxAlignment align;
    int width;  // at least; wider where the check box or the font needs it
  } columns[] = {{TrackList::kCheck, "Rip", wxALIGN_CENTER_HORIZONTAL, 16},
                 {TrackList::kNumber, "No.", wxALIGN_RIGHT, 35},
                 {TrackList::kTitle, "Title", wxALIGN_LEFT, 270},
                 {TrackList::kLength, "Length", wxALIGN_RIGHT, 45}};
  for (const auto& c : columns) {
    SCOPED_TRACE(c.heading);
    const wxDataViewColumn* column = list->ColumnAt(c.column);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(list->GetColumnPosition(column), c.column + 1);
    EXPECT_EQ(Utf8(column->GetTitle()), c.heading);
    EXPECT_EQ(column->GetAlignment(), c.align);
    EXPECT_FALSE(column->IsHidden());
    EXPECT_GE(column->GetWidth(), c.width);
  }
  EXPECT_FALSE(list->MarksShown());
}

// The Title column takes the width the other two leave, never less than 270
// pixels, as the window grows and shrinks.
TEST_F(MainWindow, TheTitleColumnTakesTheFreeWidth) {
  Start({Sample("three")});
  const int others = list->GetColumnWidth(TrackList::kCheck) + list->GetColumnWidth(0) + list->GetColumnWidth(2);
  for (int width : {1200, 500, 900, 1}) {
    SCOPED_TRACE(width);
    frame->SetClientSize(width, frame->GetClientSize().y);
    Settle();
    EXPECT_EQ(list->GetColumnWidth(1), std::max(270, list->GetClientSize().x - others));
    EXPECT_EQ(list->GetColumnWidth(TrackList::kCheck) + list->GetColumnWidth(0) + list->GetColumnWidth(2), others);
  }
}

// The least and the first size of the window come from the top bar, so no
// control of the disc bar is clipped or covers another, whatever the text
// scale and the language (this test runs again with GDK_DPI_SCALE=1.5, and
// in German and in French).
TEST_F(MainWindow, TheDiscBarIsNeverClipped) {
  Start({Sample("three")});
  auto expectWhole = [&](const char* when) {
    SCOPED_TRACE(when);
    const wxRect client(frame->GetClientSize());
    for (wxWindow* child : frame->GetDiscBar()->GetChildren()) {
      const wxRect rect(frame->ScreenToClient(child->GetScreenPosition()), child->GetSize());
      EXPECT_TRUE(client.Contains(rect)) << Utf8(child->GetClassInfo()->GetClassName()) << " at " << rect.x << ","
                                         << rect.y << " " << rect.width << "x" << rect.height << " in "
                                         << client.width << "x" << client.height;
      EXPECT_TRUE(wxRect(frame->GetDiscBar()->GetClientSize()).Contains(child->GetRect()));
      // No label runs into its field, however long its translation.
      for (wxWindow* other : frame->GetDiscBar()->GetChildren())
        EXPECT_TRUE(other == child || !child->GetRect().Intersects(other->GetRect()))
            << Utf8(child->GetLabel()) << " | " << Utf8(other->GetLabel());
    }
    EXPECT_GT(list->GetSize().y, 0);
  };
  EXPECT_GE(frame->GetClientSize().x, frame->GetMinClientSize().x);
  expectWhole("first size");
  frame->SetClientSize(1, 1);
  Settle();
  EXPECT_EQ(frame->GetClientSize(), frame->GetMinClientSize());
  expectWhole("least size");
}

TEST_F(MainWindow, CommandTableMenusToolbarKeysAndStatusBar) {
  Start({Sample("three")});
  wxMenuBar* bar = frame->GetMenuBar();
  std::vector<std::string> menus;
  for (size_t i = 0; i < bar->GetMenuCount(); ++i) {
    std::string items = Utf8(bar->GetMenuLabel(i)) + ":";
    for (wxMenuItem* item : bar->GetMenu(i)->GetMenuItems())
      items += item->IsSeparator() ? " |" : " " + Utf8(item->GetItemLabel()) + "=" + std::to_string(item->GetId());
    menus.push_back(items);
  }
  auto id = [](int number) { return std::to_string(number); };
  // The texts as they were, each key shown after a tab.
  EXPECT_EQ(menus, (std::vector<std::string>{
                       "&File: &Refresh\tF5=" + id(ID_FILE_REFRESH) + " &Query CD Info\tCtrl+L=" +
                           id(ID_FILE_QUERY_CD_INFO) + " &Start Rip...\tCtrl+R=" + id(ID_FILE_START_RIP) +
                           " | E&xit\tCtrl+Q=" + id(wxID_EXIT),
                       "&Edit: &Track Name=" + id(ID_EDIT_TRACK_NAME) + " &Clear Names\tCtrl+N=" + id(wxID_NEW) +
                           " | &Select All\tCtrl+A=" + id(ID_EDIT_SELECT_ALL) +
                           " &Unselect All\tCtrl+Shift+A=" + id(ID_EDIT_UNSELECT_ALL) +
                           " | &Preferences...\tCtrl+,=" + id(wxID_PREFERENCES),
                       "&View: &Toolbar=" + id(ID_VIEW_TOOLBAR) + " &Status Bar=" + id(ID_VIEW_STATUS_BAR),
                       "&Help: &Help=" + id(wxID_HELP_CONTENTS) + " | &About Sonavel=" + id(wxID_ABOUT),
                   }));
  // Every item says in the status bar what it does, and none speaks of documents.
  for (size_t i = 0; i < bar->GetMenuCount(); ++i)
    for (wxMenuItem* item : bar->GetMenu(i)->GetMenuItems()) {
      if (item->IsSeparator()) continue;
      EXPECT_FALSE(item->GetHelp().empty()) << Utf8(item->GetItemLabel());
      EXPECT_EQ(Utf8(item->GetHelp()).find("document"), std::string::npos) << Utf8(item->GetHelp());
    }

  wxToolBar* tools = frame->GetMainToolBar();
  std::vector<int> buttons;
  for (size_t i = 0; i < tools->GetToolsCount(); ++i) {
    const wxToolBarToolBase* tool = tools->GetToolByPos(int(i));
    EXPECT_EQ(tool->GetNormalBitmap().GetSize(), wxSize(24, 24));
    buttons.push_back(tool->GetId());
  }
  EXPECT_EQ(buttons, (std::vector<int>{ID_FILE_REFRESH, ID_FILE_START_RIP, ID_EDIT_TRACK_NAME,
                                       ID_FILE_QUERY_CD_INFO, wxID_HELP_CONTENTS}));
  // Every button names itself and says in the status bar what it does.
  std::vector<std::string> tips;
  for (int button : buttons) {
    tips.push_back(Utf8(tools->GetToolShortHelp(button)));
    EXPECT_FALSE(tools->GetToolLongHelp(button).empty()) << button;
  }
  EXPECT_EQ(tips, (std::vector<std::string>{"Refresh (F5)", "Start Rip (Ctrl+R)", "Track Name", "Query CD Info (Ctrl+L)",
                                            "Help Topics"}));
  EXPECT_EQ(Utf8(tools->FindById(ID_FILE_START_RIP)->GetLabel()), "Start Rip");

  const struct {
    int modifiers, key, command;
  } keys[] = {
      {wxMOD_CONTROL, 'N', wxID_NEW},         {wxMOD_CONTROL, 'O', wxID_OPEN},
      {wxMOD_CONTROL, 'S', wxID_SAVE},        {wxMOD_NONE, WXK_F1, wxID_HELP_CONTEXT},
      {wxMOD_SHIFT, WXK_F1, wxID_CONTEXT_HELP}, {wxMOD_NONE, WXK_F6, ID_NEXT_PANE},
      {wxMOD_SHIFT, WXK_F6, ID_PREV_PANE},    {wxMOD_CONTROL, 'Z', wxID_UNDO},
      {wxMOD_ALT, WXK_BACK, wxID_UNDO},       {wxMOD_CONTROL, 'X', wxID_CUT},
      {wxMOD_SHIFT, WXK_DELETE, wxID_CUT},    {wxMOD_CONTROL, 'C', wxID_COPY},
      {wxMOD_CONTROL, WXK_INSERT, wxID_COPY}, {wxMOD_CONTROL, 'V', wxID_PASTE},
      {wxMOD_SHIFT, WXK_INSERT, wxID_PASTE},
  };
  for (const auto& k : keys) {
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = k.key;
    event.SetControlDown(k.modifiers & wxMOD_CONTROL);
    event.SetShiftDown(k.modifiers & wxMOD_SHIFT);
    event.SetAltDown(k.modifiers & wxMOD_ALT);
    EXPECT_EQ(frame->GetAcceleratorTable()->GetCommand(event), k.command) << "key " << k.key;
  }

  // The edit keys and pane switching do nothing: no dialog, no change.
  Highlight(1);
  view->SetRowChecked(0, false);
  {
    Recording recording(doc);
    auto pressAll = [&] {
      for (int commandId : {int(wxID_UNDO), int(wxID_CUT), int(wxID_COPY), int(wxID_PASTE), int(ID_NEXT_PANE), int(ID_PREV_PANE)}) {
        wxCommandEvent command(wxEVT_MENU, commandId);
        frame->ProcessWindowEvent(command);
      }
    };
    EXPECT_NO_DIALOG(pressAll());
    EXPECT_TRUE(recording.Hints().empty());
  }
  EXPECT_EQ(Checks(), (std::vector<bool>{false, true, true}));
  EXPECT_EQ(view->GetHighlightedRow(), 1);

  wxStatusBar* status = frame->GetStatusBar();
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->GetFieldsCount(), 4);
  EXPECT_EQ(Utf8(status->GetStatusText(0)), "For Help, press F1");
  for (int pane = 1; pane < 4; ++pane)
    EXPECT_TRUE(status->GetStatusText(pane).empty() || status->GetStatusText(pane) == "CAP" ||
                status->GetStatusText(pane) == "NUM" || status->GetStatusText(pane) == "SCRL");

  // View > Toolbar and View > Status Bar hide and show the bars; the list
  // keeps filling what is left.
  FromMenu(ID_VIEW_TOOLBAR);
  EXPECT_FALSE(frame->GetMainToolBar()->IsShown());
  EXPECT_TRUE(frame->GetDiscBar()->IsShown());
  FromMenu(ID_VIEW_STATUS_BAR);
  EXPECT_FALSE(status->IsShown());
  Settle();
  EXPECT_EQ(list->GetPosition().y + list->GetSize().y, frame->GetClientSize().y);
  FromMenu(ID_VIEW_TOOLBAR);
  FromMenu(ID_VIEW_STATUS_BAR);
  EXPECT_TRUE(frame->GetMainToolBar()->IsShown());
  EXPECT_TRUE(status->IsShown());
}

TEST_F(MainWindow, ChoosingTheSecondDriveListsTheSecondDisc) {
  Start({Sample("three"), Sample("twelve")});
  frame->GetArtistEdit()->SetValue("Typed Artist");
  frame->GetDriveList()->SetSelection(1);
  wxCommandEvent choose(wxEVT_CHOICE, IDC_CD_DRIVE);
  choose.SetEventObject(frame->GetDriveList());
  choose.SetInt(1);
  // The typed artist goes only once the user says so.
  Shown question;
  wxTEST_DIALOG(frame->GetDriveList()->ProcessWindowEvent(choose), ExpectMessage(&question, wxID_YES));
  EXPECT_EQ(Utf8(question.message), "Discard the names you typed?");

  EXPECT_EQ(doc->Model().Disc().GetDriveIndex(), 1);
  EXPECT_EQ(view->GetRowCount(), 12);
  EXPECT_EQ(Column(1), DefaultTitles());
  EXPECT_EQ(Checks(), std::vector<bool>(12, true));
  EXPECT_EQ(Cell(11, 0), "12");
  EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Unknown Artist");

  // Choosing the drive already selected reads its disc again.
  view->SetRowChecked(3, false);
  Recording recording(doc);
  frame->GetDriveList()->ProcessWindowEvent(choose);
  const auto& hints = recording.Hints();
  EXPECT_NE(std::find(hints.begin(), hints.end(), std::pair<int, long>{HintDisc, 0}), hints.end());
  EXPECT_TRUE(view->IsRowChecked(3));
}

// A FIFO or a link to a device named as an image would block start-up: the
// drive table leaves them out, and a drive made of one anyway is refused at
// once while the window stays usable.
TEST_F(MainWindow, ImagesThatAreNotRegularFilesNeverBlock) {
  const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "odd_images";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  ASSERT_EQ(mkfifo((dir / "fifo.cue").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir / "zero.cue");
  const std::vector<std::string> images{(dir / "fifo.cue").string(), (dir / "zero.cue").string(), Sample("three")};
  setenv("SONAVEL_DISC_IMAGES", (images[0] + ":" + images[1] + ":" + images[2]).c_str(), 1);
  const DriveTable found = DriveTable::FromSystem();
  unsetenv("SONAVEL_DISC_IMAGES");
  ASSERT_EQ(found.Size(), 1u);
  EXPECT_EQ(found.Entries()[0].source, images[2]);

  Start(images);
  EXPECT_EQ(view->GetRowCount(), 0);
  wxChoice* drives = frame->GetDriveList();
  for (int i : {1, 2}) {
    drives->SetSelection(i);
    wxCommandEvent choose(wxEVT_CHOICE, IDC_CD_DRIVE);
    choose.SetEventObject(drives);
    drives->ProcessWindowEvent(choose);
  }
  EXPECT_EQ(view->GetRowCount(), 3);
}

// The core prints nothing; the window program names on stderr the images
// its drive table left out and what the table of contents it read has wrong.
TEST_F(MainWindow, StartUpNamesImagesLeftOutAndTableWarningsOnStderr) {
  const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "warned_images";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::filesystem::copy_file(std::string(SAMPLES_DIR) + "/three.bin", dir / "back.bin");
  {
    std::ofstream cue(dir / "back.cue");
    cue << "FILE \"back.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
           "  TRACK 02 AUDIO\n    INDEX 01 00:06:00\n  TRACK 03 AUDIO\n    INDEX 01 00:03:00\n";
  }
  const std::string missing = (dir / "missing.cue").string();
  setenv("SONAVEL_DISC_IMAGES", (missing + ":" + (dir / "back.cue").string()).c_str(), 1);
  const DriveTable found = DriveTable::FromSystem();
  unsetenv("SONAVEL_DISC_IMAGES");
  ASSERT_EQ(found.Size(), 1u);

  testing::internal::CaptureStderr();
  StartOn(found);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(view->GetRowCount(), 3);
  for (const std::string& line :
       {"sonavel: " + missing + ": no such file; left out\n",
        std::string("sonavel: track 2: starts at frame 450, not before the next track or the lead-out (frame 225); "
                    "listed with length 0\n")}) {
    size_t at = err.find(line);
    EXPECT_NE(at, std::string::npos) << line << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << "twice: " << line << err;
  }
}

// libcdio keeps the table of contents it read first for as long as a handle
// is open; Refresh and choosing the selected drive again reopen it.
TEST_F(MainWindow, RefreshAndChoosingTheSameDriveShowTheDiscNowInTheDrive) {
  const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "swapped_disc";
  std::filesystem::create_directories(dir);
  const auto insert = [&](const char* sample) {
    std::filesystem::copy_file(std::string(SAMPLES_DIR) + "/" + sample + ".bin", dir / "disc.bin",
                               std::filesystem::copy_options::overwrite_existing);
    std::ifstream in(Sample(sample));
    std::string cue((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cue.replace(cue.find(sample), std::strlen(sample), "disc");
    std::ofstream(dir / "disc.cue", std::ios::trunc) << cue;
  };
  insert("three");
  Start({(dir / "disc.cue").string()});
  ASSERT_EQ(view->GetRowCount(), 3);

  insert("twelve");
  FromToolbar(ID_FILE_REFRESH);
  EXPECT_EQ(view->GetRowCount(), 12);

  insert("three");
  wxCommandEvent choose(wxEVT_CHOICE, IDC_CD_DRIVE);
  choose.SetEventObject(frame->GetDriveList());
  frame->GetDriveList()->ProcessWindowEvent(choose);
  EXPECT_EQ(view->GetRowCount(), 3);
}

TEST_F(MainWindow, TheHiddenTrackIsTheFirstRowUnlessSilentOrTurnedOff) {
  const std::filesystem::path dir = std::filesystem::path(BINARY_DIR) / "hidden_track";
  std::filesystem::create_directories(dir);
  for (const char* disc : {"hid --hidden 150", "silent --pregap 150"}) {
    const std::string make = "python3 " SOURCE_DIR "/tools/make_disc.py --lengths 100,90 " + (dir / disc).string();
    ASSERT_EQ(std::system(make.c_str()), 0);
  }
  Start({(dir / "hid.cue").string(), (dir / "silent.cue").string()});
  ASSERT_EQ(view->GetRowCount(), 3);
  EXPECT_EQ(Cell(0, 0), "00");
  EXPECT_EQ(Cell(0, 1), "Hidden Track");
  EXPECT_EQ(Cell(1, 0), "01");
  EXPECT_EQ(Checks(), std::vector<bool>(3, true));
  EXPECT_FALSE(view->EditTitle(0));  // its title is its own
  ASSERT_TRUE(view->EditTitle(1));   // item 1 is track 1
  EXPECT_EQ(view->GetTitleEditor()->GetValue(), "Track No. 01");

  setenv("SONAVEL_HIDDEN_TRACK", "off", 1);
  FromToolbar(ID_FILE_REFRESH);
  unsetenv("SONAVEL_HIDDEN_TRACK");
  EXPECT_EQ(view->GetRowCount(), 2);
  EXPECT_EQ(Cell(0, 0), "01");

  // Digital silence before track 1 is no hidden track.
  wxCommandEvent choose(wxEVT_CHOICE, IDC_CD_DRIVE);
  choose.SetEventObject(frame->GetDriveList());
  choose.SetInt(1);
  frame->GetDriveList()->SetSelection(1);
  frame->GetDriveList()->ProcessWindowEvent(choose);
  EXPECT_EQ(doc->Model().Disc().GetDriveIndex(), 1);
  EXPECT_EQ(view->GetRowCount(), 2);
  EXPECT_EQ(Cell(0, 0), "01");
}

TEST_F(MainWindow, TypingInTheDiscBarChangesTheDocumentAtEachKeystrokeAndTellsNoView) {
  Start({Sample("three")});
  Recording recording(doc);
  wxUIActionSimulator user;
  const struct {
    wxTextCtrl* edit;
    std::function<std::string()> value;
  } fields[] = {
      {frame->GetArtistEdit(), [this] { return doc->Model().Texts().GetArtist(); }},
      {frame->GetAlbumEdit(), [this] { return doc->Model().Texts().GetAlbum(); }},
      {frame->GetYearEdit(), [this] { return doc->Model().Texts().GetInfo().date; }},
      {frame->GetGenreEdit(), [this] { return doc->Model().Texts().GetInfo().genre; }},
  };
  for (const auto& field : fields) {
    const wxPoint centre = field.edit->GetScreenRect().GetPosition() + field.edit->GetSize() / 2;
    user.MouseMove(centre);
    user.MouseClick();
    ASSERT_TRUE(SettleUntil([&] { return wxWindow::FindFocus() == field.edit; }));
    field.edit->SelectAll();
    std::string expected;
    for (const char* key : {"Z", "o", "e"}) {
      expected += key;
      user.Text(key);
      ASSERT_TRUE(SettleUntil([&] { return field.value() == expected; }))
          << "after typing '" << key << "' the document holds \"" << field.value() << "\"";
    }
    user.Char(WXK_BACK);
    expected.pop_back();
    ASSERT_TRUE(SettleUntil([&] { return field.value() == expected; }));
  }
  EXPECT_EQ(doc->Model().Texts().GetArtist(), "Zo");
  EXPECT_EQ(doc->Model().Texts().GetAlbum(), "Zo");
  EXPECT_EQ(doc->Model().Texts().GetInfo().date + "|" + doc->Model().Texts().GetInfo().genre, "Zo|Zo");
  EXPECT_TRUE(doc->NamesEdited());
  EXPECT_TRUE(recording.Hints().empty());

  // Showing the document's text in the edits does not write it back.
  doc->Model().Texts().SetArtist("Ané", false);
  frame->SetArtistText("Ané");
  frame->SetAlbumText("Shown only");
  Settle();
  EXPECT_EQ(doc->Model().Texts().GetArtist(), "Ané");
  EXPECT_EQ(doc->Model().Texts().GetAlbum(), "Zo");
  EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Ané");
}

// F2, Enter or a double-click edit a title in place; Tab or Down keeps the
// text and goes on to the next title, Esc drops the edit.
TEST_F(MainWindow, TitlesAreEditedInPlace) {
  Start({Sample("three")});
  wxUIActionSimulator user;
  auto titleCell = [&](int row) {
    const wxRect cell = list->GetCellScreenRect(row, TrackList::kTitle);
    EXPECT_FALSE(cell.IsEmpty());
    return wxPoint(cell.x + 40, cell.y + cell.height / 2);
  };
  auto editor = [&] { return view->GetTitleEditor(); };
  auto edited = [&] { return editor() ? Utf8(editor()->GetValue()) : std::string("(none)"); };
  user.MouseMove(titleCell(0));
  user.MouseClick();
  ASSERT_TRUE(SettleUntil([&] { return view->GetHighlightedRow() == 0; }));
  EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_EDIT_TRACK_NAME));

  user.Char(WXK_F2);
  ASSERT_TRUE(SettleUntil([&] { return editor() && wxWindow::FindFocus() == editor(); }));
  EXPECT_EQ(edited(), "Track No. 01");
  user.Text("Dawn");  // over the selected text
  ASSERT_TRUE(SettleUntil([&] { return edited() == "Dawn"; }));
  EXPECT_FALSE(doc->NamesEdited());
  user.Char(WXK_TAB);
  ASSERT_TRUE(SettleUntil([&] { return edited() == "Track No. 02"; }));
  EXPECT_EQ(doc->Model().Tracks()[0].title, "Dawn");
  EXPECT_EQ(Cell(0, 1), "Dawn");
  EXPECT_EQ(view->GetHighlightedRow(), 1);
  EXPECT_TRUE(doc->NamesEdited());

  user.Text("Noon");
  ASSERT_TRUE(SettleUntil([&] { return edited() == "Noon"; }));
  user.Char(WXK_ESCAPE);
  ASSERT_TRUE(SettleUntil([&] { return !editor(); }));
  EXPECT_EQ(doc->Model().Tracks()[1].title, "Track No. 02");
  EXPECT_EQ(Cell(1, 1), "Track No. 02");

  user.Char(WXK_RETURN);  // on the highlighted row
  ASSERT_TRUE(SettleUntil([&] { return edited() == "Track No. 02"; }));
  user.Char(WXK_DOWN);
  ASSERT_TRUE(SettleUntil([&] { return edited() == "Track No. 03"; }));
  user.Text("Dusk");
  ASSERT_TRUE(SettleUntil([&] { return edited() == "Dusk"; }));
  user.Char(WXK_RETURN);
  ASSERT_TRUE(SettleUntil([&] { return !editor(); }));
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Dawn", "Track No. 02", "Dusk"}));

  user.MouseMove(titleCell(1));
  user.MouseDblClick();
  ASSERT_TRUE(SettleUntil([&] { return edited() == "Track No. 02"; }));
  user.Char(WXK_ESCAPE);
  ASSERT_TRUE(SettleUntil([&] { return !editor(); }));

  // Track Name is there for a highlighted row only.
  list->UnselectRow(1);
  frame->UpdateWindowUI();
  EXPECT_FALSE(frame->GetMenuBar()->IsEnabled(ID_EDIT_TRACK_NAME));
}

// Refresh, New and another drive ask before names the user typed go; Keep
// keeps them and reads nothing. Without a typed name nothing is asked.
TEST_F(MainWindow, TypedNamesGoOnlyWhenTheUserSaysSo) {
  Start({Sample("three"), Sample("twelve")});
  auto chooseDrive = [&](int drive) {
    frame->GetDriveList()->SetSelection(drive);
    wxCommandEvent choose(wxEVT_CHOICE, IDC_CD_DRIVE);
    choose.SetEventObject(frame->GetDriveList());
    choose.SetInt(drive);
    frame->GetDriveList()->ProcessWindowEvent(choose);
  };
  const struct {
    const char* name;
    std::function<void()> act;
  } actions[] = {
      {"Refresh", [&] { FromMenu(ID_FILE_REFRESH); }},
      {"Ctrl+N", [&] { FromKey(wxMOD_CONTROL, 'N'); }},
      {"another drive", [&] { chooseDrive(1 - doc->Model().Disc().GetDriveIndex()); }},
  };
  for (const auto& a : actions) {
    SCOPED_TRACE(a.name);
    const int drive = doc->Model().Disc().GetDriveIndex();
    EXPECT_NO_DIALOG(a.act());  // nothing typed: nothing asked
    EXPECT_FALSE(doc->NamesEdited());

    frame->GetArtistEdit()->SetValue("Typed Artist");  // as the user types it
    ASSERT_TRUE(doc->NamesEdited());
    const int now = doc->Model().Disc().GetDriveIndex();
    {
      Recording recording(doc);
      Shown question;
      wxTEST_DIALOG(a.act(), ExpectMessage(&question, wxID_NO));
      EXPECT_EQ(Utf8(question.message), "Discard the names you typed?");
      EXPECT_EQ(Utf8(question.yes) + "|" + Utf8(question.no), "Discard|Keep");
      EXPECT_TRUE(recording.Hints().empty());
    }
    EXPECT_EQ(doc->Model().Texts().GetArtist(), "Typed Artist");
    EXPECT_EQ(doc->Model().Disc().GetDriveIndex(), now);
    EXPECT_EQ(frame->GetDriveList()->GetSelection(), now);

    Shown question;
    wxTEST_DIALOG(a.act(), ExpectMessage(&question, wxID_YES));
    EXPECT_EQ(doc->Model().Texts().GetArtist(), "Unknown Artist");
    EXPECT_FALSE(doc->NamesEdited());
    (void)drive;
  }
}

TEST_F(MainWindow, SelectAllUnselectAllAndRefreshFromMenuAndToolbar) {
  Start({Sample("three")});
  FromMenu(ID_EDIT_UNSELECT_ALL);
  EXPECT_EQ(Checks(), std::vector<bool>(3, false));
  Highlight(2);
  FromMenu(ID_EDIT_SELECT_ALL);
  EXPECT_EQ(Checks(), std::vector<bool>(3, true));
  EXPECT_EQ(view->GetHighlightedRow(), 2);

  // The user's own ticks: a click on a box, the space bar on the focused row.
  wxUIActionSimulator user;
  wxRect box = list->GetCellScreenRect(0, TrackList::kCheck);
  ASSERT_FALSE(box.IsEmpty());
  user.MouseMove(box.GetPosition() + box.GetSize() / 2);
  user.MouseClick();
  ASSERT_TRUE(SettleUntil([&] { return !view->IsRowChecked(0); }));
  box = list->GetCellScreenRect(1, TrackList::kTitle);
  ASSERT_FALSE(box.IsEmpty());
  user.MouseMove(wxPoint(box.x + 40, box.y + box.height / 2));
  user.MouseClick();
  ASSERT_TRUE(SettleUntil([&] { return view->GetHighlightedRow() == 1; }));
  user.Char(WXK_SPACE);
  ASSERT_TRUE(SettleUntil([&] { return !view->IsRowChecked(1); }));
  user.Char(WXK_SPACE);
  ASSERT_TRUE(SettleUntil([&] { return view->IsRowChecked(1); }));
  EXPECT_EQ(Checks(), (std::vector<bool>{false, true, true}));

  for (const auto& refresh : std::vector<std::function<void()>>{[&] { FromMenu(ID_FILE_REFRESH); },
                                                                [&] { FromToolbar(ID_FILE_REFRESH); }}) {
    doc->Model().Texts().SetTrackTitle(1, "Looked-up title");
    doc->Model().Texts().SetArtist("Someone", true);
    doc->Model().Texts().SetAlbum("Something", true);
    view->SetRowChecked(0, false);
    Highlight(1);
    EXPECT_EQ(Cell(1, 1), "Looked-up title");
    EXPECT_EQ(Utf8(frame->GetAlbumEdit()->GetValue()), "Something");
    refresh();
    EXPECT_EQ(Column(1), DefaultTitles());
    EXPECT_EQ(Checks(), std::vector<bool>(3, true));
    EXPECT_EQ(view->GetHighlightedRow(), -1);
    EXPECT_EQ(doc->Model().Texts().GetArtist(), "Unknown Artist");
    EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Unknown Artist");
    EXPECT_EQ(Utf8(frame->GetAlbumEdit()->GetValue()), "Unknown Album");
  }
}

TEST_F(MainWindow, TrackNameEditsTheHighlightedRowOnly) {
  Start({Sample("three")});
  const struct {
    const char* name;
    std::function<void(MainWindow&)> send;
    const char* typed;
    int button;
    std::string title;  // of track 2 afterwards
  } cases[] = {
      {"menu, OK", [](MainWindow& t) { t.FromMenu(ID_EDIT_TRACK_NAME); }, "Song Two", wxID_OK, "Song Two"},
      {"toolbar, OK", [](MainWindow& t) { t.FromToolbar(ID_EDIT_TRACK_NAME); }, "Zweites Lied", wxID_OK,
       "Zweites Lied"},
      {"Cancel after typing", [](MainWindow& t) { t.FromMenu(ID_EDIT_TRACK_NAME); }, "Not kept", wxID_CANCEL,
       "Zweites Lied"},
      {"OK, unchanged", [](MainWindow& t) { t.FromMenu(ID_EDIT_TRACK_NAME); }, nullptr, wxID_OK, "Zweites Lied"},
      {"OK, emptied", [](MainWindow& t) { t.FromToolbar(ID_EDIT_TRACK_NAME); }, "", wxID_OK, ""},
  };
  view->SetRowChecked(0, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Highlight(1);
    const std::string before = doc->Model().Tracks()[1].title;
    std::string shown;
    Recording recording(doc);
    wxTEST_DIALOG(c.send(*this), ExpectTitleEditor(c.typed, c.button, &shown));
    EXPECT_EQ(shown, before);
    EXPECT_EQ(doc->Model().Tracks()[1].title, c.title);
    EXPECT_EQ(Cell(1, 1), c.title);
    EXPECT_EQ(Column(1)[0], "Track No. 01");
    EXPECT_EQ(Column(1)[2], "Track No. 03");
    EXPECT_EQ(Checks(), (std::vector<bool>{false, true, true}));
    EXPECT_EQ(view->GetHighlightedRow(), 1);
    // OK stores the title and tells the views, even when it did not change.
    const std::vector<std::pair<int, long>> told =
        c.button == wxID_OK ? std::vector<std::pair<int, long>>{{HintTrackTitle, 1}} : std::vector<std::pair<int, long>>{};
    EXPECT_EQ(recording.Hints(), told);
  }

  // No highlighted row: no dialog, nothing changes.
  list->UnselectRow(1);
  EXPECT_NO_DIALOG(FromMenu(ID_EDIT_TRACK_NAME));
  EXPECT_NO_DIALOG(FromToolbar(ID_EDIT_TRACK_NAME));
  EXPECT_EQ(Cell(1, 1), "");
}

TEST_F(MainWindow, QueryCdInfoRunsTheLookupAndItsMessagesAreMessageBoxes) {
  Start({Sample("three")});
  for (const auto& send : std::vector<std::function<void()>>{[&] { FromMenu(ID_FILE_QUERY_CD_INFO); },
                                                             [&] { FromToolbar(ID_FILE_QUERY_CD_INFO); }}) {
    Shown shown;
    wxTEST_DIALOG(send(), ExpectMessage(&shown));
    // The original sentence, then the server asked and why it failed.
    EXPECT_EQ(Utf8(shown.message).substr(0, Utf8(shown.message).find("\n\nServer: 127.0.0.1:")),
              "Cannot Query CD Database. Check your Internet connection.");
    EXPECT_NE(Utf8(shown.message).find("\nReason: error 10061: connection refused"), std::string::npos)
        << Utf8(shown.message);
    EXPECT_EQ(Utf8(shown.caption), "Sonavel");
    EXPECT_TRUE(shown.style & wxICON_EXCLAMATION);
    EXPECT_TRUE(shown.style & wxOK);
    EXPECT_EQ(Column(1), DefaultTitles());
  }
}

TEST_F(MainWindow, HelpOpensTheBookAtThePageForTheFocus) {
  Start({Sample("three")});
  ASSERT_FALSE(CMainFrame::FindHelpBook().empty());
  auto helpFrame = []() -> wxHtmlHelpFrame* {
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* f = dynamic_cast<wxHtmlHelpFrame*>(w)) return f;
    return nullptr;
  };
  auto page = [&]() {
    wxHtmlHelpFrame* f = helpFrame();
    return f ? Utf8(f->GetHelpWindow()->GetHtmlWindow()->GetOpenedPage()) : std::string("(no help window)");
  };
  FromToolbar(wxID_HELP_CONTENTS);
  ASSERT_NE(helpFrame(), nullptr);
  EXPECT_TRUE(helpFrame()->IsShown());
  EXPECT_NE(page().find("index.html"), std::string::npos) << page();
  // Shown as a page, not as its markup.
  const std::string text = Utf8(helpFrame()->GetHelpWindow()->GetHtmlWindow()->ToText());
  EXPECT_NE(text.find("Sonavel turns the audio tracks"), std::string::npos) << text;
  EXPECT_EQ(text.find("<h2>"), std::string::npos) << text;

  frame->GetArtistEdit()->SetFocus();
  ASSERT_TRUE(SettleUntil([&] { return wxWindow::FindFocus() == frame->GetArtistEdit(); }));
  FromKey(wxMOD_NONE, WXK_F1);
  EXPECT_NE(page().find("discbar.html"), std::string::npos) << page();

  list->SetFocus();
  ASSERT_TRUE(SettleUntil([&] { return wxWindow::FindFocus() == list; }));
  FromKey(wxMOD_NONE, WXK_F1);
  EXPECT_NE(page().find("tracks.html"), std::string::npos) << page();

  FromMenu(wxID_HELP_CONTENTS);
  EXPECT_NE(page().find("index.html"), std::string::npos) << page();
  // It tells of the formats, the verification and the log.
  const std::string index = Utf8(helpFrame()->GetHelpWindow()->GetHtmlWindow()->ToText());
  for (const char* word : {"MP3", "FLAC", "Opus", "AccurateRip", "rip log"})
    EXPECT_NE(index.find(word), std::string::npos) << word;

  // Its contents open with every chapter expanded.
  wxTreeCtrl* contents = helpFrame()->GetHelpWindow()->GetTreeCtrl();
  ASSERT_NE(contents, nullptr);
  int chapters = 0;
  wxTreeItemIdValue cookie;
  for (wxTreeItemId item = contents->GetFirstChild(contents->GetRootItem(), cookie); item.IsOk();
       item = contents->GetNextChild(contents->GetRootItem(), cookie)) {
    if (!contents->ItemHasChildren(item)) continue;
    ++chapters;
    EXPECT_TRUE(contents->IsExpanded(item)) << Utf8(contents->GetItemText(item));
  }
  EXPECT_GT(chapters, 0);

  // Centred on the main window; Esc and Ctrl+W close it.
  const wxPoint centre = frame->GetScreenRect().GetPosition() + frame->GetSize() / 2;
  const wxPoint helpCentre = helpFrame()->GetScreenRect().GetPosition() + helpFrame()->GetSize() / 2;
  EXPECT_LE(std::abs(centre.x - helpCentre.x), 40) << centre.x << " " << helpCentre.x;
  for (int modifiers : {int(wxMOD_NONE), int(wxMOD_CONTROL)}) {
    FromMenu(wxID_HELP_CONTENTS);
    ASSERT_NE(helpFrame(), nullptr);
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = modifiers == wxMOD_CONTROL ? int('W') : int(WXK_ESCAPE);
    key.SetControlDown(modifiers == wxMOD_CONTROL);
    key.SetEventObject(helpFrame());
    helpFrame()->ProcessWindowEvent(key);
    ASSERT_TRUE(SettleUntil([&] { return !helpFrame() || !helpFrame()->IsShown(); })) << modifiers;
  }
}

TEST_F(MainWindow, ContextHelpModeShowsThePageOfTheClickedWindow) {
  Start({Sample("three")});
  // Shift+F1, then a click on the Album edit: the page about the disc bar.
  // The click comes from outside, once the mode has taken the mouse.
  const wxPoint album = frame->GetAlbumEdit()->GetScreenRect().GetPosition() + frame->GetAlbumEdit()->GetSize() / 2;
  const std::string click = "xdotool mousemove " + std::to_string(album.x) + " " + std::to_string(album.y) + " click 1";
  wxTimer user;
  user.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (wxWindow::GetCapture() == frame && std::system(click.c_str()) != 0) ADD_FAILURE() << click;
  });
  user.Start(100);
  FromKey(wxMOD_SHIFT, WXK_F1);
  user.Stop();
  wxHtmlHelpFrame* help = nullptr;
  for (wxWindow* w : wxTopLevelWindows)
    if (!help) help = dynamic_cast<wxHtmlHelpFrame*>(w);
  ASSERT_NE(help, nullptr);
  EXPECT_NE(Utf8(help->GetHelpWindow()->GetHtmlWindow()->GetOpenedPage()).find("discbar.html"), std::string::npos);
}

// Esc leaves context-help mode without help, the prompt shows while the mode
// lasts, and keys reach the window again afterwards.
TEST_F(MainWindow, EscLeavesContextHelpMode) {
  Start({Sample("three")});
  wxTextCtrl* artist = frame->GetArtistEdit();
  wxUIActionSimulator user;
  user.MouseMove(artist->GetScreenRect().GetPosition() + artist->GetSize() / 2);
  user.MouseClick();
  ASSERT_TRUE(SettleUntil([&] { return wxWindow::FindFocus() == artist; }));
  artist->SelectAll();

  std::string prompt;
  int ticks = 0;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (wxWindow::GetCapture() != frame) return;
    if (ticks++ == 0) {
      prompt = Utf8(frame->GetStatusBar()->GetStatusText(0));
      if (std::system("xdotool key Escape") != 0) ADD_FAILURE() << "xdotool key Escape";
    } else if (ticks == 300) {
      // Still in the mode half a minute after the Esc, however busy the
      // machine: leave it with a click so that the test ends.
      ADD_FAILURE() << "Esc did not leave context-help mode";
      const wxPoint at = frame->GetStatusBar()->GetScreenRect().GetPosition() + wxPoint(5, 5);
      std::system(("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1").c_str());
    }
  });
  timer.Start(100);
  FromKey(wxMOD_SHIFT, WXK_F1);
  timer.Stop();
  // The mode ends when the Esc arrives, not at a time: later ticks only wait.
  EXPECT_GE(ticks, 1);
  EXPECT_EQ(prompt, "Select an object on which to get Help");
  EXPECT_EQ(Utf8(frame->GetStatusBar()->GetStatusText(0)), "For Help, press F1");
  EXPECT_EQ(wxWindow::GetCapture(), nullptr);
  for (wxWindow* w : wxTopLevelWindows) EXPECT_EQ(dynamic_cast<wxHtmlHelpFrame*>(w), nullptr);

  user.Text("Z");
  EXPECT_TRUE(SettleUntil([&] { return doc->Model().Texts().GetArtist() == "Z"; })) << doc->Model().Texts().GetArtist();
}

// Closing the window asks before typed names go, by the close button, File >
// Exit and Ctrl+Q alike; Keep leaves the window and the names as they were.
// With nothing typed it closes without a question.
TEST_F(MainWindow, ClosingAsksBeforeTypedNamesGo) {
  Start({Sample("three")});
  wxTextCtrl* artist = frame->GetArtistEdit();
  wxUIActionSimulator user;
  user.MouseMove(artist->GetScreenRect().GetPosition() + artist->GetSize() / 2);
  user.MouseClick();
  ASSERT_TRUE(SettleUntil([&] { return wxWindow::FindFocus() == artist; }));
  wxWeakRef<wxWindow> alive(frame);
  auto ctrlQ = [&] {
    user.Char('q', wxMOD_CONTROL);
    for (int i = 0; i < 20; ++i) {
      Settle();
      wxMilliSleep(10);
    }
  };
  const struct {
    const char* name;
    std::function<void()> close;
  } ways[] = {
      {"close button", [&] { frame->Close(); }},
      {"File > Exit", [&] { FromMenu(wxID_EXIT); }},
      {"Ctrl+Q", ctrlQ},
  };
  artist->SetValue("Typed Artist");  // as the user types it
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    Shown question;
    wxTEST_DIALOG(way.close(), ExpectMessage(&question, wxID_NO));
    EXPECT_EQ(Utf8(question.message), "Discard the names you typed?");
    EXPECT_EQ(Utf8(question.yes) + "|" + Utf8(question.no), "Discard|Keep");
    Settle();
    ASSERT_TRUE(alive && !alive->IsBeingDeleted());
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(doc->Model().Texts().GetArtist(), "Typed Artist");
  }

  // A title still being edited in place counts as typed.
  doc->ForgetTypedNames();
  ASSERT_TRUE(view->EditTitle(1));
  view->GetTitleEditor()->ChangeValue("Typed Title");
  {
    Shown question;
    wxTEST_DIALOG(FromMenu(wxID_EXIT), ExpectMessage(&question, wxID_NO));
    EXPECT_EQ(Utf8(question.message), "Discard the names you typed?");
  }
  EXPECT_EQ(doc->Model().Tracks()[1].title, "Typed Title");

  // Discard closes it.
  Shown question;
  wxTEST_DIALOG(FromMenu(wxID_EXIT), ExpectMessage(&question, wxID_YES));
  Settle();
  EXPECT_TRUE(!alive || alive->IsBeingDeleted());
  frame = nullptr;
}

TEST_F(MainWindow, ClosingWithNothingTypedAsksNothing) {
  Start({Sample("three")});
  wxWeakRef<wxWindow> alive(frame);
  EXPECT_NO_DIALOG(FromMenu(wxID_EXIT));
  Settle();
  EXPECT_TRUE(!alive || alive->IsBeingDeleted());
  frame = nullptr;
}

// The about box is the desktop's, with the name, version, a description,
// copyright, licence and web address.
TEST_F(MainWindow, AboutSaysWhatTheProgramIsAndItsLicence) {
  const wxAboutDialogInfo info = AboutInfo();
  EXPECT_EQ(Utf8(info.GetName()), "Sonavel");
  EXPECT_EQ(Utf8(info.GetVersion()), kVersion);
  EXPECT_FALSE(info.GetDescription().empty());
  EXPECT_EQ(Utf8(info.GetDescription()).find('\n'), std::string::npos);  // one line
  EXPECT_NE(Utf8(info.GetCopyright()).find("Sonavel developers"), std::string::npos);
  EXPECT_NE(Utf8(info.GetLicence()).find("GPL-3.0-or-later"), std::string::npos);
  EXPECT_EQ(Utf8(info.GetWebSiteURL()).rfind("https://", 0), 0u);
  EXPECT_TRUE(info.HasIcon());
  Start({Sample("three")});
  ASSERT_NE(frame->GetMenuBar()->FindItem(wxID_ABOUT), nullptr);
}

// Preferences, cancelled; its title and the labels of its fields, check
// boxes and buttons (mnemonics included) are kept.
struct ShownTexts {
  std::string title;
  std::vector<std::string> labels;
};
void CollectLabels(const wxWindow* window, std::vector<std::string>& labels) {
  for (const wxWindow* child : window->GetChildren()) {
    if (dynamic_cast<const wxStaticText*>(child) || dynamic_cast<const wxCheckBox*>(child) ||
        dynamic_cast<const wxButton*>(child))
      labels.push_back(Utf8(child->GetLabel()));
    CollectLabels(child, labels);
  }
}
class ExpectPreferencesTexts : public wxExpectModalBase<PreferencesDialog, ExpectPreferencesTexts> {
 public:
  explicit ExpectPreferencesTexts(ShownTexts* shown) : m_shown(shown) {}

 protected:
  int OnInvoked(PreferencesDialog* dialog) const override {
    m_shown->title = Utf8(dialog->GetTitle());
    CollectLabels(dialog, m_shown->labels);
    return wxID_CANCEL;
  }

 private:
  ShownTexts* m_shown;
};

// The mnemonic letters that more than one of `labels` claims, in order;
// empty when each is distinct.
std::string MnemonicClashes(const std::vector<std::string>& labels) {
  std::vector<wxString> seen;
  std::string clashes;
  for (const std::string& label : labels) {
    const wxString text = wxString::FromUTF8(label);
    const size_t at = text.find('&');
    if (at == wxString::npos || at + 1 >= text.size()) continue;
    const wxString key = text.Mid(at + 1, 1).Lower();
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) clashes += Utf8(key) + " (" + label + ") ";
    seen.push_back(key);
  }
  return clashes;
}

// The main window's mnemonics: the menu bar's and the disc bar's labels.
std::vector<std::string> MainWindowLabels(CMainFrame* frame) {
  std::vector<std::string> labels;
  for (size_t i = 0; i < frame->GetMenuBar()->GetMenuCount(); ++i)
    labels.push_back(Utf8(frame->GetMenuBar()->GetMenuLabel(i)));
  CollectLabels(frame->GetAlbumEdit()->GetParent(), labels);
  return labels;
}

// The items of each menu, whose mnemonics count within that menu alone.
std::string MenuClashes(CMainFrame* frame) {
  std::string clashes;
  for (size_t i = 0; i < frame->GetMenuBar()->GetMenuCount(); ++i) {
    std::vector<std::string> items;
    for (const wxMenuItem* item : frame->GetMenuBar()->GetMenu(i)->GetMenuItems())
      if (!item->IsSeparator()) items.push_back(Utf8(item->GetItemLabel()));
    clashes += MnemonicClashes(items);
  }
  return clashes;
}

// Under a German or a French locale the window speaks the user's language:
// the menus, the disc bar, the list's headings and Preferences, whose
// mnemonics stay distinct as the main window's do; the keys stay as they are.
TEST_F(MainWindow, TheWindowSpeaksTheUsersLanguage) {
  {
    ScopedLanguage german("de_DE.UTF-8");
    Start({Sample("three")});
    wxMenuBar* bar = frame->GetMenuBar();
    std::vector<std::string> menus;
    for (size_t i = 0; i < bar->GetMenuCount(); ++i) menus.push_back(Utf8(bar->GetMenuLabel(i)));
    EXPECT_EQ(menus, (std::vector<std::string>{"&Datei", "&Bearbeiten", "&Ansicht", "&Hilfe"}));
    EXPECT_EQ(Utf8(bar->FindItem(wxID_EXIT)->GetItemLabel()), "&Beenden\tCtrl+Q");
    EXPECT_EQ(Utf8(list->ColumnAt(TrackList::kLength)->GetTitle()), "L\u00e4nge");
    EXPECT_EQ(MnemonicClashes(MainWindowLabels(frame)), "");
    EXPECT_EQ(MenuClashes(frame), "");
    // The C library follows, for the toolkit's own buttons and dialogs, but
    // numbers keep the form files and logs are written in.
    EXPECT_EQ(std::string(setlocale(LC_MESSAGES, nullptr)).rfind("de_DE", 0), 0u);
    EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
    ShownTexts preferences;
    wxTEST_DIALOG(FromMenu(wxID_PREFERENCES), ExpectPreferencesTexts(&preferences));
    EXPECT_EQ(preferences.title, "Einstellungen");
    // The model's texts, from the same catalogs through the C library.
    EXPECT_STREQ(Tr("the lookup failed"), "die Suche ist gescheitert");
    for (const char* label : {"CD nachschlagen", "&Dateinamen:", "E&rmitteln", "Cue-S&heet schreiben", "Abbrechen"})
      EXPECT_NE(std::find(preferences.labels.begin(), preferences.labels.end(), label), preferences.labels.end())
          << label;
    EXPECT_EQ(MnemonicClashes(preferences.labels), "");
    // Every choice a setting offers has its label in the catalog; a label
    // of digits alone needs none.
    for (const SettingKey* key : setting::kAllSettings)
      for (const SettingChoice& choice : key->choices)
        if (std::string_view(choice.label).find_first_not_of("0123456789") != std::string_view::npos) {
          EXPECT_NE(wxTranslations::Get()->GetTranslatedString(choice.label), nullptr) << choice.label;
        }
    {
      // A busy text longer than the busy dialog's line wraps inside it.
      wxString words;
      for (int i = 0; i < 12; ++i) words += "Leseversatz ";
      LookupDialog busy(frame, words);
      for (wxWindow* child : busy.GetChildren())
        EXPECT_TRUE(wxRect(busy.GetClientSize()).Contains(child->GetRect())) << Utf8(child->GetLabel());
    }
    {
      // The title editor's fields make room for their labels.
      TrackEditorDialog editor(frame);
      for (wxWindow* one : editor.GetChildren())
        for (wxWindow* other : editor.GetChildren())
          EXPECT_TRUE(one == other || !one->GetRect().Intersects(other->GetRect()))
              << Utf8(one->GetLabel()) << " | " << Utf8(other->GetLabel());
    }
    CloseAndExit();
  }
  {
    ScopedLanguage french("fr_FR.UTF-8");
    Start({Sample("three")});
    EXPECT_EQ(Utf8(frame->GetMenuBar()->GetMenuLabel(3)), "Aid&e");
    EXPECT_EQ(MnemonicClashes(MainWindowLabels(frame)), "");
    EXPECT_EQ(MenuClashes(frame), "");
    ShownTexts preferences;
    wxTEST_DIALOG(FromMenu(wxID_PREFERENCES), ExpectPreferencesTexts(&preferences));
    EXPECT_EQ(preferences.title, "Pr\u00e9f\u00e9rences");
    for (const char* label : {"&Serveur CDDB :", "&D\u00e9tecter", "Mode de &lecture :"})
      EXPECT_NE(std::find(preferences.labels.begin(), preferences.labels.end(), label), preferences.labels.end())
          << label;
    EXPECT_EQ(MnemonicClashes(preferences.labels), "");
    CloseAndExit();
  }
  {
    // A language the program has no catalog for leaves the window English,
    // though the toolkit knows some of its words.
    ScopedLanguage dutch("nl_NL.UTF-8");
    Start({Sample("three")});
    EXPECT_EQ(Utf8(frame->GetMenuBar()->GetMenuLabel(0)), "&File");
    EXPECT_EQ(Utf8(frame->GetMainToolBar()->GetToolShortHelp(ID_FILE_REFRESH)), "Refresh (F5)");
    CloseAndExit();
  }
  Start({Sample("three")});
  EXPECT_EQ(Utf8(frame->GetMenuBar()->GetMenuLabel(0)), "&File");
}

// In English too each key reaches one control: the main window's menus, their
// items and the disc bar, and Preferences with its OK and Cancel, which the toolkit gives
// their stock mnemonics.
TEST_F(MainWindow, EnglishMnemonicsAreDistinct) {
  Start({Sample("three")});
  EXPECT_EQ(MnemonicClashes(MainWindowLabels(frame)), "");
  EXPECT_EQ(MenuClashes(frame), "");
  ShownTexts preferences;
  wxTEST_DIALOG(FromMenu(wxID_PREFERENCES), ExpectPreferencesTexts(&preferences));
  size_t stock = 0;
  for (std::string& label : preferences.labels)
    if (label == "OK" || label == "Cancel") {
      label.insert(0, "&");
      ++stock;
    }
  EXPECT_EQ(stock, 2u);
  EXPECT_EQ(MnemonicClashes(preferences.labels), "");
}

TEST_F(MainWindow, StartRipIsOfferedOnlyWithATickedTrackAndNothingTickedMakesNoFolder) {
  Start({Sample("three")});
  const fs::path here = fs::current_path();
  const fs::path work = g_scratch / "no-rip";
  fs::create_directories(work);
  fs::current_path(work);
  wxMenuItem* item = frame->GetMenuBar()->FindItem(ID_FILE_START_RIP);
  ASSERT_NE(item, nullptr);
  auto offered = [&] {
    frame->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    frame->GetMainToolBar()->UpdateWindowUI(wxUPDATE_UI_RECURSE);
    frame->DoMenuUpdates();
    EXPECT_EQ(item->IsEnabled(), frame->GetMainToolBar()->GetToolEnabled(ID_FILE_START_RIP));
    return item->IsEnabled();
  };
  EXPECT_TRUE(offered());
  FromMenu(ID_EDIT_UNSELECT_ALL);
  EXPECT_FALSE(offered());
  // Even a command that arrives meanwhile makes nothing.
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_START_RIP));
  EXPECT_NO_DIALOG(FromToolbar(ID_FILE_START_RIP));
  Settle();
  EXPECT_TRUE(fs::is_empty(work));
  view->SetRowChecked(1, true);
  EXPECT_TRUE(offered());
  fs::current_path(here);
}

TEST_F(MainWindow, TheWindowKeepsItsSizeButNeverStartsBelowTheLeastSize) {
  Start({Sample("three")});
  const wxSize least = frame->GetMinClientSize();
  const wxSize first = frame->GetClientSize();
  const wxSize larger = first + wxSize(80, 60);
  frame->SetClientSize(larger);
  Settle();
  const wxSize left = frame->GetClientSize();
  CloseAndExit();
  Start({Sample("three")});
  EXPECT_EQ(frame->GetClientSize(), left);

  // A size below the least, or no size at all, in the file.
  const struct {
    const char* width;
    const char* height;
  } stored[] = {{"10", "10"}, {"-5", "abc"}, {"99999999", "400"}};
  for (const auto& s : stored) {
    CloseAndExit();
    wxConfigBase::Get()->Write("/window/width", s.width);
    wxConfigBase::Get()->Write("/window/height", s.height);
    wxConfigBase::Get()->Flush();
    Start({Sample("three")});
    const wxSize size = frame->GetClientSize();
    EXPECT_GE(size.x, least.x) << s.width << "x" << s.height;
    EXPECT_GE(size.y, least.y) << s.width << "x" << s.height;
  }
}

TEST_F(MainWindow, NewRereadsTheDiscOpenRemembersTheFileSaveWritesAnEmptyFile) {
  const fs::path dir = g_scratch / "files";
  fs::create_directories(dir);
  const fs::path conf = g_scratch / "home" / ".config" / "Sonavel" / "Sonavel.conf";
  Start({Sample("three")});
  Doc* const first = doc;

  auto changeEverything = [&] {
    doc->Model().Texts().SetTrackTitle(0, "Changed");
    doc->Model().Texts().SetArtist("Someone", true);
    view->SetRowChecked(2, false);
  };
  auto expectReread = [&] {
    EXPECT_EQ(CurrentDoc(), first);
    EXPECT_EQ(Column(1), DefaultTitles());
    EXPECT_EQ(Checks(), std::vector<bool>(3, true));
    EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Unknown Artist");
    EXPECT_EQ(Utf8(frame->GetTitle()), "Sonavel");
    EXPECT_EQ(doc->Model().Disc().GetDriveIndex(), 0);
  };

  changeEverything();
  EXPECT_NO_DIALOG(FromKey(wxMOD_CONTROL, 'N'));
  expectReread();

  // Open: five files, of which the last four are remembered, newest first.
  std::vector<std::string> opened;
  for (int i = 1; i <= 5; ++i) {
    const fs::path file = dir / ("disc " + std::to_string(i) + ".txt");
    std::ofstream(file) << "not read";
    changeEverything();
    wxTEST_DIALOG(FromKey(wxMOD_CONTROL, 'O'), ExpectFile(file.string()));
    expectReread();
    opened.push_back(file.string());
  }
  std::string text;
  {
    std::ifstream in(conf);
    std::stringstream all;
    all << in.rdbuf();
    text = all.str();
  }
  EXPECT_NE(text.find("[Recent\\ File\\ List]"), std::string::npos) << text;  // the file's escaping
  for (int i = 1; i <= 4; ++i)
    EXPECT_NE(text.find("File" + std::to_string(i) + "=" + opened[5 - i]), std::string::npos) << text;
  EXPECT_EQ(text.find(opened[0]), std::string::npos) << text;

  // Open cancelled: nothing changes, nothing is read.
  doc->Model().Texts().SetTrackTitle(0, "Kept");
  wxTEST_DIALOG(FromKey(wxMOD_CONTROL, 'O'), ExpectFile("", wxID_CANCEL));
  EXPECT_EQ(Cell(0, 1), "Kept");

  // Save after Open writes nothing over the file that was opened.
  EXPECT_NO_DIALOG(FromKey(wxMOD_CONTROL, 'S'));
  EXPECT_EQ(fs::file_size(opened[4]), std::string("not read").size());

  // Saving over a file that holds something is refused, and the file stays.
  const fs::path full = dir / "full.sonavel";
  std::ofstream(full) << "something of the user's";
  Shown refused;
  wxTEST_DIALOG(EXPECT_FALSE(doc->OnSaveDocument(full.string())), ExpectMessage(&refused));
  EXPECT_NE(Utf8(refused.message).find("it is not empty"), std::string::npos) << Utf8(refused.message);
  EXPECT_EQ(fs::file_size(full), std::string("something of the user's").size());

  // Save of a new document asks for a name and writes a file of zero bytes.
  EXPECT_NO_DIALOG(FromKey(wxMOD_CONTROL, 'N'));
  doc->Model().Texts().SetTrackTitle(0, "Kept");
  const fs::path saved = dir / "saved.sonavel";
  wxTEST_DIALOG(FromKey(wxMOD_CONTROL, 'S'), ExpectFile(saved.string()));
  ASSERT_TRUE(fs::exists(saved));
  EXPECT_EQ(fs::file_size(saved), 0u);
  EXPECT_EQ(Utf8(frame->GetTitle()), "Sonavel");
  EXPECT_EQ(Cell(0, 1), "Kept");

  // File > Exit closes the window and asks nothing.
  EXPECT_NO_DIALOG(FromMenu(wxID_EXIT));
  Settle();
  frame = nullptr;
  EXPECT_EQ(wxDocManager::GetDocumentManager()->GetDocuments().GetCount(), 0u);
  CloseAndExit();

  // The next start-up has the list back.
  Start({Sample("three")});
  auto* manager = wxDocManager::GetDocumentManager();
  ASSERT_EQ(manager->GetHistoryFilesCount(), 4u);
  EXPECT_EQ(Utf8(manager->GetHistoryFile(0)), saved.string());
  EXPECT_EQ(Utf8(manager->GetHistoryFile(1)), opened[4]);
}

TEST_F(MainWindow, AFileNamedOnTheCommandLineIsOpenedAsByOpen) {
  const fs::path file = g_scratch / "named on the command line.txt";
  std::ofstream(file) << "not read";
  SetArguments({"sonavel", file.string()});
  Start({Sample("three")});
  EXPECT_EQ(Utf8(wxDocManager::GetDocumentManager()->GetHistoryFile(0)), file.string());
  EXPECT_EQ(Utf8(doc->GetFilename()), file.string());
  EXPECT_EQ(Utf8(frame->GetTitle()), "Sonavel");
  EXPECT_EQ(Column(1), DefaultTitles());
  EXPECT_EQ(Checks(), std::vector<bool>(3, true));
  CloseAndExit();

  // The desktop's address of an inserted audio CD starts on the drives.
  SetArguments({"sonavel", "cdda://sr0/"});
  Start({Sample("three")});
  EXPECT_EQ(Utf8(doc->GetFilename()).find("cdda"), std::string::npos);
  EXPECT_EQ(Column(1), DefaultTitles());
  CloseAndExit();

  // A file that cannot be read ends the start-up: no document, no window.
  SetArguments({"sonavel", (g_scratch / "missing.txt").string()});
  SetCdSystem(MakeCdioSystem(DriveTable{}));
  EXPECT_NO_DIALOG(EXPECT_FALSE(wxTheApp->CallOnInit()));
  Settle();
  EXPECT_EQ(CurrentDoc(), nullptr);
  EXPECT_TRUE(wxTopLevelWindows.empty());
  SetCdSystem(nullptr);
}

TEST_F(MainWindow, NoDriveShowsTheMessageItemAndAnEmptyList) {
  Start({});
  wxChoice* drives = frame->GetDriveList();
  ASSERT_EQ(drives->GetCount(), 1u);
  EXPECT_EQ(Utf8(drives->GetString(0)), "No CD drive found");
  EXPECT_EQ(drives->GetSelection(), 0);
  EXPECT_EQ(view->GetRowCount(), 0);
  EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Unknown Artist");

  // The commands have nothing to work on and change nothing.
  auto sendAll = [&] {
    FromMenu(ID_EDIT_SELECT_ALL);
    FromMenu(ID_EDIT_UNSELECT_ALL);
    FromMenu(ID_EDIT_TRACK_NAME);
    FromToolbar(ID_FILE_REFRESH);
  };
  EXPECT_NO_DIALOG(sendAll());
  wxCommandEvent choose(wxEVT_CHOICE, IDC_CD_DRIVE);
  choose.SetEventObject(drives);
  drives->ProcessWindowEvent(choose);
  EXPECT_EQ(view->GetRowCount(), 0);
  EXPECT_FALSE(doc->Model().Disc().IsDriveOpen());
}

TEST_F(MainWindow, HostileTitlesStayOnOneRowOfTheList) {
  Start({Sample("twelve")});
  const std::string longTitle(100000, 'x');
  const struct {
    const char* name;
    std::string title;
    std::string cell;  // empty: only checked for being one clean line
  } cases[] = {
      {"empty", "", ""},
      {"control characters", "A\tB\nC\rD\x01" "E\x7f", "A\uFFFDB\uFFFDC\uFFFDD\uFFFDE\uFFFD"},
      {"C1 and line separator", "x\xC2\x85y\xE2\x80\xA8z", "x\uFFFDy\uFFFDz"},
      {"right to left", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D (Live)",
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D (Live)"},
      {"bidi override", "\xE2\x80\xAEreversed", "\xE2\x80\xAEreversed"},
      {"malformed UTF-8", "caf\xE9 \xFF", "caf\uFFFD \uFFFD"},
      {"very long", longTitle, ""},
  };
  auto rowHeight = [&](long row) {
    const wxRect rect = list->GetCellScreenRect(int(row), TrackList::kTitle);
    return rect.IsEmpty() ? -1 : rect.GetHeight();
  };
  const int height = rowHeight(0);
  const std::vector<std::string> lengths = Column(2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    doc->Model().Texts().SetTrackTitle(int(i), cases[i].title);
    EXPECT_TRUE(doc->Model().Tracks()[i].title == cases[i].title);  // the document keeps it as it is
    const std::string cell = Cell(int(i), 1);
    if (!cases[i].cell.empty() || cases[i].title.empty()) {
      EXPECT_EQ(cell, cases[i].cell);
    }
    EXPECT_EQ(cell.find_first_of("\t\n\r\x01\x7f"), std::string::npos);
    EXPECT_LE(list->GetCellText(int(i), 1).length(), 261u);
    EXPECT_EQ(rowHeight(long(i)), height);
    EXPECT_EQ(Cell(int(i), 0), wxString::Format("%02d", int(i) + 1).utf8_string());
    EXPECT_EQ(Cell(int(i), 2), lengths[i]);
  }
  EXPECT_EQ(view->GetRowCount(), 12);
  EXPECT_EQ(Column(1)[std::size(cases)], DefaultTrackTitle(int(std::size(cases)) + 1));
  Settle();

  // The editor shows the title as it is, and OK on a title left as shown
  // keeps it byte for byte, also where the edit cannot hold all of it.
  for (size_t i : {size_t(1), size_t(3), size_t(5), size_t(6)}) {
    SCOPED_TRACE(cases[i].name);
    Highlight(int(i));
    std::string shown;
    wxTEST_DIALOG(FromMenu(ID_EDIT_TRACK_NAME), ExpectTitleEditor(nullptr, wxID_OK, &shown));
    if (i == 1 || i == 3) {
      EXPECT_EQ(shown, cases[i].title);
    }
    EXPECT_TRUE(doc->Model().Tracks()[i].title == cases[i].title);
  }
}

TEST(TrackLength, MinutesAndSecondsTruncated) {
  const struct {
    uint32_t frames;
    const char* text;
  } rows[] = {
      {0, "00:00"},      {74, "00:00"},     {75, "00:01"},        {4499, "00:59"},
      {4500, "01:00"},   {449999, "99:59"}, {450000, "100:00"},   {4294967295u, "954437:10"},
  };
  for (const auto& r : rows) EXPECT_EQ(FormatLength(r.frames), r.text) << r.frames;
}

TEST(DisplayText, ControlsReplacedMalformedBytesShownLongTextsCut) {
  const struct {
    std::string in;
    std::string edit;     // ToWx
    std::string display;  // ForDisplay with 5 characters at most
  } rows[] = {
      {"", "", ""},
      {"plain", "plain", "plain"},
      {"a\nb", "a\nb", "a\uFFFDb"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"\xC3(x", "\uFFFD(x", "\uFFFD(x"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
      {"\xF0\x9F\x8E\xB5 ok", "\xF0\x9F\x8E\xB5 ok", "\xF0\x9F\x8E\xB5 ok"},
      {"123456", "123456", "12345\u2026"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(Utf8(ToWx(r.in)), r.edit) << r.in;
    EXPECT_EQ(Utf8(ForDisplay(r.in, 5)), r.display) << r.in;
    if (r.edit == r.in) {
      EXPECT_EQ(FromWx(ToWx(r.in)), r.in);
    }
  }
}

}  // namespace

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
