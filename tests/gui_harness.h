// SPDX-License-Identifier: GPL-3.0-or-later
// What the window program's tests share: the real application started with
// sample disc images as its drives, commands sent from the menu, the toolbar
// and the keys, and modal dialogs answered through wx's dialog test hooks.
// Include it once per test binary, after the program's headers.
#pragma once

#include <unistd.h>

#include <wx/config.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/artprov.h>
#include <wx/evtloop.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/toolbar.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class GTestModalHook;
#define wxTEST_DIALOG_HOOK_CLASS GTestModalHook
#include <wx/testing.h>

#include "app/App.h"
#include "main/WindowApp.h"
#include "platform/CdDrive.h"
#include "app/Doc.h"
#include "app/MainFrame.h"
#include "ui/View.h"
#include "test_server.h"

using namespace sonavel;

namespace fs = std::filesystem;

// A dialog that no expectation asked for, or an expected one that never
// came, fails the test that ran it.
// An unexpected dialog is cancelled instead of being shown, so that no test
// waits for a user.
class GTestModalHook : public wxTestingModalHook {
 public:
  using wxTestingModalHook::wxTestingModalHook;

  // Dialogs for which `show` returns true are shown and run for real (the
  // rip dialog, whose worker ends it) instead of being answered; `exited`
  // then hears when such a dialog's modal loop has ended.
  struct ForRealHooks {
    std::function<bool(wxDialog*)> show;
    std::function<void(wxDialog*)> exited;
  };
  static ForRealHooks& ForReal() {
    static ForRealHooks hooks;
    return hooks;
  }

 protected:
  int Enter(wxDialog* dialog) override {
    if (ForReal().show && ForReal().show(dialog)) {
      m_shownForReal.push_back(dialog);
      return wxID_NONE;
    }
    const int result = wxTestingModalHook::Enter(dialog);
    return result == wxID_NONE ? wxID_CANCEL : result;
  }
  void Exit(wxDialog* dialog) override {
    auto it = std::find(m_shownForReal.begin(), m_shownForReal.end(), dialog);
    if (it == m_shownForReal.end()) return;
    m_shownForReal.erase(it);
    if (ForReal().exited) ForReal().exited(dialog);
  }
  void ReportFailure(const wxString& msg) override { ADD_FAILURE() << msg.utf8_string(); }

 private:
  std::vector<wxDialog*> m_shownForReal;
};

// Runs code during which no modal dialog may appear.
#define EXPECT_NO_DIALOG(code)                                   \
  {                                                              \
    GTestModalHook wx_hook(__FILE__, __LINE__, __WXFUNCTION__);  \
    code;                                                        \
  }

inline fs::path g_scratch;  // settings and files of this run

inline std::string Utf8(const wxString& s) { return s.utf8_string(); }

// Lets the toolkit handle what is pending: paints, idle work, windows
// waiting to be deleted.
inline void Settle() {
  for (int i = 0; i < 5; ++i) {
    wxYield();
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
}

// Waits, handling events, until `done` holds; false if it never does.
inline bool SettleUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    Settle();
    wxMilliSleep(10);
  }
  return done();
}

struct Shown {
  wxString message, caption;
  long style = 0;
  wxString yes, no, cancel, ok;  // the buttons' labels
  wxBitmap icon;                 // the picture drawn beside the text, if any
  int escape = wxID_NONE;        // what Esc answers, where the box says
  std::vector<int> buttons;      // the buttons' ids, left to right, where the box has its own
};

// Whether `icon` is the theme's message-box picture `art` (wxART_WARNING...).
inline bool IsArt(const wxBitmap& icon, const wxArtID& art) {
  const wxBitmap expected = wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX);
  if (!icon.IsOk() || !expected.IsOk() || icon.GetSize() != expected.GetSize()) return false;
  const wxImage a = icon.ConvertToImage(), b = expected.ConvertToImage();
  return std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

// A message box, GTK's own or wx's generic one, answered with `answer`,
// remembering what it showed; `whileShown` runs before the answer, with the
// box up.
class ExpectMessage : public wxExpectModalBase<wxMessageDialogBase, ExpectMessage> {
 public:
  explicit ExpectMessage(Shown* shown, int answer = wxID_OK, std::function<void()> whileShown = {})
      : m_shown(shown), m_answer(answer), m_whileShown(std::move(whileShown)) {}

