// SPDX-License-Identifier: GPL-3.0-or-later
// The Preferences dialog and the lookup from the window, on a display: values
// saved through the config file and read back by a fresh store, a bad email
// refused, the one-time question before the first lookup without an email,
// the rip's layout and the files beside the tracks, and the busy dialog of a
// slow lookup with its Cancel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/choice.h>
#include <wx/fileconf.h>
#include <wx/filepicker.h>
#include <wx/spinctrl.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "app/ConfigSettingsStore.h"
#include "ui/FirstRunDialog.h"
#include "ui/LookupDialog.h"
#include "ui/PreferencesDialog.h"

#include <functional>
#include "app/Resources.h"
#include "cddb/CddbSettings.h"
#include "model/ReadOffset.h"
#include "model/RipSettings.h"
#include "model/SettingsFile.h"
#include "gui_harness.h"
#include "accuraterip_disc.h"
#include "accuraterip_test_server.h"
#include "rip/read/Checksums.h"
#include "cddb_fixture_db.h"
#include "cddb_test_server.h"

using namespace sonavel;

wxIMPLEMENT_APP_NO_MAIN(WindowApp);

namespace {

using Clock = std::chrono::steady_clock;

fs::path ConfigFile() { return g_scratch / "home" / ".config" / "Sonavel" / "Sonavel.conf"; }

// The values a user types into the dialog; empty text fields and -1 are left alone.
struct Entry {
  std::string server, email;
  int protocol = -1, format = -1, flacLevel = -1, opusKbps = -1;
  int readOffset = 0;
  bool setOffset = false;
};

template <class T>
T* Field(wxWindow* dialog, int id) {
  return dynamic_cast<T*>(wxWindow::FindWindowById(id, dialog));
}

void Fill(PreferencesDialog* d, const Entry& e) {
  if (!e.server.empty()) Field<wxTextCtrl>(d, PreferencesDialog::ID_SERVER)->SetValue(wxString::FromUTF8(e.server));
  if (!e.email.empty()) Field<wxTextCtrl>(d, PreferencesDialog::ID_EMAIL)->SetValue(wxString::FromUTF8(e.email));
  if (e.protocol >= 0) Field<wxChoice>(d, PreferencesDialog::ID_PROTOCOL)->SetSelection(e.protocol);
  if (e.format >= 0) Field<wxChoice>(d, PreferencesDialog::ID_FORMAT)->SetSelection(e.format);
  if (e.flacLevel >= 0) Field<wxSpinCtrl>(d, PreferencesDialog::ID_FLAC_LEVEL)->SetValue(e.flacLevel);
  if (e.opusKbps >= 0) Field<wxSpinCtrl>(d, PreferencesDialog::ID_OPUS_KBPS)->SetValue(e.opusKbps);
  if (e.setOffset) Field<wxSpinCtrl>(d, PreferencesDialog::ID_READ_OFFSET)->SetValue(e.readOffset);
}

// The Preferences dialog, answered as a user would: fields typed, then OK
// (which stores, as the dialog's own OK does) or Cancel.
class ExpectPreferences : public wxExpectModalBase<PreferencesDialog, ExpectPreferences> {
 public:
  ExpectPreferences(Entry entry, int answer, std::string* intro = nullptr)
      : m_entry(std::move(entry)), m_answer(answer), m_intro(intro) {}

 protected:
  int OnInvoked(PreferencesDialog* dialog) const override {
    if (m_intro) {
      m_intro->clear();
      for (wxWindow* child : dialog->GetBody()->GetChildren())
        if (auto* text = dynamic_cast<wxStaticText*>(child)) {
          std::string label = Utf8(text->GetLabel());
          std::replace(label.begin(), label.end(), '\n', ' ');  // wrapped lines
          *m_intro += label + "\n";
        }
    }
    Fill(dialog, m_entry);
    if (m_answer == wxID_OK) {
      EXPECT_TRUE(dialog->Apply());
    }
    return m_answer;
  }

 private:
  Entry m_entry;
  int m_answer;
  std::string* m_intro;
};

// What a fresh program run would read: a new config object on the same file.
struct Reloaded {
  wxFileConfig config{"Sonavel", "Sonavel", ConfigFile().string(), "", wxCONFIG_USE_LOCAL_FILE};
  ConfigSettingsStore store{&config};
  Settings settings{store, [](const char*) -> const char* { return nullptr; }};
};

class PrefsWindow : public MainWindow {
 protected:
  void SetUp() override {
    fs::remove(ConfigFile());  // each test starts as a first run
    m_server = getenv("SONAVEL_CDDB_SERVER");
  }
  void TearDown() override {
    MainWindow::TearDown();
    setenv("SONAVEL_CDDB_SERVER", m_server.c_str(), 1);
  }
  std::string m_server;
};

// The first-run page answered: the fields filled as given, then Save (as
// its own button does) or Keep Defaults.
class ExpectFirstRun : public wxExpectModalBase<FirstRunDialog, ExpectFirstRun> {
 public:
  ExpectFirstRun(int answer, std::function<void(FirstRunDialog*)> fill = {}) : m_answer(answer), m_fill(std::move(fill)) {}

