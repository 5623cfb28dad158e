// SPDX-License-Identifier: GPL-3.0-or-later
// Ripping and looking up from the window, on a display: Query CD Info against
// a CDDB server on 127.0.0.1, and Start Rip through the real progress dialog
// and its worker. Reads can be held at chosen frames, so that the test sees
// the dialog mid-rip and cancels at a block of its choosing.
#include <gmock/gmock.h>
#include <future>
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <wx/choice.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "app/App.h"
#include "rip/files/PathComponent.h"
#include "app/Resources.h"
#include "model/ReadOffset.h"
#include "model/RipDisc.h"
#include "platform/CdDriveFake.h"
#include "rip/read/Checksums.h"
#include "accuraterip/AccurateRip.h"
#include "ui/RipDialog.h"
#include "platform/Settings.h"
#include "rip/RipSettings.h"
#include "ui/StartRip.h"
#include "gui_harness.h"
#include "cd_hooks.h"
#include "cddb_fixture_db.h"
#include "cddb_test_server.h"
#include "accuraterip_test_server.h"

using namespace sonavel;

wxIMPLEMENT_APP_NO_MAIN(WindowApp);

// Writes the track table directly, for tables no disc image can hold.
namespace sonavel {
class DiscModelTestPeer {
 public:
  static std::vector<TrackEntry>& Tracks(DiscModel& model) { return model.m_state.disc.m_tracks; }
};
}  // namespace sonavel

namespace {

// Holds the reads of the drives, at chosen start frames, until the test
// lets them go on; records where every read started.
class ReadHolder {
 public:
  void HoldAt(std::set<uint32_t> frames) {
    std::lock_guard lock(m_mutex);
    m_holdAt = std::move(frames);
  }
  // The frame of a read waiting to go on, if any.
  std::optional<uint32_t> Held() {
    std::lock_guard lock(m_mutex);
    return m_held;
  }
  void Release() {
    std::lock_guard lock(m_mutex);
    m_held.reset();
    m_released.notify_all();
  }
  std::vector<uint32_t> ReadStarts() {
    std::lock_guard lock(m_mutex);
    return m_starts;
  }
  // The hook of every read, on the reading thread.
  void BeforeRead(uint32_t lba) {
    std::unique_lock lock(m_mutex);
    m_starts.push_back(lba);
    if (m_holdAt.erase(lba)) {
      m_held = lba;
      m_released.wait(lock, [&] { return !m_held; });
    }
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_released;
  std::set<uint32_t> m_holdAt;
  std::optional<uint32_t> m_held;
  std::vector<uint32_t> m_starts;
};

struct Mp3 {
  std::string codec;   // as ffprobe names it
  double seconds = 0;  // length of the decoded audio
  std::string tags;    // "album|artist|title" as mutagen reads the ID3v2 tag
};

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buf[512];
  while (fgets(buf, sizeof buf, pipe)) out += buf;
  pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Reads an MP3 with tools independent of the program: ffprobe and mutagen.
Mp3 Inspect(const fs::path& file) {
  Mp3 mp3;
  const std::string quoted = "'" + file.string() + "'";
  mp3.codec = Run("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 " + quoted);
  // Decoded, so that the encoder delay and padding named in the Info frame are trimmed.
  std::string bytes = Run("ffmpeg -v error -i " + quoted + " -f s16le -ac 2 -ar 44100 - | wc -c");
  mp3.seconds = bytes.empty() ? 0 : std::stod(bytes) / 4 / 44100;
  mp3.tags = Run("/usr/bin/python3 -c \"import sys; from mutagen.id3 import ID3; t = ID3(sys.argv[1]); "
                 "print('|'.join(str(t[k]) for k in ('TALB', 'TPE1', 'TIT2')))\" " + quoted);
  return mp3;
}

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::set<std::string> FilesIn(const fs::path& folder) {
  std::set<std::string> names;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

class RipWindow : public MainWindow {
 protected:
  void SetUp() override {
    m_cwd = fs::current_path();
    m_work = g_scratch / testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(m_work);
    fs::current_path(m_work);
    setenv("SONAVEL_MUSIC_DIR", "Music", 1);  // below the current folder, as the command line's
    GTestModalHook::ForReal().show = [this](wxDialog* d) {
      if (auto* rip = dynamic_cast<RipDialog*>(d)) {
        dialog = rip;
        ++dialogsShown;
        return true;
      }
      return false;
    };
    GTestModalHook::ForReal().exited = [this](wxDialog* d) { dialogResult = d->GetReturnCode(); };
  }
  void TearDown() override {
    timer.Stop();
    if (held) held->Release();
    MainWindow::TearDown();
    GTestModalHook::ForReal() = {};
    fs::current_path(m_cwd);
    unsetenv("SONAVEL_MUSIC_DIR");
  }
  std::shared_ptr<CdSystem> MakeCdSystem(const DriveTable& table) override {
    held = std::make_shared<ReadHolder>();
    return std::make_shared<HookedCdSystem>(MakeCdioSystem(table),
                                            [holder = held](uint32_t lba, uint32_t) { holder->BeforeRead(lba); });
  }

  // While the rip runs, every held read is shown to `atHold` (on the user
  // interface thread, with the dialog up) and then let go.
  void WhileRipping(std::function<void(uint32_t frame)> atHold) {
    timer.Bind(wxEVT_TIMER, [this, atHold](wxTimerEvent&) {
      if (inHold) return;  // atHold may handle events, this timer's among them
      if (auto heldFrame = held->Held()) {
        inHold = true;
        // What the rip reported before the held read is queued for this
        // thread: shown first.
        wxTheApp->ProcessPendingEvents();
        atHold(*heldFrame);
        inHold = false;
        held->Release();
      }
    });
    timer.Start(5);
  }
  std::string DialogText() const {
    auto* text = dynamic_cast<wxStaticText*>(wxWindow::FindWindowById(IDC_TRACK_TEXT, dialog));
    return text ? Utf8(text->GetLabel()) : "";
  }
  std::string Label(int id) const {  // as shown: an '&' is no mnemonic
    auto* text = dynamic_cast<wxStaticText*>(wxWindow::FindWindowById(id, dialog));
    return text ? Utf8(text->GetLabelText()) : "";
  }
  void PressCancel() {
    wxCommandEvent click(wxEVT_BUTTON, wxID_CANCEL);
    click.SetEventObject(dialog);
    dialog->ProcessWindowEvent(click);
  }
  uint32_t TrackStart(int track) const { return doc->Model().Tracks()[track].start; }
  fs::path AlbumFolder() const { return m_work / "Music" / doc->Model().Texts().GetArtist() / doc->Model().Texts().GetAlbum(); }

  std::shared_ptr<ReadHolder> held;
  wxTimer timer;
  bool inHold = false;
  RipDialog* dialog = nullptr;
  int dialogsShown = 0;
  int dialogResult = 0;

 private:
  fs::path m_cwd, m_work;
};

struct KeepBothAnswers final : RipQuestions {
  Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override { return Existing::kKeepBoth; }
};

// The dialog's work: the whole rip, its result kept in `result`.
RipDialog::Work RunInto(RipDisc& rip, RipDiscResult& result) {
  return [&rip, &result](RipProgress& progress, const CancelToken& cancel) {
    MemorySettingsStore store;
    Settings settings(store);
    result = rip.Run(progress, settings, &cancel, 0);
  };
}

void PointAt(const CddbTestServer& server) {
  setenv("SONAVEL_CDDB_SERVER", ("127.0.0.1:" + std::to_string(server.Port())).c_str(), 1);
}

TEST_F(RipWindow, LookupFillsTheDiscBarAndTheList) {
  Start({Sample("three"), Sample("one")});
  FixtureDb db;
  db.Add("d", "rock", "Tone Band / Sine Waves", {"Low", "Middle"});   // fewer titles than tracks
  db.Add("e", "misc", "Solo / Single", {"Only", "Extra", "More"});   // more titles than tracks
  CddbTestServer server({"--db", db.Dir()});
  PointAt(server);

  EXPECT_NO_DIALOG(FromToolbar(ID_FILE_QUERY_CD_INFO));
  EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Tone Band");
  EXPECT_EQ(Utf8(frame->GetAlbumEdit()->GetValue()), "Sine Waves");
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Low", "Middle", "Track No. 03"}));
  EXPECT_EQ(Checks(), std::vector<bool>(3, true));

  frame->GetDriveList()->SetSelection(1);
  wxCommandEvent choose(wxEVT_CHOICE, IDC_CD_DRIVE);
  choose.SetInt(1);
  frame->GetDriveList()->ProcessWindowEvent(choose);
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), "Solo");
  EXPECT_EQ(Column(1), std::vector<std::string>{"Only"});
}

TEST_F(RipWindow, LookupFailuresShowTheirMessage) {
  Start({Sample("three")});
  FixtureDb db;
  db.Add("d", "rock", "Tone Band / Sine Waves", {"Low", "Middle", "High"});
  FixtureDb empty;
  struct Row {
    const char* name;
    std::vector<std::string> server;  // empty: nothing listens
    const char* message;
    bool keepsMatch;
  };
  const Row rows[] = {
      {"no match", {"--db", empty.Dir()}, "No CD info was found on the Internet. Sorry.", false},
      {"server down", {}, "Cannot Query CD Database. Check your Internet connection.", false},
      {"read fails", {"--db", db.Dir(), "--read-mode", "html"},
       "Error retriving CD information. Please try again later.", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FromMenu(ID_FILE_REFRESH);
    std::unique_ptr<CddbTestServer> server;
    if (r.server.empty()) {
      setenv("SONAVEL_CDDB_SERVER", ("127.0.0.1:" + std::to_string(ClosedPort())).c_str(), 1);
    } else {
      server = std::make_unique<CddbTestServer>(r.server);
      PointAt(*server);
    }
    Shown shown;
    wxTEST_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO), ExpectMessage(&shown));
    // The sentence, then the server and the reason.
    EXPECT_THAT(Utf8(shown.message), testing::StartsWith(std::string(r.message) + "\n\nServer: 127.0.0.1:"));
    EXPECT_THAT(Utf8(shown.message), testing::ContainsRegex("\nReason: [a-z]"));
    EXPECT_EQ(Utf8(shown.caption), "Sonavel");
    EXPECT_TRUE(shown.style & wxICON_EXCLAMATION);
    EXPECT_EQ(Utf8(frame->GetArtistEdit()->GetValue()), r.keepsMatch ? "Tone Band" : "Unknown Artist");
    EXPECT_EQ(Utf8(frame->GetAlbumEdit()->GetValue()), r.keepsMatch ? "Sine Waves" : "Unknown Album");
    EXPECT_EQ(Column(1), DefaultTitles());
  }
}

