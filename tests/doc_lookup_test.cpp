// SPDX-License-Identifier: GPL-3.0-or-later
// A lookup applied to the disc model, as Query CD Info does: generated images
// read through libcdio, a real CDDB server on 127.0.0.1, and the messages the
// user would see.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>


#include "model/DiscModel.h"
#include "model/LookupDisc.h"
#include "platform/Settings.h"
#include "cddb_fixture_db.h"
#include "cddb_test_server.h"

using namespace sonavel;

namespace {

// Keeps every warning in the order it arrives, so tests can compare the exact messages a user
// would have seen.
class RecordingNotice : public UserNotice {
 public:
  std::vector<std::string> warnings;
  void Warn(const std::string& text) override { warnings.push_back(text); }
};

class RecordingObserver : public DiscObserver {
 public:
  // Each pair is (hint, track); disc-wide hints such as artist, album and info carry track 0 in
  // the expected lists.
  std::vector<std::pair<int, long>> hints;
  void OnDiscChange(DocHint hint, long track) override { hints.emplace_back(hint, track); }
};

// Answers as the command line does: the work at once, the first release.
class FirstRelease final : public LookupQuestions {
 public:
  // Query requires this to be 1 when the outcome is applied and 0 otherwise, so a failed lookup
  // must never reach the release choice.
  int chosen = 0;  // ChooseRelease calls
  // Runs the work at once on the calling thread with a token that is never cancelled, so the
  // lookup has finished when Query goes on.
  bool Wait(const std::function<void(const CancelToken&)>& work) override {
    work(m_never);
    return true;
  }
  // Picks index 0 whatever the candidates are.
  std::optional<size_t> ChooseRelease(const std::vector<DiscMetadata>&) override {
    ++chosen;
    return 0;
  }

 private:
  CancelToken m_never;
};

// The lookup use case on the model's drive with the server of the
// environment; a failure's text goes to the model's notice, as the window
// shows it.
DiscLookupOutcome Query(DiscModel& model) {
  // No stored values, so the lookup settings come from Settings' defaults.
  MemorySettingsStore nothingStored;
  FirstRelease questions;
  DiscLookupOutcome outcome = LookupDisc(model, MetadataLookupSettings::From(Settings(nothingStored)), questions);
  EXPECT_EQ(questions.chosen, outcome.kind == DiscLookupOutcome::Kind::kApplied ? 1 : 0);
  // Only failures are shown, and only while a notice is attached; NoDriveShowsTheDiscIdMessage
  // relies on this by detaching the notice.
  if (outcome.kind == DiscLookupOutcome::Kind::kFailed && model.GetUserNotice())
    model.GetUserNotice()->Warn(outcome.message);
  return outcome;
}

class DocLookupTest : public testing::Test {
 protected:
  void TearDown() override {
    // The model goes first, while its CD system still exists, since destroying it closes the drive
    // through that system.
    doc.reset();
    SetCdSystem(nullptr);
    // Cleared so that one test's server address is not seen by the next test.
    unsetenv("SONAVEL_CDDB_SERVER");
  }

  // A model on the image `name` (drive d).
  DiscModel& Open(const char* name) {
    // The image variable must be set before the CD system is built, since its drive table is made
    // from the system at that moment.
    setenv("SONAVEL_DISC_IMAGES", (std::string(SAMPLES_DIR) + "/" + name + ".cue").c_str(), 1);
    SetCdSystem(MakeCdioSystem(DriveTable::FromSystem()));
    doc = std::make_unique<DiscModel>();
    doc->SetObserver(&view);
    doc->SetUserNotice(&notice);
    doc->SelectDrive(0);
    // Hints from selecting the drive are dropped, so tests see only what the lookup causes.
    view.hints.clear();
    return *doc;
  }

  void AddEntry(const std::string& category, const std::string& dtitle, const std::vector<std::string>& titles) {
    db.Add("d", category, dtitle, titles);
  }

  void PointAt(const CddbTestServer& server) {
    setenv("SONAVEL_CDDB_SERVER", ("127.0.0.1:" + std::to_string(server.Port())).c_str(), 1);
  }

  std::vector<std::string> Titles() const {
    std::vector<std::string> t;
    for (const TrackEntry& e : doc->Tracks()) t.push_back(e.title);
    return t;
  }