 protected:
  int OnInvoked(FirstRunDialog* dialog) const override {
    if (m_fill) m_fill(dialog);
    if (m_answer == wxID_OK) {
      EXPECT_TRUE(dialog->Apply());
    }
    return m_answer;
  }

 private:
  int m_answer;
  std::function<void(FirstRunDialog*)> m_fill;
};

// A first start asks once: the music folder, the format and its quality, the
// lookup source and the contact email are stored as answered, a bad email is
// refused, and no later start asks again; Keep Defaults answers too.
TEST_F(PrefsWindow, TheFirstStartAsksOnce) {
  unsetenv("SONAVEL_FIRST_RUN");
  const fs::path music = g_scratch / "first-run-music";
  fs::create_directories(music);
  auto fill = [&](FirstRunDialog* d) {
    Field<wxDirPickerCtrl>(d, FirstRunDialog::ID_MUSIC_DIR)->SetPath(music.string());
    auto* format = Field<wxChoice>(d, FirstRunDialog::ID_FORMAT);
    format->SetSelection(1);  // FLAC
    wxCommandEvent changed(wxEVT_CHOICE, FirstRunDialog::ID_FORMAT);
    changed.SetEventObject(format);
    format->ProcessWindowEvent(changed);
    auto* quality = Field<wxChoice>(d, FirstRunDialog::ID_QUALITY);
    EXPECT_EQ(Utf8(quality->GetStringSelection()), "Level 5 (default)");
    quality->SetSelection(quality->GetCount() - 1);  // level 8
    Field<wxChoice>(d, FirstRunDialog::ID_SOURCES)->SetSelection(1);  // MusicBrainz
    auto* email = Field<wxTextCtrl>(d, FirstRunDialog::ID_EMAIL);
    email->SetValue("not an address");
    Shown refused;
    wxTEST_DIALOG(EXPECT_FALSE(d->Apply()), ExpectMessage(&refused));
    EXPECT_NE(Utf8(refused.message).find("name@domain"), std::string::npos);
    email->SetValue("ann@example.org");
  };
  wxTEST_DIALOG(Start({Sample("three")}), ExpectFirstRun(wxID_OK, fill));
  {
    Reloaded fresh;
    EXPECT_EQ(fresh.settings.Text(setting::kMusicDir), music.string());
    EXPECT_EQ(fresh.settings.Text(setting::kFormat), "flac");
    EXPECT_EQ(fresh.settings.Text(setting::kFlacLevel), "8");
    EXPECT_EQ(fresh.settings.Text(setting::kMetadataSources), "musicbrainz");
    EXPECT_EQ(fresh.settings.Text(setting::kCddbEmail), "ann@example.org");
  }
  CloseAndExit();
  EXPECT_NO_DIALOG(Start({Sample("three")}));
  CloseAndExit();

  // Keep Defaults stores nothing, and is an answer too.
  fs::remove(ConfigFile());
  wxTEST_DIALOG(Start({Sample("three")}), ExpectFirstRun(wxID_CANCEL));
  {
    Reloaded fresh;
    EXPECT_FALSE(fresh.settings.IsSet(setting::kFormat));
  }
  CloseAndExit();
  EXPECT_NO_DIALOG(Start({Sample("three")}));
  setenv("SONAVEL_FIRST_RUN", "0", 1);
}

// Saved as offered, the page keeps a quality an earlier version stored,
// though its list lacks it: a FLAC level 6.
TEST_F(PrefsWindow, TheFirstStartKeepsValuesItsListsLack) {
  unsetenv("SONAVEL_FIRST_RUN");
  {
    Reloaded earlier;
    earlier.settings.Store(setting::kFormat, "flac");
    earlier.settings.Store(setting::kFlacLevel, "6");
  }
  auto fill = [](FirstRunDialog* d) {
    Field<wxDirPickerCtrl>(d, FirstRunDialog::ID_MUSIC_DIR)->SetPath((g_scratch / "first-run-music").string());
    fs::create_directories(g_scratch / "first-run-music");
    Field<wxTextCtrl>(d, FirstRunDialog::ID_EMAIL)->SetValue("ann@example.org");
  };
  wxTEST_DIALOG(Start({Sample("three")}), ExpectFirstRun(wxID_OK, fill));
  {
    Reloaded fresh;
    EXPECT_EQ(fresh.settings.Text(setting::kFormat), "flac");
    EXPECT_EQ(fresh.settings.Text(setting::kFlacLevel), "6");
  }
  CloseAndExit();
  setenv("SONAVEL_FIRST_RUN", "0", 1);
}

// The example is the disc in the window's first track, in the chosen format
// and layout.
TEST_F(PrefsWindow, TheNameExampleShowsTheDiscFormatAndLayout) {
  Start({Sample("three")});
  MemorySettingsStore store;
  Settings settings(store, [](const char*) -> const char* { return nullptr; });
  PreferencesDialog d(frame, settings, wxString(), &doc->Model());
  auto* example = Field<wxStaticText>(&d, PreferencesDialog::ID_NAME_EXAMPLE);
  auto* format = Field<wxChoice>(&d, PreferencesDialog::ID_FORMAT);
  auto* layout = Field<wxChoice>(&d, PreferencesDialog::ID_LAYOUT);
  ASSERT_TRUE(example && format && layout);
  auto choose = [&](wxChoice* choice, int id, int position) {
    choice->SetSelection(position);
    wxCommandEvent chosen(wxEVT_CHOICE, id);
    chosen.SetEventObject(choice);
    chosen.SetInt(position);
    choice->ProcessWindowEvent(chosen);
  };
  auto shown = [&] {
    std::string label = Utf8(example->GetLabel());
    std::replace(label.begin(), label.end(), '\n', ' ');
    return label;
  };
  EXPECT_EQ(shown(), "For this disc: Unknown Artist/Unknown Album/Track No. 01.mp3");
  choose(format, PreferencesDialog::ID_FORMAT, 1);  // FLAC
  EXPECT_EQ(shown(), "For this disc: Unknown Artist/Unknown Album/Track No. 01.flac");
  choose(format, PreferencesDialog::ID_FORMAT, 2);  // Opus
  EXPECT_EQ(shown(), "For this disc: Unknown Artist/Unknown Album/Track No. 01.opus");
  choose(format, PreferencesDialog::ID_FORMAT, 1);
  choose(layout, PreferencesDialog::ID_LAYOUT, 1);  // the whole disc
  EXPECT_EQ(shown(), "For this disc: Unknown Artist/Unknown Album/Unknown Album.flac (the whole disc, with its cue sheet)");
}

// File names: each preset fills the pattern, the example follows every
// keystroke, and a pattern that cannot name files is refused with its
// reason. The MP3 quality and the music folder are stored as chosen; the
// folder starts at the desktop's music folder.
TEST_F(PrefsWindow, FileNamesMusicFolderAndMp3Quality) {
  Start({Sample("one")});
  MemorySettingsStore store;
  Settings settings(store, [](const char*) -> const char* { return nullptr; });
  PreferencesDialog d(frame, settings);
  auto* preset = Field<wxChoice>(&d, PreferencesDialog::ID_NAME_PRESET);
  auto* pattern = Field<wxTextCtrl>(&d, PreferencesDialog::ID_NAME_PATTERN);
  auto* example = Field<wxStaticText>(&d, PreferencesDialog::ID_NAME_EXAMPLE);
  auto* music = Field<wxDirPickerCtrl>(&d, PreferencesDialog::ID_MUSIC_DIR);
  ASSERT_TRUE(preset && pattern && example && music);
  EXPECT_EQ(Utf8(music->GetPath()), (g_scratch / "home" / "Musik").string());
  const struct {
    int preset;           // chosen from the list, or -1: `typed` is typed
    const char* typed;
    const char* shown;    // the preset shown afterwards
    const char* example;
  } rows[] = {
      {-1, nullptr, "Title", "For a sample disc: Ann Lee/Blue Rooms/Morning.mp3"},
      {1, nullptr, "01 - Title", "For a sample disc: Ann Lee/Blue Rooms/01 - Morning.mp3"},
      {2, nullptr, "Artist - 01 - Title", "For a sample disc: Ann Lee/Blue Rooms/Ann Lee - 01 - Morning.mp3"},
      {0, nullptr, "Title", "For a sample disc: Ann Lee/Blue Rooms/Morning.mp3"},
      {-1, "{year}/{album}/{track}. {title}", "Own pattern", "For a sample disc: 2024/Blue Rooms/01. Morning.mp3"},
      {-1, "{album} & {title}", "Own pattern", "For a sample disc: Blue Rooms & Morning.mp3"},
      {-1, "../{title}", "Own pattern", "Not usable: '..' in the name pattern would leave the music folder"},
      {-1, "{album}/{tilte}", "Own pattern", "Not usable: {tilte} is not a placeholder"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.shown);
    if (r.preset >= 0) {
      preset->SetSelection(r.preset);
      wxCommandEvent chosen(wxEVT_CHOICE, PreferencesDialog::ID_NAME_PRESET);
      chosen.SetEventObject(preset);
      chosen.SetInt(r.preset);
      preset->ProcessWindowEvent(chosen);
    } else if (r.typed) {
      pattern->SetValue(r.typed);
    }
    EXPECT_EQ(Utf8(preset->GetStringSelection()), r.shown);
    std::string label = Utf8(example->GetLabelText());  // as shown: an '&' is no mnemonic
    std::replace(label.begin(), label.end(), '\n', ' ');  // wrapped, never cut
    EXPECT_THAT(label, testing::StartsWith(r.example));
    if (r.example[0] == 'F') {
      EXPECT_EQ(label, r.example);
    }
  }
  EXPECT_TRUE(pattern->GetToolTipText().empty()) << "a tooltip would cover the example";
  Shown refused;
  wxTEST_DIALOG(EXPECT_FALSE(d.Apply()), ExpectMessage(&refused));
  EXPECT_THAT(Utf8(refused.message), testing::HasSubstr("{tilte} is not a placeholder"));
  std::string ignored;
  EXPECT_FALSE(store.Read(setting::kNamePattern.name, ignored));

  pattern->SetValue("{albumartist}/{album}/{track} - {title}");
  Field<wxChoice>(&d, PreferencesDialog::ID_MP3_PRESET)->SetSelection(4);
  music->SetPath((g_scratch / "elsewhere").string());
  EXPECT_TRUE(d.Apply());
  EXPECT_EQ(settings.Text(setting::kNamePattern), "{albumartist}/{album}/{track} - {title}");
  EXPECT_EQ(settings.Text(setting::kMp3Preset), "v0");
  EXPECT_EQ(settings.Text(setting::kMusicDir), (g_scratch / "elsewhere").string());
  // The desktop's folder is stored as none: it follows the desktop.
  music->SetPath((g_scratch / "home" / "Musik").string());
  EXPECT_TRUE(d.Apply());
  EXPECT_EQ(settings.Text(setting::kMusicDir), "");
  const RipOptions options = RipOptionsFrom(settings);
  EXPECT_TRUE(options.mp3Vbr);
  EXPECT_EQ(options.mp3Value, 0);
}

// Sets a variable of the environment for the scope.
struct ScopedEnv {
  const char* name;
  ScopedEnv(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
  ~ScopedEnv() { unsetenv(name); }
};

// The layout and the four on|off settings: each control stores its value in
// the config file and shows it again; a value the environment decides is
// shown greyed and never stored. The FLAC image is refused beside MP3 or
// Opus, with the reason, and nothing is stored.
TEST_F(PrefsWindow, LayoutAndTheFilesBesideTheTracks) {
  Start({Sample("one")});
  auto stored = [](const SettingKey& key) { return Reloaded().settings.Stored(key); };
  auto value = [](wxWindow* control) {
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) return int(box->GetValue());
    return dynamic_cast<wxChoice*>(control)->GetSelection();
  };
  auto set = [](wxWindow* control, int v) {
    if (auto* box = dynamic_cast<wxCheckBox*>(control)) return box->SetValue(v);
    dynamic_cast<wxChoice*>(control)->SetSelection(v);
  };
  auto choose = [](wxChoice* choice, int i) {  // as the user does: the dialog hears of it
    choice->SetSelection(i);
    wxCommandEvent chosen(wxEVT_CHOICE, choice->GetId());
    chosen.SetEventObject(choice);
    chosen.SetInt(i);
    choice->ProcessWindowEvent(chosen);
  };
  auto note = [](wxWindow* dialog) {
    std::string text = Utf8(Field<wxStaticText>(dialog, PreferencesDialog::ID_LAYOUT_NOTE)->GetLabel());
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
  };