TEST_F(RipWindow, RipsTheTickedTracksIntoTheAlbumFolder) {
  Start({Sample("three")});
  FixtureDb db;
  db.Add("d", "rock", "Tone Band / Sine Waves", {"Low", "Middle", "High & Dry"});
  CddbTestServer server({"--db", db.Dir()});
  PointAt(server);
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));

  FromMenu(ID_EDIT_UNSELECT_ALL);
  view->SetRowChecked(0, true);
  view->SetRowChecked(2, true);
  held->HoldAt({TrackStart(0), TrackStart(2)});
  std::vector<std::string> texts, active, totals;
  WhileRipping([&](uint32_t heldAt) {
    // Track 1 may still be encoding while the drive reads track 3; the text
    // and the bar follow it until it is done.
    if (heldAt == TrackStart(2)) {
      EXPECT_TRUE(SettleUntil([&] { return Label(IDC_ACTIVE_TEXT).find("01") == std::string::npos; }));
    }
    texts.push_back(DialogText());
    active.push_back(Label(IDC_ACTIVE_TEXT));
    totals.push_back(Label(IDC_TOTAL_TEXT));
    // The speed once a second of ripping has passed, with the time left.
    EXPECT_THAT(Label(IDC_SPEED_TEXT),
                testing::MatchesRegex("Speed: (measuring\\.\\.\\.|[0-9]+\\.[0-9]\u00d7 real time, [0-9]+:[0-9][0-9] left)"));
  });

  Shown question;
  wxTEST_DIALOG(FromToolbar(ID_FILE_START_RIP), ExpectMessage(&question, wxID_NO));
  EXPECT_EQ(dialogsShown, 1);
  EXPECT_EQ(dialogResult, wxID_OK);
  EXPECT_EQ(texts, (std::vector<std::string>{"Ripping Track 01 of 02", "Ripping Track 02 of 02"}));
  // A line for each track in hand, by its number on the disc, and the total in words.
  EXPECT_EQ(active, (std::vector<std::string>{"Track 01:   0%  Low", "Track 03:   0%  High & Dry"}));
  EXPECT_EQ(totals, (std::vector<std::string>{"Total Progress: 0%, 0 of 2 tracks done",
                                              "Total Progress: 47%, 1 of 2 tracks done"}));
  // The verification's summary stands above the question; the tests'
  // database server is a closed port, so no track can be checked.
  EXPECT_THAT(Utf8(question.message),
              testing::StartsWith("2 tracks ripped to " + AlbumFolder().string() + ". 2 could not be checked: the "
                                  "server 127.0.0.1:"));
  EXPECT_THAT(Utf8(question.message),
              testing::EndsWith(" refused the connection.\nRip log: " + AlbumFolder().string() + "/Sonavel.log\n\n"
                                "Do you want to open folder with ripped music?"));
  EXPECT_EQ(Utf8(question.caption), "Sonavel");
  EXPECT_TRUE(question.style & wxYES_NO);
  EXPECT_TRUE(question.style & wxICON_INFORMATION);  // nothing stands out
  EXPECT_TRUE(question.icon.IsOk());
  EXPECT_FALSE(IsArt(question.icon, wxART_WARNING));
  // GNOME's order, the verb at the right; Esc closes.
  EXPECT_EQ(question.buttons, (std::vector<int>{wxID_NO, wxID_YES}));
  EXPECT_EQ(question.escape, wxID_NO);
  EXPECT_EQ(Utf8(question.yes) + "|" + Utf8(question.no), "Open Folder|Close");
  EXPECT_EQ(view->RipMark(0) + view->RipMark(1) + view->RipMark(2), "");

  const fs::path album = fs::current_path() / "Music" / "Tone Band" / "Sine Waves";
  EXPECT_EQ(FilesIn(album), (std::set<std::string>{"High & Dry.mp3", "Low.mp3", "Sonavel.log"}));
  const std::string log = ReadAll(album / "Sonavel.log");
  EXPECT_NE(log.find("  File:           Low.mp3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  File:           High & Dry.mp3\n"), std::string::npos) << log;
  const std::pair<const char*, int> expected[] = {{"Low", 0}, {"High & Dry", 2}};
  for (auto [title, track] : expected) {
    Mp3 mp3 = Inspect(album / (std::string(title) + ".mp3"));
    EXPECT_EQ(mp3.codec, "mp3") << title;
    EXPECT_NEAR(mp3.seconds, doc->Model().Tracks()[track].length / 75.0, 1.0 / 75) << title;
    EXPECT_EQ(mp3.tags, std::string("Sine Waves|Tone Band|") + title);
  }
}