  FixtureDb db;
  std::unique_ptr<DiscModel> doc;
  RecordingObserver view;
  RecordingNotice notice;
};

using Hints = std::vector<std::pair<int, long>>;

// Three tracks and two titles: tracks 0 and 1 get their titles and hints, the third keeps its
// default name and sends no hint, and HintInfo comes last.
TEST_F(DocLookupTest, FewerTitlesThanTracksKeepsTheRest) {
  DiscModel& d = Open("three");
  AddEntry("rock", "Tone Band / Sine Waves", {"Low", "Middle"});
  CddbTestServer server({"--db", db.Dir()});
  PointAt(server);
  Query(d);
  EXPECT_TRUE(notice.warnings.empty());
  EXPECT_EQ(d.Texts().GetArtist(), "Tone Band");
  EXPECT_EQ(d.Texts().GetAlbum(), "Sine Waves");
  EXPECT_EQ(Titles(), (std::vector<std::string>{"Low", "Middle", "Track No. 03"}));
  EXPECT_EQ(view.hints,
            (Hints{{HintArtist, 0}, {HintAlbum, 0}, {HintTrackTitle, 0}, {HintTrackTitle, 1}, {HintInfo, 0}}));
}

TEST_F(DocLookupTest, MoreTitlesThanTracksAreDropped) {
  DiscModel& d = Open("one");
  AddEntry("misc", "Solo / Single", {"Only", "Extra", "More"});
  CddbTestServer server({"--db", db.Dir()});
  PointAt(server);
  Query(d);
  EXPECT_TRUE(notice.warnings.empty());
  EXPECT_EQ(Titles(), std::vector<std::string>{"Only"});
  // Four hints: artist, album, the one track title and info; the extra titles send none.
  EXPECT_EQ(view.hints.size(), 4u);
}

TEST_F(DocLookupTest, UnicodeAndLatin1TextsArriveAsUtf8) {
  DiscModel& d = Open("one");
  // The entry is sent as it is stored: here ISO-8859-1 bytes.
  AddEntry("misc", "Bj\xf6rk / Caf\xe9", {"\xc0 la"});
  CddbTestServer server({"--db", db.Dir()});
  PointAt(server);
  Query(d);
  // Each Latin-1 byte above 0x7F becomes a two-byte UTF-8 sequence, e.g. 0xF6 becomes C3 B6.
  EXPECT_EQ(d.Texts().GetArtist(), "Bj\xc3\xb6rk");
  EXPECT_EQ(d.Texts().GetAlbum(), "Caf\xc3\xa9");
  EXPECT_EQ(Titles(), std::vector<std::string>{"\xc3\x80 la"});
}

TEST_F(DocLookupTest, FailuresShowTheirMessageAndKeepTheDocument) {
  struct Row {
    const char* name;
    std::vector<std::string> serverOptions;  // empty: no server at all
    const char* message;
    bool artistSet;
  };
  const Row rows[] = {
      {"no match", {"--db", "EMPTY"}, "No CD info was found on the Internet. Sorry.", false},
      {"server down", {}, "Cannot Query CD Database. Check your Internet connection.", false},
      {"query answered by an error page", {"--db", "DB", "--query-mode", "html"},
       "Cannot Query CD Database. Check your Internet connection.", false},
      {"read fails", {"--db", "DB", "--read-mode", "close"},
       "Error retriving CD information. Please try again later.", true},
  };
  DiscModel& d = Open("three");
  AddEntry("rock", "Tone Band / Sine Waves", {"Low", "Middle", "High"});
  // An empty directory gives the server a database with no entries, which causes the "no match"
  // row.
  std::string empty = db.Dir() + "/empty";
  mkdir(empty.c_str(), 0755);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from a freshly read table of contents, with its hints and warnings cleared.
    d.ReadToc();
    view.hints.clear();
    notice.warnings.clear();
    std::vector<std::string> options = r.serverOptions;
    // The rows are fixed before the directories are known, so "EMPTY" and "DB" are swapped for the
    // real paths here.
    for (std::string& o : options) o = o == "EMPTY" ? empty : o == "DB" ? db.Dir() : o;
    std::unique_ptr<CddbTestServer> server;
    if (!options.empty()) {
      server = std::make_unique<CddbTestServer>(options);
      PointAt(*server);
    } else {
      setenv("SONAVEL_CDDB_SERVER", "127.0.0.1:1", 1);  // nothing listens on port 1
    }
    Query(d);
    EXPECT_EQ(notice.warnings, std::vector<std::string>{r.message});
    // When the read fails, the query's match has already set artist and album, but the track
    // titles stay at their defaults.
    EXPECT_EQ(d.Texts().GetArtist(), r.artistSet ? "Tone Band" : "Unknown Artist");
    EXPECT_EQ(d.Texts().GetAlbum(), r.artistSet ? "Sine Waves" : "Unknown Album");
    EXPECT_EQ(Titles(), (std::vector<std::string>{"Track No. 01", "Track No. 02", "Track No. 03"}));
    // Two hints (artist and album) in the read-failure row; none when the failure comes at the
    // query.
    EXPECT_EQ(view.hints.size(), r.artistSet ? 2u : 0u);
  }
}

TEST_F(DocLookupTest, NoDriveShowsTheDiscIdMessage) {
  // An empty image list leaves the CD system without any drive.
  setenv("SONAVEL_DISC_IMAGES", "", 1);
  SetCdSystem(MakeCdioSystem(DriveTable::FromSystem()));
  doc = std::make_unique<DiscModel>();
  doc->SetObserver(&view);
  doc->SetUserNotice(&notice);
  Query(*doc);  // no drive selected yet
  doc->SelectDrive(0);
  Query(*doc);  // selected, but the index has no letter
  EXPECT_EQ(notice.warnings, std::vector<std::string>(2, "An error occurred while retrieving the DISC ID"));
  // The use case itself shows nothing: the failure is in its outcome, no server named.
  doc->SetUserNotice(nullptr);
  // With no notice attached, the failure must only be returned, not printed.
  testing::internal::CaptureStderr();
  const DiscLookupOutcome outcome = Query(*doc);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(outcome.kind, DiscLookupOutcome::Kind::kFailed);
  EXPECT_EQ(outcome.FailureText(), "An error occurred while retrieving the DISC ID");
  // Still 2: the third failure was not forwarded, because no notice was attached.
  EXPECT_EQ(notice.warnings.size(), 2u);
}

}  // namespace