  {
    SCOPED_TRACE("the image beside MP3 and Opus");
    const struct {
      const char* formatVariable;  // the format from the environment, or null: chosen
      int format;                  // chosen, 0 MP3, 1 FLAC, 2 Opus
      const char* refused;         // in the message, or null: stored
    } rows[] = {
        {nullptr, 0, "MP3 cannot make one image of the whole disc: the image is FLAC only. Choose FLAC"},
        {nullptr, 2, "Opus cannot make one image"},
        {"opus", 1, "SONAVEL_FORMAT decides the format; choose one file per track"},
        {nullptr, 1, nullptr},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(r.format);
      std::optional<ScopedEnv> env;
      if (r.formatVariable) env.emplace("SONAVEL_FORMAT", r.formatVariable);
      PreferencesDialog d(frame, App::GetSettings());
      auto* layout = Field<wxChoice>(&d, PreferencesDialog::ID_LAYOUT);
      if (!r.formatVariable) choose(Field<wxChoice>(&d, PreferencesDialog::ID_FORMAT), r.format);
      EXPECT_EQ(layout->GetSelection(), 0);
      EXPECT_EQ(note(&d), "Each track becomes a file of its own.");
      choose(layout, 1);
      if (!r.refused) {
        EXPECT_EQ(note(&d), "The disc becomes one FLAC file, with a cue sheet that marks its tracks.");
        EXPECT_NO_DIALOG(EXPECT_TRUE(d.Apply()));
        EXPECT_EQ(stored(setting::kLayout), "image");
        EXPECT_EQ(stored(setting::kFormat), "flac");
        continue;
      }
      EXPECT_THAT(note(&d), testing::HasSubstr("cannot make the image: it is FLAC only."));
      d.Show();
      // Without a window manager the keys go to the window under the pointer.
      wxUIActionSimulator().MouseMove(d.GetScreenRect().GetPosition() + d.GetSize() / 2);
      Shown refused;
      bool applied = true;
      wxTEST_DIALOG(applied = d.Apply(), ExpectMessage(&refused));
      EXPECT_FALSE(applied);
      EXPECT_THAT(Utf8(refused.message), testing::HasSubstr(r.refused));
      Settle();
      EXPECT_EQ(wxWindow::FindFocus(), layout);
      EXPECT_EQ(stored(setting::kLayout), "tracks");
      EXPECT_EQ(stored(setting::kFormat), "mp3");
    }
  }