TEST_F(RipWindow, CancelDuringTheSecondOfThreeTracks) {
  Start({Sample("three")});
  const uint32_t cancelAt = TrackStart(1) + 52;  // the third block of track 2
  held->HoldAt({cancelAt});
  WhileRipping([&](uint32_t) {
    wxKeyEvent esc(wxEVT_CHAR_HOOK);
    esc.m_keyCode = WXK_ESCAPE;
    esc.SetEventObject(dialog);
    dialog->ProcessWindowEvent(esc);  // Esc asks the rip to stop
    EXPECT_TRUE(dialog->CancelRequested());
    PressCancel();
    PressCancel();                    // again: the same as once
    EXPECT_FALSE(dialog->Close());    // a close request only asks to stop too
    EXPECT_TRUE(dialog->IsShown());
  });
  // One message after the cancel: what was ripped, what was not and why, and the question.
  Shown warning;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&warning, wxID_NO));
  EXPECT_EQ(dialogResult, wxID_OK);
  EXPECT_THAT(Utf8(warning.message), testing::StartsWith("1 of 3 tracks ripped to " + AlbumFolder().string() + "."));
  EXPECT_THAT(Utf8(warning.message), testing::EndsWith("Do you want to open folder with ripped music?"));
  EXPECT_NE(Utf8(warning.message).find("\n\nNot ripped, the rip was cancelled: Rip them again when you wish.\n"
                                       "Track 02 \"Track No. 02\": cancelled at 0:01, nothing kept\n"
                                       "Track 03 \"Track No. 03\": cancelled before it began\n"),
            std::string::npos)
      << Utf8(warning.message);
  EXPECT_EQ(Utf8(warning.message).find("Track 01"), std::string::npos) << Utf8(warning.message);
  EXPECT_TRUE(warning.style & wxICON_WARNING);
  EXPECT_EQ(Column(3), (std::vector<std::string>{"", "not ripped", "not ripped"}));

  // No block after the one in hand was read, and the cancelled track left no
  // file, hidden or not.
  EXPECT_EQ(held->ReadStarts().back(), cancelAt);
  const fs::path album = AlbumFolder();
  EXPECT_EQ(FilesIn(album), (std::set<std::string>{"Sonavel.log", "Track No. 01.mp3"}));
  EXPECT_NEAR(Inspect(album / "Track No. 01.mp3").seconds, doc->Model().Tracks()[0].length / 75.0, 1.0 / 75);
}

// A track the database does not prove is read a second time, and the
// dialog says so while it is.
TEST_F(RipWindow, TheDialogNamesTheSecondRead) {
  Start({Sample("three")});
  held->HoldAt({TrackStart(0)});
  int holds = 0;
  WhileRipping([&](uint32_t) {
    // The first read's first request, then the second read's.
    if (holds++ == 0) {
      held->HoldAt({TrackStart(0)});
      return;
    }
    EXPECT_TRUE(SettleUntil([&] { return DialogText() == "Checking track 1 again"; })) << DialogText();
  });
  Shown question;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&question, wxID_NO));
  EXPECT_EQ(holds, 2);
  const std::string log = ReadAll(AlbumFolder() / "Sonavel.log");
  EXPECT_NE(log.find("Reads: 3 copy verified\n"), std::string::npos) << log;
}

// Without a music folder of its own, the window rips into the desktop's,
// wherever it was started.
TEST_F(RipWindow, RipsIntoTheDesktopsMusicFolder) {
  Start({Sample("three")});
  // The harness's home says XDG_MUSIC_DIR="$HOME/Musik" in .config/user-dirs.dirs.
  const fs::path home = getenv("HOME");
  unsetenv("SONAVEL_MUSIC_DIR");
  FromMenu(ID_EDIT_UNSELECT_ALL);
  view->SetRowChecked(1, true);
  Shown done;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&done, wxID_NO));
  const fs::path album = home / "Musik" / "Unknown Artist" / "Unknown Album";
  EXPECT_EQ(FilesIn(album), (std::set<std::string>{"Sonavel.log", "Track No. 02.mp3"}));
  EXPECT_FALSE(fs::exists("Music"));
  EXPECT_NE(Utf8(done.message).find(album.string()), std::string::npos) << Utf8(done.message);
  fs::remove_all(album.parent_path());
}

