// SPDX-License-Identifier: GPL-3.0-or-later
// The document over the disc model: every change the model reports reaches
// the views as an update hint, and the model goes with the document.
#include <gtest/gtest.h>

#include "platform/CdDriveFake.h"
#include "app/Doc.h"

using namespace sonavel;

namespace {

// Records every hint the document sends, as the track list view would see them.
class RecordingView : public wxView {
 public:
  std::vector<std::pair<int, long>> hints;
  void OnDraw(wxDC*) override {}
  void OnUpdate(wxView*, wxObject* hint) override { hints.emplace_back(HintOf(hint), HintTrack(hint)); }
};

TEST(DocTest, ModelChangesReachTheViewsAsHints) {
  auto lib = std::make_shared<FakeCdSystem>();
  FakeDisc disc;
  disc.tracks = {{0, false}, {300, false}};
  disc.leadout = 500;
  lib->AddDrive("A", disc);
  SetCdSystem(lib);
  RecordingView view;
  auto* doc = new Doc;
  doc->AddView(&view);
  DiscModel& model = doc->Model();
  model.SelectDrive(0);
  model.Texts().SetArtist("Someone", true);
  model.Texts().SetArtist("quietly", false);
  model.Texts().SetTrackTitle(1, "Song");
  EXPECT_EQ(view.hints, (std::vector<std::pair<int, long>>{
                            {HintArtist, 0}, {HintAlbum, 0}, {HintDisc, 0}, {HintArtist, 0}, {HintTrackTitle, 1}}));
  EXPECT_EQ(HintOf(nullptr), 0);

  // Removing the last view makes the framework delete the document, and the
  // model closes its drive.
  view.SetDocument(nullptr);
  doc->RemoveView(&view);
  EXPECT_EQ(lib->CloseCount(), 1);
  SetCdSystem(nullptr);
}

}  // namespace