  const struct {
    int id;
    const SettingKey& key;
    int set;              // the check box's value or the choice's item
    const char* stored;   // what the config file holds then
    const char* variable; // the environment's value, and what the control shows for it
    int shows;
  } rows[] = {
      {PreferencesDialog::ID_LAYOUT, setting::kLayout, 0, "tracks", "image", 1},
      {PreferencesDialog::ID_CUE_SHEET, setting::kCueSheet, 0, "off", "on", 1},
      {PreferencesDialog::ID_REPLAYGAIN, setting::kReplayGain, 0, "off", "on", 1},
      {PreferencesDialog::ID_HIDDEN_TRACK, setting::kHiddenTrack, 0, "off", "on", 1},
      {PreferencesDialog::ID_DEEMPHASIS, setting::kDeemphasis, 1, "on", "off", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key.name);
    {
      PreferencesDialog d(frame, App::GetSettings());
      wxWindow* control = wxWindow::FindWindowById(r.id, &d);
      ASSERT_NE(control, nullptr);
      EXPECT_NE(value(control), r.set) << "the test must change the value";
      choose(Field<wxChoice>(&d, PreferencesDialog::ID_FORMAT), 2);  // Opus, where pre-emphasis applies
      EXPECT_TRUE(control->IsEnabled());
      set(control, r.set);
      EXPECT_NO_DIALOG(EXPECT_TRUE(d.Apply()));
    }
    EXPECT_EQ(stored(r.key), r.stored);
    {
      PreferencesDialog again(frame, App::GetSettings());
      EXPECT_EQ(value(wxWindow::FindWindowById(r.id, &again)), r.set);
    }
    ScopedEnv env(r.key.variable, r.variable);
    PreferencesDialog d(frame, App::GetSettings());
    wxWindow* control = wxWindow::FindWindowById(r.id, &d);
    EXPECT_FALSE(control->IsEnabled());
    EXPECT_EQ(value(control), r.shows);
    EXPECT_EQ(Utf8(control->GetToolTipText()), std::string("Set by ") + r.key.variable);
    choose(Field<wxChoice>(&d, PreferencesDialog::ID_FORMAT), 1);  // FLAC, which any layout takes
    EXPECT_NO_DIALOG(EXPECT_TRUE(d.Apply()));
    EXPECT_EQ(stored(r.key), r.stored) << "a value from the environment is never stored";
  }
  // Pre-emphasis stays with the disc's samples in FLAC: nothing to undo there.
  PreferencesDialog d(frame, App::GetSettings());
  EXPECT_FALSE(Field<wxCheckBox>(&d, PreferencesDialog::ID_DEEMPHASIS)->IsEnabled());
  choose(Field<wxChoice>(&d, PreferencesDialog::ID_FORMAT), 0);
  EXPECT_TRUE(Field<wxCheckBox>(&d, PreferencesDialog::ID_DEEMPHASIS)->IsEnabled());
}

TEST_F(PrefsWindow, SavedValuesComeBackFromTheConfigFileAndCancelKeepsThem) {
  unsetenv("SONAVEL_CDDB_SERVER");
  Start({Sample("one")});
  Entry entry;
  entry.server = "127.0.0.1:8880";
  entry.email = "ann.lee@example.org";
  entry.protocol = 1;
  entry.format = 1;  // FLAC
  entry.flacLevel = 8;
  entry.opusKbps = 96;
  entry.readOffset = -30;
  entry.setOffset = true;
  wxTEST_DIALOG(FromMenu(wxID_PREFERENCES), ExpectPreferences(entry, wxID_OK));

  auto check = [](const Settings& s) {
    EXPECT_EQ(s.Stored(setting::kCddbServer), "127.0.0.1:8880");
    EXPECT_EQ(s.Stored(setting::kCddbEmail), "ann.lee@example.org");
    EXPECT_EQ(s.Number(setting::kCddbProtocol), 6);
    EXPECT_EQ(s.Stored(setting::kFormat), "flac");
    EXPECT_EQ(s.Stored(setting::kFlacLevel), "8");
    EXPECT_EQ(s.Stored(setting::kOpusKbps), "96");
    EXPECT_EQ(s.Stored(setting::kReadOffset), "-30");
    const RipOptions rip = RipOptionsFrom(s);
    EXPECT_EQ(rip.format, AudioFormat::Flac);
    EXPECT_EQ(rip.flacLevel, 8);
    EXPECT_EQ(rip.opusKbps, 96);
  };
  {
    SCOPED_TRACE("a fresh store on the config file");
    Reloaded fresh;
    check(fresh.settings);
  }

  // Cancel after typing stores nothing, also across a restart of the program.
  Entry other;
  other.server = "example.net";
  other.email = "bob@example.net";
  other.format = 2;
  wxTEST_DIALOG(FromMenu(wxID_PREFERENCES), ExpectPreferences(other, wxID_CANCEL));
  CloseAndExit();
  Start({Sample("one")});
  {
    SCOPED_TRACE("after Cancel and a restart");
    check(App::GetSettings());
    Reloaded fresh;
    check(fresh.settings);
  }

  // The dialog opens on the stored values.
  PreferencesDialog dialog(frame, App::GetSettings());
  EXPECT_EQ(Utf8(Field<wxTextCtrl>(&dialog, PreferencesDialog::ID_EMAIL)->GetValue()), "ann.lee@example.org");
  EXPECT_EQ(Field<wxChoice>(&dialog, PreferencesDialog::ID_FORMAT)->GetSelection(), 1);
  EXPECT_EQ(Field<wxSpinCtrl>(&dialog, PreferencesDialog::ID_READ_OFFSET)->GetValue(), -30)
      << App::GetSettings().Stored(setting::kReadOffset);
}

// OK with the offset as it was stores none, so that the drive list's offset
// keeps applying until the user or a disc decides.
TEST_F(PrefsWindow, AnUntouchedOffsetIsNotMadeTheUsers) {
  unsetenv("SONAVEL_READ_OFFSET");
  Start({Sample("one")});
  Entry entry;
  entry.email = "ann.lee@example.org";
  wxTEST_DIALOG(FromMenu(wxID_PREFERENCES), ExpectPreferences(entry, wxID_OK));
  EXPECT_EQ(App::GetSettings().Stored(setting::kCddbEmail), "ann.lee@example.org");
  EXPECT_FALSE(App::GetSettings().IsSet(setting::kReadOffset)) << App::GetSettings().Stored(setting::kReadOffset);
}

// `sonavel-cli offset find --save` writes the config file while the window
// is open: the window's later writes, and its close, keep that offset, and
// the window reads it; an offset the window sets itself wins in turn.
TEST_F(PrefsWindow, AnOffsetTheCommandLineSavedSurvivesTheWindowsWrites) {
  Start({Sample("one")});
  ConfigSettingsStore window;
  window.Write(setting::kCddbEmail.name, "ann.lee@example.org");
  SettingsFileStore cli(ConfigFile().string());
  cli.Write(setting::kReadOffset.name, "+667");
  cli.Write(setting::kReadOffsetFound.name, "+667 2026-12-16");
  ASSERT_EQ(cli.LastError(), "");
  EXPECT_EQ(App::GetSettings().Stored(setting::kReadOffset), "+667");
  window.Write(setting::kCddbServer.name, "127.0.0.1:8880");
  auto stored = [](const char* key) {
    std::string value;
    return SettingsFileStore(ConfigFile().string()).Read(key, value) ? value : std::string("(none)");
  };
  EXPECT_EQ(stored(setting::kReadOffset.name), "+667");
  EXPECT_EQ(stored(setting::kReadOffsetFound.name), "+667 2026-12-16");
  EXPECT_EQ(stored(setting::kCddbServer.name), "127.0.0.1:8880");

  window.Write(setting::kReadOffset.name, "-30");
  CloseAndExit();
  EXPECT_EQ(stored(setting::kReadOffset.name), "-30");
  EXPECT_EQ(stored(setting::kReadOffsetFound.name), "+667 2026-12-16");
  EXPECT_EQ(stored(setting::kCddbEmail.name), "ann.lee@example.org");
}

TEST_F(PrefsWindow, ABadFieldIsRefusedWithAMessageAndNothingIsStored) {
  Start({Sample("one")});  // the server is set by the environment here
  PreferencesDialog dialog(frame, App::GetSettings());
  dialog.Show();
  auto* server = Field<wxTextCtrl>(&dialog, PreferencesDialog::ID_SERVER);
  auto* email = Field<wxTextCtrl>(&dialog, PreferencesDialog::ID_EMAIL);
  EXPECT_FALSE(server->IsEnabled()) << "a value from the environment cannot be edited";
  EXPECT_EQ(Utf8(server->GetValue()), getenv("SONAVEL_CDDB_SERVER"));

  const char* bad[] = {"ann.lee", "ann@", "@example.org", "ann lee@example.org", "ann@example..org", "a@b@c.org"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    email->SetValue(text);
    Shown shown;
    bool applied = true;
    wxTEST_DIALOG(applied = dialog.Apply(), ExpectMessage(&shown));
    EXPECT_FALSE(applied);
    EXPECT_NE(Utf8(shown.message).find("email"), std::string::npos) << Utf8(shown.message);
    EXPECT_EQ(Utf8(shown.caption), "Sonavel");
    Settle();
    EXPECT_EQ(wxWindow::FindFocus(), email);
  }
  Reloaded fresh;
  EXPECT_EQ(fresh.settings.Stored(setting::kCddbEmail), "");
  EXPECT_EQ(fresh.settings.Stored(setting::kCddbServer), setting::kCddbServer.fallback);

  email->SetValue("  ann+cd@example.org ");
  EXPECT_NO_DIALOG(EXPECT_TRUE(dialog.Apply()));
  Reloaded again;
  EXPECT_EQ(again.settings.Stored(setting::kCddbEmail), "ann+cd@example.org");
  EXPECT_EQ(again.settings.Stored(setting::kCddbServer), setting::kCddbServer.fallback)
      << "a value from the environment is never stored";
}

// With its longest texts (the question before the first lookup, a value
// from the environment), every control lies inside the scrolling column,
// none on another, no text cut; the dialog lies inside the screen with OK
// and Cancel on it, and each control, scrolled to, is on the screen too.
// The test runs on an 800 x 600 screen, in English, German and French, and
// on a 1366 x 768 one at GDK_SCALE=2 (prefs_small_screen_test,
// prefs_small_screen_de_DE_test, prefs_small_screen_fr_FR_test,
// prefs_scaled_screen_test).
TEST_F(PrefsWindow, EveryControlIsInsideAndApartAndTheDialogFitsASmallScreen) {
  Start({Sample("one")});  // the server is set by the environment here
  PreferencesDialog dialog(frame, App::GetSettings(),
                           "Please give an email address for the CDDB service before the first lookup.");
  dialog.Show();
  Settle();
  const wxRect screen = wxDisplay(0u).GetGeometry();
  wxScrolledWindow* body = dialog.GetBody();
  ASSERT_NE(body, nullptr);
  const wxRect column(body->GetVirtualSize());
  std::vector<wxWindow*> shown;
  for (wxWindow* child : body->GetChildren())
    if (child->IsShown() && !child->IsTopLevel()) shown.push_back(child);
  ASSERT_GT(shown.size(), 30u);
  // Each label scrolls with its field: beside the column the dialog holds
  // only the line above the buttons and the buttons.
  for (wxWindow* child : dialog.GetChildren())
    EXPECT_TRUE(child == body || dynamic_cast<wxStaticLine*>(child) || dynamic_cast<wxButton*>(child))
        << Utf8(child->GetLabel());
  auto inColumn = [&](wxWindow* w) { return wxRect(body->CalcUnscrolledPosition(w->GetPosition()), w->GetSize()); };
  for (size_t i = 0; i < shown.size(); ++i) {
    EXPECT_TRUE(column.Contains(inColumn(shown[i]))) << Utf8(shown[i]->GetLabel());
    // No label or box cuts its text.
    if (dynamic_cast<wxStaticText*>(shown[i]) || dynamic_cast<wxCheckBox*>(shown[i])) {
      EXPECT_GE(shown[i]->GetSize().x, shown[i]->GetBestSize().x) << Utf8(shown[i]->GetLabel());
    }
    // Never wider than the column shows: nothing is reached sideways.
    EXPECT_LE(inColumn(shown[i]).GetRight(), body->GetClientSize().x) << Utf8(shown[i]->GetLabel());
    for (size_t j = i + 1; j < shown.size(); ++j)
      EXPECT_FALSE(shown[i]->GetRect().Intersects(shown[j]->GetRect()))
          << Utf8(shown[i]->GetLabel()) << " | " << Utf8(shown[j]->GetLabel());
  }
  EXPECT_TRUE(screen.Contains(dialog.GetScreenRect()))
      << dialog.GetScreenRect().width << "x" << dialog.GetScreenRect().height << " on " << screen.width << "x"
      << screen.height;
  for (int id : {wxID_OK, wxID_CANCEL}) {
    wxWindow* button = dialog.FindWindow(id);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->IsShown());
    EXPECT_TRUE(screen.Contains(button->GetScreenRect())) << id;
  }
  // Scrolled to, each control lies inside the column's visible part.
  int unitX = 0, unitY = 0;
  body->GetScrollPixelsPerUnit(&unitX, &unitY);
  ASSERT_GT(unitY, 0);
  const wxRect visible = body->GetScreenRect();
  for (wxWindow* w : shown) {
    body->Scroll(0, inColumn(w).y / unitY);
    Settle();
    EXPECT_TRUE(visible.Contains(w->GetScreenRect()) || w->GetSize().y > visible.height)
        << Utf8(w->GetLabel()) << " at " << w->GetScreenRect().y << " in " << visible.y << "+" << visible.height;
  }
}