// The name pattern decides the path below the music folder; one that cannot
// name the files is refused with its reason and nothing rips.
TEST_F(RipWindow, TheNamePatternNamesTheFilesOrIsRefused) {
  Start({Sample("three")});
  FromMenu(ID_EDIT_UNSELECT_ALL);
  view->SetRowChecked(1, true);
  const struct {
    const char* pattern;
    const char* file;     // below Music, or null
    const char* warning;  // after "Nothing was ripped: ", or null
  } rows[] = {
      {"{albumartist}/{album}/{title}", "Unknown Artist/Unknown Album/Track No. 02.mp3", nullptr},
      {"{albumartist}/{album}/{track} - {title}", "Unknown Artist/Unknown Album/02 - Track No. 02.mp3", nullptr},
      {"{albumartist}/{album}/{artist} - {track} - {title}",
       "Unknown Artist/Unknown Album/Unknown Artist - 02 - Track No. 02.mp3", nullptr},
      {"{genre}/{title}", "Track No. 02.mp3", nullptr},  // no genre: no folder
      {"{title}/{year}", nullptr, "the name pattern gives an empty file name: {year} is empty."},
      {"../{title}", nullptr, "SONAVEL_NAME_PATTERN=../{title} is not valid: '..' in the name pattern would leave the music folder."},
  };
  const fs::path top = fs::current_path();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pattern);
    const fs::path work = top / std::to_string(&r - rows);
    fs::create_directories(work);
    fs::current_path(work);
    setenv("SONAVEL_NAME_PATTERN", r.pattern, 1);
    Shown shown;
    wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&shown, r.file ? wxID_NO : wxID_OK));
    fs::current_path(top);
    if (r.file) {
      EXPECT_TRUE(fs::is_regular_file(work / "Music" / r.file));
    } else {
      EXPECT_THAT(Utf8(shown.message), testing::StartsWith(std::string("Nothing was ripped: ")));
      EXPECT_NE(Utf8(shown.message).find(r.warning), std::string::npos) << Utf8(shown.message);
      EXPECT_FALSE(fs::exists(work / "Music"));
      EXPECT_FALSE(fs::exists(top / "Track No. 02.mp3"));
    }
  }
  unsetenv("SONAVEL_NAME_PATTERN");
}

// The folder is reported once, with the system's reason; nothing rips into
// it, and no folder that is not there is offered.
TEST_F(RipWindow, AFolderThatCannotBeMadeIsReportedOnceAndNothingRips) {
  Start({Sample("three")});
  std::ofstream("Music") << "a file where the music folder would go";
  Shown warning;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&warning));
  EXPECT_EQ(dialogsShown, 0);
  EXPECT_EQ(Utf8(warning.message), "Nothing was ripped: cannot make the folder Music: Not a directory.");
  EXPECT_TRUE(warning.style & wxICON_EXCLAMATION);
  EXPECT_TRUE(held->ReadStarts().empty());
  EXPECT_TRUE(fs::is_regular_file("Music"));
}

// The window and the command line rip a disc to the same bytes and log it in
// the same words, apart from the date and the program's name.
TEST_F(RipWindow, TheWindowAndTheCommandLineMakeTheSameFilesAndLog) {
  Start({Sample("three")});
  Shown question;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&question, wxID_NO));
  const fs::path cli = fs::current_path() / "cli";
  fs::create_directories(cli);
  const std::string command = "SONAVEL_DISC_IMAGES='" + Sample("three") + "' '" + BINARY_DIR +
                              "/cli/sonavel-cli' rip d --quiet --dir '" + cli.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  const fs::path window = AlbumFolder();
  const fs::path other = cli / "Music" / "Unknown Artist" / "Unknown Album";
  const std::set<std::string> names = FilesIn(window);
  EXPECT_EQ(names, (std::set<std::string>{"Sonavel.log", "Track No. 01.mp3", "Track No. 02.mp3", "Track No. 03.mp3",
                                          "Unknown Album.cue"}));
  EXPECT_EQ(FilesIn(other), names);
  for (const std::string& name : names) {
    if (name == "Sonavel.log") continue;
    EXPECT_TRUE(ReadAll(window / name) == ReadAll(other / name)) << name << " differs";
  }
  auto lines = [](const fs::path& log) {
    std::vector<std::string> kept;
    std::istringstream in(ReadAll(log));
    for (std::string line; std::getline(in, line);)
      if (line.find(" rip log") == std::string::npos && line.rfind("  Date:", 0) != 0) kept.push_back(line);
    return kept;
  };
  const std::vector<std::string> logged = lines(window / "Sonavel.log");
  EXPECT_GT(logged.size(), 20u);
  EXPECT_EQ(lines(other / "Sonavel.log"), logged);
}