 protected:
  int OnInvoked(wxMessageDialogBase* dialog) const override {
    m_shown->message = dialog->GetMessage();
    m_shown->caption = dialog->GetCaption();
    m_shown->style = dialog->GetMessageDialogStyle();
    m_shown->yes = dialog->GetYesLabel();
    m_shown->no = dialog->GetNoLabel();
    m_shown->cancel = dialog->GetCancelLabel();
    m_shown->ok = dialog->GetOKLabel();
    for (wxWindow* child : dialog->GetChildren())
      if (auto* picture = dynamic_cast<wxStaticBitmap*>(child)) m_shown->icon = picture->GetBitmap();
    std::vector<wxWindow*> buttons;
    for (wxWindow* child : dialog->GetChildren())
      if (dynamic_cast<wxButton*>(child)) buttons.push_back(child);
    std::sort(buttons.begin(), buttons.end(),
              [](wxWindow* a, wxWindow* b) { return a->GetPosition().x < b->GetPosition().x; });
    for (wxWindow* button : buttons) m_shown->buttons.push_back(button->GetId());
    m_shown->escape = dialog->GetEscapeId();
    if (m_whileShown) m_whileShown();
    return m_answer;
  }

 private:
  Shown* m_shown;
  int m_answer;
  std::function<void()> m_whileShown;
};

// The user's language for the program started meanwhile: LANG is `lang`
// and the variables that would override it are unset; all come back after.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* lang) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = getenv(name);
      m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
      unsetenv(name);
    }
    setenv("LANG", lang, 1);
  }
  ~ScopedLanguage() {
    for (const auto& [name, value] : m_saved)
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
  }
  ScopedLanguage(const ScopedLanguage&) = delete;
  ScopedLanguage& operator=(const ScopedLanguage&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The program's one document, as the document manager holds it; null when there is none.
inline Doc* CurrentDoc() {
  wxDocManager* manager = wxDocManager::GetDocumentManager();
  if (!manager || manager->GetDocuments().IsEmpty()) return nullptr;
  return dynamic_cast<Doc*>(static_cast<wxDocument*>(manager->GetDocuments().GetFirst()->GetData()));
}

inline std::string Sample(const char* name) { return std::string(SAMPLES_DIR) + "/" + name + ".cue"; }

class MainWindow : public testing::Test {
 protected:
  // The program's start-up with these disc images as its drives.
  void Start(const std::vector<std::string>& images) {
    DriveTable table;
    for (const std::string& path : images) {
      DriveEntry entry;
      entry.vendor = "Image";
      entry.product = fs::path(path).filename().string();
      entry.source = path;
      entry.isImage = true;
      ASSERT_TRUE(table.Add(entry));
    }
    StartOn(table);
  }

  // The program's start-up on this drive table.
  void StartOn(const DriveTable& table) {
    SetCdSystem(MakeCdSystem(table));
    ASSERT_TRUE(wxTheApp->CallOnInit());
    m_started = true;
    frame = dynamic_cast<CMainFrame*>(wxTheApp->GetTopWindow());
    ASSERT_NE(frame, nullptr);
    doc = CurrentDoc();
    ASSERT_NE(doc, nullptr);
    view = dynamic_cast<View*>(doc->GetFirstView());
    ASSERT_NE(view, nullptr);
    list = view->GetTrackList();
    ASSERT_NE(list, nullptr);
    Settle();
  }

  // The CD system the program runs on; tests may wrap it.
  virtual std::shared_ptr<CdSystem> MakeCdSystem(const DriveTable& table) {
    return MakeCdioSystem(table);
  }

  void TearDown() override {
    CloseAndExit();
    // Each test's window starts at the first size, not at the size the
    // test before left behind.
    if (wxConfigBase* config = wxConfigBase::Get(false)) {
      config->DeleteGroup("/window");
      config->Flush();
    }
  }

  // The program's command line for the next start-up.
  void SetArguments(const std::vector<std::string>& args) {
    if (m_savedArgs.empty())
      for (const wxString& a : wxTheApp->argv.GetArguments()) m_savedArgs.push_back(Utf8(a));
    UseArguments(args);
  }

  static void UseArguments(const std::vector<std::string>& args) {
    std::vector<char*> pointers;
    for (const std::string& a : args) pointers.push_back(const_cast<char*>(a.c_str()));
    pointers.push_back(nullptr);
    wxTheApp->argc = int(args.size());
    wxTheApp->argv.Init(int(args.size()), pointers.data());
  }

  void CloseAndExit() {
    if (frame) frame->Close(true);
    Settle();
    if (m_started) wxTheApp->OnExit();
    m_started = false;
    frame = nullptr;
    SetCdSystem(nullptr);
    if (!m_savedArgs.empty()) UseArguments(m_savedArgs);
  }

 public:

  // A command chosen in the menu bar.
  void FromMenu(int id) {
    wxMenu* menu = nullptr;
    ASSERT_NE(frame->GetMenuBar()->FindItem(id, &menu), nullptr) << id;
    menu->SendEvent(id);
  }
  // A toolbar button clicked.
  void FromToolbar(int id) {
    ASSERT_NE(frame->GetMainToolBar()->FindById(id), nullptr) << id;
    frame->GetMainToolBar()->OnLeftClick(id, false);
  }
  // A key pressed in the main window: its accelerator's command.
  void FromKey(int modifiers, int key) {
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = key;
    event.SetControlDown(modifiers & wxMOD_CONTROL);
    event.SetShiftDown(modifiers & wxMOD_SHIFT);
    event.SetAltDown(modifiers & wxMOD_ALT);
    const int id = frame->GetAcceleratorTable()->GetCommand(event);
    ASSERT_NE(id, -1) << "no command for key " << key;
    wxCommandEvent command(wxEVT_MENU, id);
    command.SetEventObject(frame);
    frame->ProcessWindowEvent(command);
  }

  std::string Cell(int row, int column) const { return Utf8(list->GetCellText(row, column)); }
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> cells;
    for (int r = 0; r < list->GetRowCount(); ++r) cells.push_back(Cell(r, column));
    return cells;
  }
  std::vector<bool> Checks() const {
    std::vector<bool> checks;
    for (int r = 0; r < view->GetRowCount(); ++r) checks.push_back(view->IsRowChecked(r));
    return checks;
  }
  void Highlight(int row) { list->Highlight(row); }
  std::vector<std::string> DefaultTitles() const {
    std::vector<std::string> titles;
    for (size_t i = 0; i < doc->Model().Tracks().size(); ++i) titles.push_back(DefaultTrackTitle(int(i) + 1));
    return titles;
  }

  CMainFrame* frame = nullptr;
  Doc* doc = nullptr;
  View* view = nullptr;
  TrackList* list = nullptr;

 private:
  bool m_started = false;
  std::vector<std::string> m_savedArgs;
};

