// SPDX-License-Identifier: GPL-3.0-or-later
// The disc model on its own, as the command line uses it: no document, no
// window toolkit. Its observer hears the changes the document turns into
// update hints.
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
    ASSERT_EQ(model.GetTracks().size(), 2u);

    RecordingObserver observer;
    model.SetObserver(&observer);
    model.SetArtist("Someone", true);
    model.SetAlbum("Something", false);
    model.SetTrackTitle(1, "Song");
    model.SetTrackTitle(2, "no such track");
    EXPECT_EQ(observer.changes, (Changes{{HintArtist, 0}, {HintTrackTitle, 1}}));
    EXPECT_EQ(model.GetArtist(), "Someone");
    EXPECT_EQ(model.GetAlbum(), "Something");
    EXPECT_EQ(model.GetTracks()[1].title, "Song");

    observer.changes.clear();
    model.ReadToc();
    EXPECT_EQ(observer.changes, (Changes{{HintArtist, 0}, {HintAlbum, 0}}));
    EXPECT_EQ(model.GetTracks()[1].title, "Track No. 02");

    model.SetObserver(nullptr);
    model.SetArtist("x", true);
    EXPECT_EQ(observer.changes.size(), 2u);
  }
  EXPECT_EQ(lib->CloseCount(), 1);
  SetCdSystem(nullptr);
}

}  // namespace