// A file of a planned name exists: one question, and each answer does what
// it says. Only track 1's file exists; tracks 2 and 3 are new either way.
TEST_F(RipWindow, ExistingFilesAreReplacedKeptBesideOrLeftAloneAsAnswered) {
  Start({Sample("three")});
  const std::string old = "an older rip that must survive unless replaced";
  const std::set<std::string> others = {"Track No. 02.mp3", "Track No. 03.mp3"};
  const struct {
    const char* name;
    int answer;
    std::vector<std::string> added;  // besides the old file's name
    const char* fresh;               // the new rip of track 1, or null when nothing rips
  } rows[] = {
      {"Replace", wxID_YES, {"Track No. 02.mp3", "Track No. 03.mp3"}, "Track No. 01.mp3"},
      {"Keep both", wxID_NO, {"Track No. 01 (2).mp3", "Track No. 02.mp3", "Track No. 03.mp3"},
       "Track No. 01 (2).mp3"},
      {"Cancel", wxID_CANCEL, {}, nullptr},
  };
  const fs::path top = fs::current_path();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const fs::path work = top / r.name;
    const fs::path album = work / "Music" / "Unknown Artist" / "Unknown Album";
    fs::create_directories(album);
    std::ofstream(album / "Track No. 01.mp3") << old;
    fs::current_path(work);
    const int shownBefore = dialogsShown;
    Shown question, done;
    if (r.fresh) {
      wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&question, r.answer),
                    ExpectMessage(&done, wxID_NO));
      EXPECT_THAT(Utf8(done.message), testing::EndsWith("\n\nDo you want to open folder with ripped music?"));
    } else {
      wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&question, r.answer));
    }
    fs::current_path(top);

    EXPECT_EQ(Utf8(question.message),
              "This file exists already in " + (work / "Music/Unknown Artist/Unknown Album").string() +
                  ":\n\nTrack No. 01.mp3\n\n"
              "Replace: a track that rips completely replaces its file.\n"
              "Keep both: the new files get numbered names.\n"
              "Cancel: nothing is ripped.");
    EXPECT_EQ(Utf8(question.yes) + "|" + Utf8(question.no) + "|" + Utf8(question.cancel), "Replace|Keep both|Cancel");
    EXPECT_TRUE(question.style & wxNO_DEFAULT);  // Enter keeps both
    EXPECT_EQ(dialogsShown - shownBefore, r.fresh ? 1 : 0);
    std::set<std::string> expected(r.added.begin(), r.added.end());
    expected.insert("Track No. 01.mp3");
    if (r.fresh) expected.insert({"Sonavel.log", "Unknown Album.cue"});  // the whole disc was ripped
    EXPECT_EQ(FilesIn(album), expected);
    if (r.answer != wxID_YES) {
      EXPECT_EQ(ReadAll(album / "Track No. 01.mp3"), old);
    }
    if (r.fresh) {
      Mp3 mp3 = Inspect(album / r.fresh);
      EXPECT_EQ(mp3.codec, "mp3");
      EXPECT_NEAR(mp3.seconds, doc->Model().Tracks()[0].length / 75.0, 1.0 / 75);
    }
  }
}

TEST(ExistingFilesQuestion, ALongListIsCut) {
  const struct {
    size_t files;
    size_t listed;
    const char* more;  // the line after the names, or null
  } rows[] = {{1, 1, nullptr}, {10, 10, nullptr}, {11, 10, "and 1 more"}, {99, 10, "and 89 more"}};
  for (const auto& r : rows) {
    std::vector<std::string> names;
    for (size_t i = 0; i < r.files; ++i) names.push_back("Song " + std::to_string(i + 1) + ".mp3");
    const std::string text = DescribeExistingFiles("Music/A/B", names);
    size_t listed = 0;
    for (const std::string& name : names) listed += text.find(name + "\n") != std::string::npos;
    EXPECT_EQ(listed, r.listed) << r.files;
    EXPECT_EQ(r.more != nullptr, text.find(" more\n") != std::string::npos) << text;
    if (r.more) {
      EXPECT_NE(text.find(std::string("\n") + r.more + "\n"), std::string::npos) << text;
    }
  }
}

// A disk that fills up during the rip: each track that did not fit is
// named with the system's reason, and no hidden file is left.
TEST_F(RipWindow, AFullDiskIsReportedWithTheSystemsReason) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  fs::create_directories("disk");
  if (mount("tmpfs", "disk", "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
  Start({Sample("three")});  // about 48, 51 and 54 KB of MP3: not all fit
  const fs::path top = fs::current_path();
  fs::current_path("disk");
  Shown warning;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&warning, wxID_NO));
  const Shown& question = warning;  // one message says it all
  const std::set<std::string> files = FilesIn(fs::current_path() / "Music" / "Unknown Artist" / "Unknown Album");
  fs::current_path(top);
  umount2("disk", MNT_DETACH);

  const std::string text = Utf8(warning.message);
  EXPECT_NE(text.find("\n\nFailed, nothing kept: Mend the cause given for each, then rip these tracks again.\n"),
            std::string::npos)
      << text;
  // The rip log is small enough to fit where the tracks did not; when it does
  // not fit either, the closing question says so.
  std::set<std::string> tracks = files;
  if (tracks.erase("Sonavel.log") == 0) {
    EXPECT_NE(Utf8(question.message).find("Cannot write the rip log"), std::string::npos) << Utf8(question.message);
  }
  // Which tracks fit depends on how the encoders at work share the disk; each
  // one that did not is named with the system's reason and leaves no file.
  std::set<std::string> fitted;
  for (int track = 1; track <= 3; ++track) {
    const std::string title = "Track No. 0" + std::to_string(track);
    const size_t at = text.find("Track 0" + std::to_string(track) + " \"" + title + "\": ");
    if (at == std::string::npos) {
      fitted.insert(title + ".mp3");
      continue;
    }
    const std::string line = text.substr(at, text.find('\n', at) - at);
    EXPECT_NE(line.find("No space left on device"), std::string::npos) << line;
    // A file that fitted may find no room for its tags: it stays, untagged, and says so.
    if (line.find("ReplayGain tags not written") != std::string::npos) fitted.insert(title + ".mp3");
  }
  EXPECT_LT(fitted.size(), 3u);
  EXPECT_EQ(tracks, fitted);
}

// The progress dialog opens over the main window, wherever that is, and
// each bar sits just below its label.
TEST_F(RipWindow, TheProgressDialogIsCentredOnTheMainWindow) {
  Start({Sample("one")});
  frame->Move(180, 90);
  Settle();
  held->HoldAt({TrackStart(0)});
  wxRect dialogRect, frameRect;
  std::vector<int> gaps;  // from each label's bottom to its bar's top
  WhileRipping([&](uint32_t) {
    dialogRect = dialog->GetScreenRect();
    frameRect = frame->GetScreenRect();
    for (auto [label, bar] :
         {std::pair{IDC_TRACK_TEXT, IDC_TRACK_PROGRESS}, std::pair{IDC_TOTAL_TEXT, IDC_TOTAL_PROGRESS}})
      gaps.push_back(wxWindow::FindWindowById(bar, dialog)->GetRect().GetTop() -
                     wxWindow::FindWindowById(label, dialog)->GetRect().GetBottom());
  });
  Shown question;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&question, wxID_NO));
  ASSERT_FALSE(dialogRect.IsEmpty());
  const wxPoint offset = dialogRect.GetPosition() + dialogRect.GetSize() / 2 -
                         (frameRect.GetPosition() + frameRect.GetSize() / 2);
  EXPECT_LE(std::abs(offset.x), 2) << offset.x << "," << offset.y;
  EXPECT_LE(std::abs(offset.y), 2) << offset.x << "," << offset.y;
  ASSERT_EQ(gaps.size(), 2u);
  for (int gap : gaps) {
    EXPECT_GE(gap, 0);
    EXPECT_LE(gap, frame->ConvertDialogToPixels(wxSize(0, 4)).y);
  }
}