// Without a drive the lookup ends at the disc identifier, before any network.
TEST_F(PrefsWindow, TheFirstLookupWithoutAnEmailAsksOnce) {
  unsetenv("SONAVEL_CDDB_SERVER");  // the default server
  Start({});
  std::string intro;
  Shown first;
  wxTEST_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO), ExpectPreferences({}, wxID_CANCEL, &intro), ExpectMessage(&first));
  EXPECT_NE(intro.find(kAskForEmailIntro), std::string::npos) << intro;
  EXPECT_EQ(Utf8(first.message), "An error occurred while retrieving the DISC ID");

  Shown second;
  wxTEST_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO), ExpectMessage(&second));
  EXPECT_EQ(Utf8(second.message), "An error occurred while retrieving the DISC ID");
  CloseAndExit();
  Start({});
  wxTEST_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO), ExpectMessage(&second));
}

// The question's OK stores the address, and the lookup that asked uses it.
TEST_F(PrefsWindow, AnAddressGivenAtTheQuestionGoesIntoThatLookup) {
  unsetenv("SONAVEL_CDDB_SERVER");
  Start({Sample("three")});
  FixtureDb db;
  db.Add("d", "rock", "Tone Band / Sine Waves", {"Low", "Middle", "High"});
  CddbTestServer server({"--db", db.Dir()});
  Entry entry;
  entry.email = "ann.lee@example.org";
  entry.server = "127.0.0.1:" + std::to_string(server.Port());
  wxTEST_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO), ExpectPreferences(entry, wxID_OK));
  EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Tone Band");
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Low", "Middle", "High"}));
  EXPECT_NE(server.Requests().find("hello=ann.lee+example.org+Sonavel"), std::string::npos) << server.Requests();
}

