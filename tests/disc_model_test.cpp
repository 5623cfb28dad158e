// SPDX-License-Identifier: GPL-3.0-or-later
// The disc model on its own, as the command line uses it: no document, no
// window toolkit, over the scripted extraction library: drive selection, the
// changes its observer hears (which the document turns into update hints),
// the table of contents and the drive letters.
#include <algorithm>
#include <gtest/gtest.h>

#include "platform/CdDriveFake.h"
#include "model/DiscModel.h"

using namespace sonavel;

namespace {

class RecordingObserver : public DiscObserver {
 public:
  std::vector<std::pair<int, long>> changes;
  void OnDiscChange(DocHint hint, long track) override { changes.emplace_back(hint, track); }
};

using Changes = std::vector<std::pair<int, long>>;

TEST(DiscModelTest, ObserverHearsEachChangeAfterItIsMade) {
  auto lib = std::make_shared<FakeCdSystem>();
  FakeDisc disc;
  disc.tracks = {{0, false}, {300, false}};
  disc.leadout = 500;
  lib->AddDrive("A", disc);
  SetCdSystem(lib);
  {
    DiscModel model;
    model.SelectDrive(0);  // no observer yet: nobody to tell
    ASSERT_EQ(model.Tracks().size(), 2u);

    RecordingObserver observer;
    model.SetObserver(&observer);
    model.Texts().SetArtist("Someone", true);
    model.Texts().SetAlbum("Something", false);
    model.Texts().SetTrackTitle(1, "Song");
    model.Texts().SetTrackTitle(2, "no such track");
    EXPECT_EQ(observer.changes, (Changes{{HintArtist, 0}, {HintTrackTitle, 1}}));
    EXPECT_EQ(model.Texts().GetArtist(), "Someone");
    EXPECT_EQ(model.Texts().GetAlbum(), "Something");
    EXPECT_EQ(model.Tracks()[1].title, "Song");

    observer.changes.clear();
    model.ReadToc();
    EXPECT_EQ(observer.changes, (Changes{{HintArtist, 0}, {HintAlbum, 0}}));
    EXPECT_EQ(model.Tracks()[1].title, "Track No. 02");

    model.SetObserver(nullptr);
    model.Texts().SetArtist("x", true);
    EXPECT_EQ(observer.changes.size(), 2u);
  }
  EXPECT_EQ(lib->CloseCount(), 1);
  SetCdSystem(nullptr);
}

FakeDisc Disc(std::vector<uint32_t> starts, uint32_t leadout, uint8_t first = 1) {
  FakeDisc d;
  d.firstTrack = first;
  for (uint32_t s : starts) d.tracks.push_back({s, false});
  d.leadout = leadout;
  return d;
}

// A model over the scripted library, with an observer that records every
// change as the document would turn it into an update hint.
class DiscModelFixture : public testing::Test {
 protected:
  void SetUp() override { lib = std::make_shared<FakeCdSystem>(); }
  void TearDown() override {
    Detach();
    SetCdSystem(nullptr);
  }
  void Detach() { model.reset(); }
  DiscModel& Make() {
    SetCdSystem(lib);
    model = std::make_unique<DiscModel>();
    model->SetObserver(&view);
    return *model;
  }
  std::shared_ptr<FakeCdSystem> lib;
  std::unique_ptr<DiscModel> model;
  RecordingObserver view;
};

TEST_F(DiscModelFixture, DriveChangeClosesOldHandleAndHintsInOrder) {
  lib->AddDrive("A", Disc({0, 300}, 500));
  lib->AddDrive("B", Disc({0, 100, 200}, 450, 2));
  DiscModel& d = Make();
  EXPECT_EQ(std::string(d.Disc().GetDriveLetters(), 3), std::string("de\0", 3));
  EXPECT_EQ(d.Disc().GetDriveIndex(), -1);
  EXPECT_EQ(lib->OpenCount(), 0);

  d.SelectDrive(0);
  EXPECT_EQ(view.changes, (std::vector<std::pair<int, long>>{{HintArtist, 0}, {HintAlbum, 0}, {HintDisc, 0}}));
  ASSERT_EQ(d.Tracks().size(), 2u);
  EXPECT_EQ(d.Tracks()[1].start, 300u);
  EXPECT_EQ(d.Tracks()[1].length, 200u);
  EXPECT_EQ(d.Tracks()[1].title, "Track No. 02");
  EXPECT_TRUE(d.Disc().IsDriveOpen());

  view.changes.clear();
  d.SelectDrive(0);  // same index: nothing at all
  EXPECT_TRUE(view.changes.empty());
  EXPECT_EQ(lib->OpenCount(), 1);
  EXPECT_EQ(lib->LiveDrives(), 1);

  d.SelectDrive(1);
  EXPECT_EQ(lib->OpenCount(), 2);
  EXPECT_EQ(lib->LiveDrives(), 1);  // the first drive was closed
  EXPECT_EQ(view.changes.size(), 3u);
  ASSERT_EQ(d.Tracks().size(), 3u);
  EXPECT_EQ(d.Tracks()[0].title, "Track No. 02");
  EXPECT_EQ(d.Tracks()[2].length, 250u);
}

// An open drive keeps the table of contents it read first, so a swapped disc shows
// only after the drive is reopened.
TEST_F(DiscModelFixture, ReopenDriveReadsTheDiscNowInTheDrive) {
  lib->AddDrive("A", Disc({0, 300}, 500));
  DiscModel& d = Make();
  d.SelectDrive(0);
  lib->ChangeDisc(0, Disc({0, 100, 200}, 450));
  d.ReadToc();
  EXPECT_EQ(d.Tracks().size(), 2u);  // the old disc, through the drive opened before

  FakeDisc none;
  none.present = false;
  const struct {
    const char* name;
    FakeDisc disc;
    std::vector<uint32_t> lengths;
  } rows[] = {
      {"same drive, another disc", Disc({0, 100, 200}, 450), {100, 100, 250}},
      {"disc taken out", none, {}},
      {"a disc put in", Disc({0, 300}, 500), {300, 200}},
  };
  for (const auto& r : rows) {
    lib->ChangeDisc(0, r.disc);
    const int opens = lib->OpenCount();
    view.changes.clear();
    d.ReopenDrive();
    EXPECT_EQ(lib->OpenCount(), opens + 1) << r.name;
    EXPECT_EQ(lib->LiveDrives(), 1) << r.name;
    EXPECT_EQ(view.changes, (std::vector<std::pair<int, long>>{{HintArtist, 0}, {HintAlbum, 0}, {HintDisc, 0}}));
    std::vector<uint32_t> lengths;
    for (const TrackEntry& t : d.Tracks()) lengths.push_back(t.length);
    EXPECT_EQ(lengths, r.lengths) << r.name;
  }
}

TEST_F(DiscModelFixture, EveryTocReadResetsTitlesArtistAndAlbum) {
  lib->AddDrive("A", Disc({0, 300}, 500));
  DiscModel& d = Make();
  d.SelectDrive(0);
  d.Texts().SetArtist("Someone", false);
  d.Texts().SetAlbum("Something", false);
  d.Texts().SetTrackTitle(1, "Song");
  view.changes.clear();
  d.ReadToc();
  EXPECT_EQ(d.Texts().GetArtist(), "Unknown Artist");
  EXPECT_EQ(d.Texts().GetAlbum(), "Unknown Album");
  EXPECT_EQ(d.Tracks()[1].title, "Track No. 02");
  EXPECT_EQ(view.changes, (std::vector<std::pair<int, long>>{{HintArtist, 0}, {HintAlbum, 0}}));
}

// A drive's CD-TEXT comes with its table of contents and names the disc at
// once, cleaned as an image's is; its catalogue number and ISRCs take
// seconds and wait for the rip.
TEST_F(DiscModelFixture, ADrivesCdTextNamesTheDisc) {
  FakeDisc disc = Disc({0, 300, 600}, 900, 2);
  disc.tracks[2].data = true;
  disc.cdText.album = "  Caf\xe9 Songs ";
  disc.cdText.artist = "The Band";
  disc.cdText.titles = {{2, "First\tOne"}, {4, "data"}, {9, "no such track"}};
  disc.cdText.performers = {{2, "The Band"}, {3, "A Guest"}};
  disc.catalog = "0123456789012";
  disc.isrcs = {"GBAAA9900011", "GBAAA9900012"};
  lib->AddDrive("A", disc);
  lib->AddDrive("B", Disc({0, 300}, 500));
  DiscModel& d = Make();
  d.SelectDrive(0);
  EXPECT_EQ(d.Texts().GetAlbum(), "Caf\u00e9 Songs");
  EXPECT_EQ(d.Texts().GetArtist(), "The Band");
  ASSERT_EQ(d.Tracks().size(), 3u);
  EXPECT_EQ(d.Tracks()[0].title, "FirstOne");
  EXPECT_EQ(d.Tracks()[1].title, "Track No. 03");
  EXPECT_EQ(d.Texts().GetTrackInfo(0).artist, "");  // the album's artist
  EXPECT_EQ(d.Texts().GetTrackInfo(1).artist, "A Guest");
  EXPECT_EQ(d.Disc().GetCatalog(), "");
  EXPECT_EQ(d.Texts().GetTrackInfo(0).isrc, "");
  d.SelectDrive(1);  // a disc without CD-TEXT: the default names
  EXPECT_EQ(d.Texts().GetAlbum(), "Unknown Album");
  EXPECT_EQ(d.Tracks()[0].title, "Track No. 01");
}

TEST_F(DiscModelFixture, SettersHintOnlyWhenAsked) {
  lib->AddDrive("A", Disc({0, 300}, 500));
  DiscModel& d = Make();
  d.SelectDrive(0);
  view.changes.clear();
  d.Texts().SetArtist("x", false);
  d.Texts().SetAlbum("y", false);
  EXPECT_TRUE(view.changes.empty());
  d.Texts().SetArtist("x", true);
  d.Texts().SetAlbum("y", true);
  d.Texts().SetTrackTitle(1, d.Tracks()[1].title);  // unchanged title still hints
  d.Texts().SetTrackTitle(7, "out of range");       // ignored
  EXPECT_EQ(view.changes,
            (std::vector<std::pair<int, long>>{{HintArtist, 0}, {HintAlbum, 0}, {HintTrackTitle, 1}}));
}

TEST_F(DiscModelFixture, UnreadableDiscGivesEmptyTableButDefaultTexts) {
  FakeDisc empty;
  empty.present = false;
  lib->AddDrive("Empty", empty);
  DiscModel& d = Make();
  d.SelectDrive(0);
  EXPECT_TRUE(d.Tracks().empty());
  EXPECT_EQ(d.Texts().GetArtist(), "Unknown Artist");
  EXPECT_EQ(d.Texts().GetAlbum(), "Unknown Album");
  EXPECT_EQ(view.changes.size(), 3u);
}

TEST_F(DiscModelFixture, NoDriveAtAll) {
  DiscModel& d = Make();
  EXPECT_EQ(std::string(d.Disc().GetDriveLetters(), 26), std::string(26, '\0'));
  EXPECT_EQ(d.Disc().GetDrives().Size(), 0u);
  d.SelectDrive(0);
  EXPECT_TRUE(d.Tracks().empty());
  EXPECT_FALSE(d.Disc().IsDriveOpen());
  EXPECT_EQ(d.Disc().GetDriveLetter(), 0);
}

TEST_F(DiscModelFixture, TocEdgeCases) {
  struct Row {
    const char* name;
    FakeDisc disc;
    size_t tracks;
  };
  FakeDisc reversed = Disc({0}, 100);
  reversed.firstTrack = 5;
  reversed.lastTrack = 4;
  FakeDisc tooMany = Disc({}, 0);
  for (uint32_t i = 0; i < 120; ++i) tooMany.tracks.push_back({i * 10, false});
  tooMany.firstTrack = 1;
  tooMany.lastTrack = 255;  // names more tracks than it holds, and past 99
  FakeDisc mixed = Disc({0, 1000}, 2000);
  mixed.tracks[0].data = true;
  Row rows[] = {
      {"first greater than last", reversed, 0},
      {"a table that names tracks it does not hold", tooMany, 0},
      {"data track listed like audio", mixed, 2},
  };
  for (Row& r : rows) lib->AddDrive(r.name, r.disc);
  DiscModel& d = Make();
  for (size_t i = 0; i < std::size(rows); ++i) {
    d.SelectDrive(int(i));
    EXPECT_EQ(d.Tracks().size(), rows[i].tracks) << rows[i].name;
  }
}

// A track the table cannot give whole also carries the reason no rip of it
// can be complete.
TEST_F(DiscModelFixture, StartsOutOfOrderGiveLengthZeroNeverAWrap) {
  const struct {
    const char* name;
    FakeDisc disc;
    std::vector<uint32_t> lengths;
    std::vector<bool> problems;
  } rows[] = {
      {"a start goes backwards", Disc({0, 300, 200}, 500), {300, 0, 300}, {false, true, false}},
      {"equal starts", Disc({0, 300, 300}, 500), {300, 0, 200}, {false, true, false}},
      {"a start past the lead-out", Disc({0, 600}, 500), {500, 0}, {true, true}},
      {"lead-out before every start", Disc({100, 200}, 50), {0, 0}, {true, true}},
      {"highest frame numbers", Disc({0xFFFFFFF0u, 5}, 0xFFFFFFFFu), {0, 0xFFFFFFFAu}, {true, false}},
  };
  for (const auto& r : rows) lib->AddDrive(r.name, r.disc);
  lib->AddDrive("sound", Disc({0, 300}, 500));
  DiscModel& d = Make();
  testing::internal::CaptureStderr();
  std::vector<std::string> warnings;
  for (size_t i = 0; i < std::size(rows); ++i) {
    d.SelectDrive(int(i));
    std::vector<uint32_t> lengths;
    std::vector<bool> problems;
    for (const TrackEntry& t : d.Tracks()) {
      lengths.push_back(t.length);
      problems.push_back(!t.problem.empty());
    }
    EXPECT_EQ(lengths, rows[i].lengths) << rows[i].name;
    EXPECT_EQ(problems, rows[i].problems) << rows[i].name;
    EXPECT_FALSE(d.Disc().GetTocWarnings().empty()) << rows[i].name;
    warnings.insert(warnings.end(), d.Disc().GetTocWarnings().begin(), d.Disc().GetTocWarnings().end());
  }
  // The next read of a sound table leaves no warning of the last one behind.
  d.SelectDrive(int(std::size(rows)));
  EXPECT_TRUE(d.Disc().GetTocWarnings().empty());
  // The model prints nothing; the lines are for the front end to show.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  auto has = [&](const std::string& line) {
    return std::find(warnings.begin(), warnings.end(), line) != warnings.end();
  };
  EXPECT_TRUE(has("sonavel: track 2: starts at frame 300, not before the next track or the lead-out (frame 200); "
                  "listed with length 0")) << testing::PrintToString(warnings);
  EXPECT_TRUE(has("sonavel: track 1: the next start (frame 600) is past the lead-out (frame 500); cut to it"))
      << testing::PrintToString(warnings);
}