// The format stored in the settings (what Preferences stores) is the one the
// next Start Rip writes.
TEST_F(RipWindow, TheStoredFormatIsTheOneTheNextRipWrites) {
  Start({Sample("one")});
  Settings& settings = App::GetSettings();
  ASSERT_TRUE(settings.Store(setting::kFormat, "flac"));
  Shown question;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&question, wxID_NO));
  EXPECT_TRUE(settings.Store(setting::kFormat, "mp3"));
  const fs::path album = fs::current_path() / "Music" / "Unknown Artist" / "Unknown Album";
  EXPECT_EQ(FilesIn(album), (std::set<std::string>{"Sonavel.log", "Track No. 01.flac", "Unknown Album.cue"}));
  const std::string test = "flac -t -s '" + (album / "Track No. 01.flac").string() + "'";
  EXPECT_EQ(std::system(test.c_str()), 0);
  EXPECT_NE(ReadAll(album / "Sonavel.log").find("  Format:         flac level 5\n"), std::string::npos);
}

// The image layout rips the whole disc into one FLAC file, whatever is ticked.
TEST_F(RipWindow, AnImageHoldsTheWholeDiscWhateverIsTicked) {
  Start({Sample("three")});
  Settings& settings = App::GetSettings();
  ASSERT_TRUE(settings.Store(setting::kFormat, "flac"));
  ASSERT_TRUE(settings.Store(setting::kLayout, "image"));
  FromMenu(ID_EDIT_UNSELECT_ALL);
  view->SetRowChecked(1, true);
  held->HoldAt({TrackStart(0)});
  std::vector<std::string> texts;
  WhileRipping([&](uint32_t) { texts.push_back(DialogText()); });
  Shown question;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&question, wxID_NO));
  EXPECT_TRUE(settings.Store(setting::kLayout, "tracks"));
  EXPECT_TRUE(settings.Store(setting::kFormat, "mp3"));
  EXPECT_EQ(texts, (std::vector<std::string>{"Ripping Track 01 of 03"}));
  EXPECT_THAT(Utf8(question.message), testing::StartsWith("3 tracks ripped to " + AlbumFolder().string() + "."));
  const fs::path album = AlbumFolder();
  EXPECT_EQ(FilesIn(album), (std::set<std::string>{"Sonavel.log", "Unknown Album.cue", "Unknown Album.flac"}));
  // Decoded by flac, the image is the disc's frames from 0 to the lead-out.
  const std::vector<TrackEntry>& tracks = doc->Model().Tracks();
  const uint64_t frames = tracks.back().start + tracks.back().length;
  const std::string size = ::Run("flac -d -c -s --force-raw-format --endian=little --sign=signed '" +
                               (album / "Unknown Album.flac").string() + "' | wc -c");
  EXPECT_EQ(size, std::to_string(frames * 2352));

  // Again: the question speaks of the image, and Keep both numbers it.
  ASSERT_TRUE(settings.Store(setting::kFormat, "flac"));
  ASSERT_TRUE(settings.Store(setting::kLayout, "image"));
  Shown existing, again;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&existing, wxID_NO), ExpectMessage(&again, wxID_NO));
  EXPECT_TRUE(settings.Store(setting::kLayout, "tracks"));
  EXPECT_TRUE(settings.Store(setting::kFormat, "mp3"));
  EXPECT_EQ(Utf8(existing.message), "This file exists already in " + album.string() +
                                        ":\n\nUnknown Album.flac\n\n"
                                        "Replace: the image replaces the file when every track rips completely.\n"
                                        "Keep both: the new image gets a numbered name.\n"
                                        "Cancel: nothing is ripped.");
  EXPECT_TRUE(FilesIn(album).count("Unknown Album (2).flac"));
}

// Start Rip with nothing ticked rips nothing, asks nothing and makes no folder.
TEST_F(RipWindow, AnEmptySelectionRipsNothingAndMakesNoFolder) {
  Start({Sample("three")});
  FromMenu(ID_EDIT_UNSELECT_ALL);
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_START_RIP));
  EXPECT_EQ(dialogsShown, 0);
  EXPECT_TRUE(held->ReadStarts().empty());
  EXPECT_FALSE(fs::exists(fs::current_path() / "Music"));
}

TEST_F(RipWindow, TheBarsEndAtTheLastBlockOfTheRip) {
  Start({Sample("three")});  // tracks of 225, 238 and 251 frames
  RipDisc rip(doc->Model(), {0, 2}, RipOptions{});
  KeepBothAnswers answers;
  ASSERT_TRUE(rip.Prepare(answers).ok());
  RipDiscResult result;
  RipDialog progress(frame, rip.State(), rip.Rows(), 2, RunInto(rip, result));
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  progress.JoinWorker();
  auto bar = [&](int id) { return dynamic_cast<wxGauge*>(wxWindow::FindWindowById(id, &progress)); };
  ASSERT_TRUE(bar(IDC_TRACK_PROGRESS) && bar(IDC_TOTAL_PROGRESS));
  // The last block of the 251-frame track starts at 234: a bar never shows full.
  EXPECT_EQ(bar(IDC_TRACK_PROGRESS)->GetRange(), 251);
  EXPECT_EQ(bar(IDC_TRACK_PROGRESS)->GetValue(), 234);
  EXPECT_EQ(bar(IDC_TOTAL_PROGRESS)->GetRange(), 225 + 251);
  EXPECT_EQ(bar(IDC_TOTAL_PROGRESS)->GetValue(), 225 + 234);
  EXPECT_EQ(result.tracks.size(), 2u);
}