TEST_F(PrefsWindow, TheBusyDialogShowsDuringASlowLookupAndCancelEndsItAtOnce) {
  Start({Sample("three")});
  CddbTestServer server({"--mode", "endless", "--trickle-delay", "0.05"});
  setenv("SONAVEL_CDDB_SERVER", ("127.0.0.1:" + std::to_string(server.Port())).c_str(), 1);

  LookupDialog* busy = nullptr;
  int ticksWhileUp = 0;
  Clock::time_point firstSeen, cancelled;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
    if (cancelled != Clock::time_point()) return;
    for (wxWindow* w : wxTopLevelWindows)
      if (auto* d = dynamic_cast<LookupDialog*>(w); d && d->IsShown()) busy = d;
    if (!busy) return;
    if (!ticksWhileUp++) firstSeen = Clock::now();
    if (Clock::now() - firstSeen < std::chrono::milliseconds(400)) return;
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(busy);
    cancelled = Clock::now();
    busy->ProcessWindowEvent(click);
  });
  timer.Start(10);
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  const auto ended = Clock::now();
  timer.Stop();

  ASSERT_NE(busy, nullptr) << "no busy dialog";
  ASSERT_NE(cancelled, Clock::time_point());
  EXPECT_GE(ticksWhileUp, 10) << "the window's events stopped while the lookup ran";
  EXPECT_LT(ended - cancelled, std::chrono::milliseconds(200));
  EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Unknown Artist");
  EXPECT_EQ(Utf8(frame->GetAlbumEdit()->GetValue()), "Unknown Album");
  EXPECT_EQ(Column(1), DefaultTitles());
  EXPECT_TRUE(frame->IsEnabled());
}