// The main of a GUI test binary: a scratch folder for settings and files,
// lookups pointed at a closed port on this machine, then every test.
inline int RunGuiTests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // Settings and files of this run only; lookups go nowhere but a closed
  // port on this machine.
  char scratch[] = "/tmp/sonavel-gui-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  g_scratch = scratch;
  // A home of its own, whose desktop keeps music in ~/Musik.
  const fs::path home = g_scratch / "home";
  fs::create_directories(home / ".config");
  fs::create_directories(home / "Musik");
  std::ofstream(home / ".config" / "user-dirs.dirs") << "XDG_MUSIC_DIR=\"$HOME/Musik\"\n";
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  unsetenv("SONAVEL_MUSIC_DIR");
  unsetenv("SONAVEL_NAME_PATTERN");
  // Every start is on a fresh config: the first-run page only where a test asks for it.
  setenv("SONAVEL_FIRST_RUN", "0", 1);
  setenv("SONAVEL_ACCURATERIP_SERVER", ("127.0.0.1:" + std::to_string(ClosedPort())).c_str(), 1);
  setenv("SONAVEL_CDDB_SERVER", ("127.0.0.1:" + std::to_string(ClosedPort())).c_str(), 1);

  if (!wxEntryStart(argc, argv)) {
    fprintf(stderr, "%s: no display\n", argv[0]);
    return 1;
  }
  // Log messages and failed assertions go to the test output, not into
  // modal boxes nobody would close.
  delete wxLog::SetActiveTarget(new wxLogStderr);
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                        const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_string().c_str(), line)
        << "wx assertion " << cond.utf8_string() << " in " << func.utf8_string() << ": " << msg.utf8_string();
  });
  // An active event loop, as the program has: code that runs its own loop
  // (context-help mode) dispatches the toolkit's events through it.
  wxEventLoop loop;
  wxEventLoopActivator active(&loop);
  const int result = RUN_ALL_TESTS();
  wxEntryCleanup();
  fs::remove_all(g_scratch);
  return result;
}