// The rip never waits for the window to show its progress: it finishes
// while the user interface thread is held, and the bars then show where it
// ended.
TEST_F(RipWindow, TheRipFinishesWhileTheWindowIsBusy) {
  Start({Sample("three")});  // tracks of 225, 238 and 251 frames
  RipDisc rip(doc->Model(), {0, 2}, RipOptions{});
  KeepBothAnswers answers;
  ASSERT_TRUE(rip.Prepare(answers).ok());
  RipDiscResult result;
  std::promise<void> ripped;
  std::future<void> over = ripped.get_future();
  const RipDialog::Work run = RunInto(rip, result);
  RipDialog progress(frame, rip.State(), rip.Rows(), 2, [&](RipProgress& receiver, const CancelToken& cancel) {
    run(receiver, cancel);
    ripped.set_value();
  });
  // Runs in the dialog's loop once the worker is under way. A worker that
  // waited for this thread would never finish: the wait gives up then.
  bool finishedWhileHeld = false;
  progress.CallAfter(
      [&] { finishedWhileHeld = over.wait_for(std::chrono::seconds(60)) == std::future_status::ready; });
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  progress.JoinWorker();
  EXPECT_TRUE(finishedWhileHeld);
  auto* total = dynamic_cast<wxGauge*>(wxWindow::FindWindowById(IDC_TOTAL_PROGRESS, &progress));
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->GetValue(), 225 + 234);
  EXPECT_EQ(result.tracks.size(), 2u);
}

// Lengths near the top of the frame numbers sum past 32 bits; the total bar
// counts them scaled down instead of wrapping. Such tracks fail before a read.
TEST_F(RipWindow, TheTotalBarHoldsLengthsPast32Bits) {
  Start({Sample("three")});
  for (TrackEntry& t : DiscModelTestPeer::Tracks(doc->Model())) {
    t.start = 0x80000000u;
    t.length = 0xFFFFFFF0u;
  }
  RipDisc rip(doc->Model(), {0, 1, 2}, RipOptions{});
  KeepBothAnswers answers;
  ASSERT_TRUE(rip.Prepare(answers).ok());
  RipDiscResult result;
  RipDialog progress(frame, rip.State(), rip.Rows(), 2, RunInto(rip, result));
  EXPECT_EQ(progress.ShowModal(), wxID_OK);
  progress.JoinWorker();
  auto* total = dynamic_cast<wxGauge*>(wxWindow::FindWindowById(IDC_TOTAL_PROGRESS, &progress));
  ASSERT_NE(total, nullptr);
  EXPECT_EQ(total->GetRange(), int(3 * uint64_t(0xFFFFFFF0u) >> 3));
  EXPECT_TRUE(held->ReadStarts().empty());
}

TEST_F(RipWindow, AnsweringYesOpensTheAlbumFolderThatWasMade) {
  Start({Sample("one")});
  // An xdg-open that records its arguments, one a line.
  const fs::path bin = fs::current_path() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > opened.tmp && mv opened.tmp opened\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = getenv("PATH");
  setenv("PATH", (bin.string() + ":" + path).c_str(), 1);

  doc->Model().Texts().SetArtist("AC\\DC", false);
  doc->Model().Texts().SetAlbum("Live: At / Home", false);
  Shown question;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&question, wxID_YES));
  EXPECT_TRUE(SettleUntil([] { return fs::exists("opened"); }));
  setenv("PATH", path.c_str(), 1);

  const fs::path album = fs::current_path() / "Music" / "AC_DC" / "Live_ At _ Home";
  EXPECT_EQ(FilesIn(fs::current_path() / "Music"), std::set<std::string>{"AC_DC"});
  EXPECT_EQ(FilesIn(album), (std::set<std::string>{"Live_ At _ Home.cue", "Sonavel.log", "Track No. 01.mp3"}));
  std::ifstream opened("opened");
  std::string line;
  std::getline(opened, line);
  EXPECT_EQ(line, album.string());
}

// A folder stands where the cue sheet of a rip that replaces its files
// goes: the tracks rip, and the summary says the sheet was not written, as
// the command line does.
TEST_F(RipWindow, ACueSheetThatCannotBeWrittenIsInTheSummary) {
  Start({Sample("three")});
  Shown first, replace, question;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&first, wxID_NO));
  ASSERT_TRUE(fs::remove(AlbumFolder() / "Unknown Album.cue"));
  fs::create_directories(AlbumFolder() / "Unknown Album.cue");
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&replace, wxID_YES), ExpectMessage(&question, wxID_NO));
  const std::string text = Utf8(question.message);
  EXPECT_NE(text.find("\nThe cue sheet was not written: "), std::string::npos) << text;
  EXPECT_THAT(text, testing::StartsWith("3 tracks ripped to "));
  EXPECT_TRUE(question.style & wxICON_WARNING);
  EXPECT_EQ(Utf8(question.yes) + "|" + Utf8(question.no), "Open Folder|Close");
  EXPECT_TRUE(fs::is_directory(AlbumFolder() / "Unknown Album.cue"));
}

// Under a German locale the rip speaks German: the progress dialog, the
// summary with its buttons, and the question about existing files.
TEST_F(RipWindow, TheRipSpeaksTheUsersLanguage) {
  ScopedLanguage german("de_DE.UTF-8");
  Start({Sample("three")});
  FromMenu(ID_EDIT_UNSELECT_ALL);
  view->SetRowChecked(0, true);
  held->HoldAt({TrackStart(0)});
  std::string title, text;
  WhileRipping([&](uint32_t) {
    title = Utf8(dialog->GetTitle());
    text = DialogText();
  });
  Shown summary, existing;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&summary, wxID_NO));
  EXPECT_EQ(title, "Fortschritt beim Rippen");
  EXPECT_EQ(text, "St\u00fcck 01 von 01 wird gerippt");
  EXPECT_THAT(Utf8(summary.message),
              testing::EndsWith("\n\nM\u00f6chten Sie den Ordner mit der gerippten Musik \u00f6ffnen?"));
  EXPECT_EQ(Utf8(summary.yes) + "|" + Utf8(summary.no), "Ordner \u00f6ffnen|Schlie\u00dfen");
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&existing, wxID_CANCEL));
  EXPECT_THAT(Utf8(existing.message), testing::StartsWith("Diese Datei gibt es schon in "));
  EXPECT_THAT(Utf8(existing.message), testing::HasSubstr("\nBeide behalten: "));
  EXPECT_EQ(Utf8(existing.yes) + "|" + Utf8(existing.no) + "|" + Utf8(existing.cancel),
            "Ersetzen|Beide behalten|Abbrechen");
}