TEST_F(PrefsWindow, DetectFindsTheOffsetFromTheDiscAndFillsTheField) {
  // A disc read as a drive of offset +30 reads it; the database holds the unshifted sums.
  const std::string dir = (g_scratch / "detect").string();
  fs::create_directories(dir);
  auto make = [&](const std::string& name, int shift) {
    const std::string command = "/usr/bin/python3 " SOURCE_DIR "/tools/make_disc.py " + dir + "/" + name +
                                " --noise 4 --lengths 200,210,220 --shift " + std::to_string(shift);
    EXPECT_EQ(std::system(command.c_str()), 0);
    return dir + "/" + name + ".cue";
  };
  const std::string plain = make("plain", 0), shifted = make("shifted", 30);
  ImageDrive image(plain);
  ASSERT_TRUE(image.Ok());
  AccurateRipDiscId id;
  ASSERT_TRUE(ComputeAccurateRipDiscId(image.Toc(), id));
  std::vector<artest::DatabaseEntry> entries;
  for (size_t row = 0; row < 3; ++row) {
    ChecksumAccumulator sums(image.Tracks()[row].length, row == 0, row == 2);
    const std::vector<uint8_t> pcm = image.ReadTrack(row);
    sums.Add(pcm.data(), pcm.size());
    entries.push_back({4, sums.Result().accurateRipV1});
  }
  artest::WriteDatabaseFile(dir, id, {entries});
  artest::AccurateRipTestServer server(dir, "normal");
  setenv("SONAVEL_ACCURATERIP_SERVER", ("127.0.0.1:" + std::to_string(server.Server().port)).c_str(), 1);

  Start({shifted});
  PreferencesDialog dialog(frame, App::GetSettings(), wxString(), &CurrentDoc()->Model());
  auto* detect = Field<wxButton>(&dialog, PreferencesDialog::ID_DETECT_OFFSET);
  EXPECT_TRUE(detect->IsEnabled());
  EXPECT_TRUE(dialog.DetectReadOffset());
  unsetenv("SONAVEL_ACCURATERIP_SERVER");
  EXPECT_EQ(Field<wxSpinCtrl>(&dialog, PreferencesDialog::ID_READ_OFFSET)->GetValue(), 30);
  std::string note = Utf8(Field<wxStaticText>(&dialog, PreferencesDialog::ID_OFFSET_NOTE)->GetLabel());
  std::replace(note.begin(), note.end(), '\n', ' ');  // wrapped to the field's width
  EXPECT_NE(note.find("Found +30 from this disc (tracks 1, 2, 3 agree)"), std::string::npos) << note;
}

}  // namespace

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