TEST_F(DiscModelFixture, DestructionClosesTheOpenDrive) {
  lib->AddDrive("A", Disc({0, 300}, 500));
  Make().SelectDrive(0);
  EXPECT_EQ(lib->LiveDrives(), 1);
  Detach();
  EXPECT_EQ(lib->LiveDrives(), 0);
  EXPECT_EQ(lib->CloseCount(), 1);
}

}  // namespace

// A drive's pregaps cost it seeks: never read when the disc is opened, only
// when a rip asks for them, on its copy; the model learns them when the
// copy's findings are applied, and not when the disc was read again since.
TEST_F(DiscModelFixture, PregapsAreReadForTheRipOnly) {
  FakeDisc disc = Disc({150, 1000, 2000}, 3000);
  disc.tracks[1].pregapFrames = 75;
  lib->AddDrive("A", disc);
  DiscModel& d = Make();
  d.SelectDrive(0);
  d.ReopenDrive();
  EXPECT_EQ(lib->SubchannelReads(), 0u);
  EXPECT_EQ(d.Tracks()[1].pregap, std::nullopt);
  DiscState copy = d.State();
  EXPECT_TRUE(copy.disc.FindRipPregaps(CancelToken()).ok());
  EXPECT_GT(lib->SubchannelReads(), 0u);
  EXPECT_EQ(copy.Tracks()[1].pregap, std::optional<uint32_t>(925));
  EXPECT_EQ(d.Tracks()[1].pregap, std::nullopt);
  const DriveFindings findings = copy.disc.Findings();
  d.ReadToc();
  EXPECT_FALSE(d.ApplyRipFindings(findings));
  EXPECT_EQ(d.Tracks()[1].pregap, std::nullopt);
  ASSERT_TRUE(copy.disc.FindRipPregaps(CancelToken()).ok());
  copy = d.State();
  ASSERT_TRUE(copy.disc.FindRipPregaps(CancelToken()).ok());
  EXPECT_TRUE(d.ApplyRipFindings(copy.disc.Findings()));
  EXPECT_EQ(d.Tracks()[0].pregap, std::optional<uint32_t>(0));
  EXPECT_EQ(d.Tracks()[1].pregap, std::optional<uint32_t>(925));
  EXPECT_EQ(d.Disc().GetToc().tracks[1].pregap, std::optional<uint32_t>(925));
  EXPECT_EQ(d.Tracks()[2].pregap, std::nullopt);
}