// A cancel before anything was kept: the summary names every track, the
// rows say so, and there is no folder to open, so nothing is asked.
TEST_F(RipWindow, ACancelWithNothingKeptAsksNothing) {
  Start({Sample("three")});
  held->HoldAt({TrackStart(0) + 26});
  WhileRipping([&](uint32_t) { PressCancel(); });
  Shown done;
  wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP), ExpectMessage(&done, wxID_OK));
  const std::string text = Utf8(done.message);
  EXPECT_THAT(text, testing::StartsWith("0 of 3 tracks ripped to "));
  EXPECT_NE(text.find("Not ripped, the rip was cancelled: Rip them again when you wish.\n"
                      "Track 01 \"Track No. 01\": cancelled at 0:00, nothing kept\n"
                      "Track 02 \"Track No. 02\": cancelled before it began\n"
                      "Track 03 \"Track No. 03\": cancelled before it began"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("open folder"), std::string::npos) << text;
  EXPECT_FALSE(done.style & wxYES_NO);
  EXPECT_EQ(Utf8(done.ok), "Close");
  EXPECT_TRUE(done.style & wxICON_WARNING);
  EXPECT_EQ(Column(3), std::vector<std::string>(3, "not ripped"));
  // A new disc read clears the marks.
  FromMenu(ID_FILE_REFRESH);
  EXPECT_FALSE(list->MarksShown());
}

// A drive of the scripted fake, three tracks of 300 frames, with the
// database of a local AccurateRip server: tracks 1 and 3 as the disc holds
// them, track 2 as no disc does.
class FakeDriveWindow : public RipWindow {
 protected:
  static constexpr uint32_t kTrackFrames = 1000;
  void SetUp() override {
    RipWindow::SetUp();
    m_oldServer = getenv("SONAVEL_ACCURATERIP_SERVER");
    setenv("XDG_CACHE_HOME", fs::current_path().c_str(), 1);  // no drive list from earlier runs
  }
  void TearDown() override {
    RipWindow::TearDown();
    setenv("SONAVEL_ACCURATERIP_SERVER", m_oldServer.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("SONAVEL_READ_OFFSET");
  }
  std::shared_ptr<CdSystem> MakeCdSystem(const DriveTable&) override {
    auto fake = std::make_shared<FakeCdSystem>();
    fake->AddDrive("Drive", Disc());
    return fake;
  }
  static FakeDisc Disc() {
    FakeDisc disc;
    for (uint32_t t = 0; t < 3; ++t) disc.tracks.push_back({t * kTrackFrames, false});
    disc.leadout = 3 * kTrackFrames;
    return disc;
  }
  // The database folder, with track 2's checksum off by one.
  std::string WriteDatabase() {
    const std::string db = (fs::current_path() / "db").string();
    fs::create_directories(db);
    FakeCdSystem probe;
    probe.AddDrive("Probe", Disc());
    StatusOr<CdDrive> drive = probe.Open(0);
    EXPECT_TRUE(drive.ok());
    StatusOr<Toc> toc = drive->ReadToc();
    AccurateRipDiscId id;
    EXPECT_TRUE(toc.ok() && ComputeAccurateRipDiscId(*toc, id));
    std::vector<artest::DatabaseEntry> entries;
    for (uint32_t t = 0; t < 3; ++t) {
      std::vector<uint8_t> pcm(size_t(kTrackFrames) * kBytesPerFrame);
      for (uint32_t f = 0; f < kTrackFrames; ++f)
        FakeCdSystem::CleanFrame(t * kTrackFrames + f, &pcm[size_t(f) * kBytesPerFrame]);
      ChecksumAccumulator sums(kTrackFrames, t == 0, t == 2);
      sums.Add(pcm.data(), pcm.size());
      entries.push_back({5, sums.Result().accurateRipV1 + (t == 1)});
    }
    artest::WriteDatabaseFile(db, id, {entries});
    return db;
  }

 private:
  std::string m_oldServer;
};

// AccurateRip contradicts track 2 while the other tracks match: a third
// read agrees with the first two, so the drive may read it the same wrong
// way every time. The summary names it under a warning icon with its
// advice, and its row is marked; with the drive's offset unknown the
// summary gives the notice too.
TEST_F(FakeDriveWindow, ATrackAccurateRipContradictsStandsOut) {
  const std::string db = WriteDatabase();
  artest::AccurateRipTestServer server(db, "normal");
  setenv("SONAVEL_ACCURATERIP_SERVER", ("127.0.0.1:" + std::to_string(server.Server().port)).c_str(), 1);
  // The disc is longer than this, so that its reads can be far enough apart.
  setenv("SONAVEL_CACHE_DEFEAT_MIB", "1", 1);
  const struct {
    const char* offset;  // SONAVEL_READ_OFFSET, or null for none
    bool notice;
  } rows[] = {{"0", false}, {nullptr, true}};
  Start({});
  const fs::path top = fs::current_path();
  for (const auto& r : rows) {
    SCOPED_TRACE(r.offset ? r.offset : "unknown");
    if (r.offset) setenv("SONAVEL_READ_OFFSET", r.offset, 1);
    else unsetenv("SONAVEL_READ_OFFSET");
    const fs::path work = top / (r.offset ? "set" : "unknown");
    fs::create_directories(work);
    fs::current_path(work);
    FromMenu(ID_FILE_REFRESH);
    Shown question;
    std::vector<std::string> marksWhileShown;
    wxTEST_DIALOG(FromMenu(ID_FILE_START_RIP),
                  ExpectMessage(&question, wxID_NO, [&] { marksWhileShown = Column(3); }));
    fs::current_path(top);
    const std::string text = Utf8(question.message);
    EXPECT_NE(text.find(" 2 verified by AccurateRip."), std::string::npos) << text;
    EXPECT_NE(text.find("\n\nSuspicious, not proven to be what the disc holds: Clean the disc and rip these tracks "
                        "again.\nTrack 02 \"Track No. 02\": AccurateRip disagrees while the other tracks match"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Track 01"), std::string::npos) << text;
    EXPECT_EQ(text.find(kUnknownReadOffsetNotice) != std::string::npos, r.notice) << text;
    EXPECT_TRUE(question.style & wxICON_WARNING);
    EXPECT_TRUE(IsArt(question.icon, wxART_WARNING));
    EXPECT_THAT(text, testing::EndsWith("\n\nDo you want to open folder with ripped music?"));
    // The row is marked before the summary is answered.
    EXPECT_EQ(marksWhileShown, (std::vector<std::string>{"", "suspicious", ""}));
    EXPECT_EQ(Column(3), (std::vector<std::string>{"", "suspicious", ""}));
    EXPECT_EQ(view->RipMark(1), "suspicious");
  }
  unsetenv("SONAVEL_CACHE_DEFEAT_MIB");
}

}  // namespace

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
