// SPDX-License-Identifier: GPL-3.0-or-later
// What the disc model keeps of a lookup and of the disc's own codes, over the
// scripted drive: a release applied as a whole, the ISRC the disc gave kept
// where the release has none, a drive's catalogue number and ISRCs read with
// the rip and never when the disc is read, and all of it in the files' tags
// (read back with metaflac).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "model/DiscModel.h"
#include "model/RipDisc.h"
#include "platform/CancelToken.h"
#include "platform/CdDriveFake.h"
#include "platform/Settings.h"

using namespace sonavel;
namespace fs = std::filesystem;

namespace {

class DiscMetadataTest : public testing::Test {
 protected:
  void SetUp() override {
    lib = std::make_shared<FakeCdSystem>();
    FakeDisc disc;
    disc.tracks = {{0, false}, {150, false}};
    disc.leadout = 300;
    disc.catalog = "0123456789012";
    disc.isrcs = {"GBAAA9900011", "bad isrc"};
    lib->AddDrive("Drive", disc);
    SetCdSystem(lib);
    model = std::make_unique<DiscModel>();
    model->SelectDrive(0);
    dir = fs::temp_directory_path() / ("sonavel-meta-" + std::to_string(getpid()));
    fs::create_directories(dir);
    old = fs::current_path();
    fs::current_path(dir);
  }
  void TearDown() override {
    fs::current_path(old);
    fs::remove_all(dir);
    model.reset();
    SetCdSystem(nullptr);
  }

  // metaflac's NAME=value lines of a file.
  static std::string Tags(const fs::path& file) {
    std::string out;
    const std::string command = "metaflac --export-tags-to=- '" + file.string() + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
    pclose(p);
    return out;
  }

  std::shared_ptr<FakeCdSystem> lib;
  std::unique_ptr<DiscModel> model;
  fs::path dir, old;
};

DiscMetadata Release() {
  DiscMetadata r;
  r.source = "MusicBrainz";
  r.album = "Double";
  r.albumArtist = "Solo";
  r.albumArtistIds = {"artist-solo"};
  r.date = "1999-04-12";
  r.label = "Label One";
  r.discNumber = 2;
  r.discTotal = 2;
  r.releaseId = "double-1";
  r.tracks.resize(2);
  r.tracks[0].title = "One";
  r.tracks[0].artist = "Guest";
  r.tracks[0].recordingId = "rec-1";
  r.tracks[1].title = "Two";
  r.tracks[1].artist = "Solo";  // the album's: no track artist of its own
  r.tracks[1].isrc = "GBAAA9900022";
  return r;
}

TEST_F(DiscMetadataTest, TheDrivesCodesComeWithTheRipAndEverythingIsTagged) {
  // Reading the disc asks the drive for no code.
  EXPECT_EQ(model->Disc().GetCatalog(), "");
  EXPECT_EQ(model->State().Isrc(0), "");
  model->Texts().ApplyMetadata(Release());
  EXPECT_EQ(model->Texts().GetArtist(), "Solo");
  EXPECT_EQ(model->Tracks()[1].title, "Two");
  EXPECT_EQ(model->Texts().GetTrackInfo(0).artist, "Guest");
  EXPECT_EQ(model->Texts().GetTrackInfo(1).artist, "");
  EXPECT_EQ(model->Texts().GetInfo().releaseId, "double-1");

  RipOptions options;
  options.format = AudioFormat::Flac;
  RipDisc rip(*model, {0, 1}, options);
  struct Keep final : RipQuestions {
    Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override {
      return Existing::kKeepBoth;
    }
  } keep;
  ASSERT_TRUE(rip.Prepare(keep).ok());
  struct Quiet final : RipProgress {
    void StartTrack(int) override {}
    void ReportProgress(int, uint32_t) override {}
    void TrackDone(int, const TrackRipResult&) override {}
  } progress;
  MemorySettingsStore store;
  Settings settings(store, [](const char* name) -> const char* {
    // Verification goes nowhere: a port nothing listens on.
    return std::string(name) == "SONAVEL_ACCURATERIP_SERVER" ? "127.0.0.1:9" : nullptr;
  });
  // The rip works on the texts as they were when it was made.
  model->Texts().SetArtist("Someone Else", true);
  model->Texts().SetTrackTitle(0, "Changed");
  CancelToken cancel;
  const RipDiscResult result = rip.Run(progress, settings, &cancel, 0);
  ASSERT_TRUE(result.AllOk()) << result.summary;
  // What the rip learned reaches the model only when it is applied.
  EXPECT_EQ(model->Disc().GetCatalog(), "");
  EXPECT_EQ(model->State().Isrc(0), "");
  EXPECT_TRUE(model->ApplyRipFindings(result.findings));
  EXPECT_EQ(model->Disc().GetCatalog(), "0123456789012");
  EXPECT_EQ(model->State().Isrc(0), "GBAAA9900011");
  // The release's own ISRC stays; the drive is not asked for it.
  EXPECT_EQ(model->State().Isrc(1), "GBAAA9900022");
  EXPECT_EQ(model->Disc().Isrc(1), "");
  ASSERT_TRUE(result.findings.readOffset.has_value());
  EXPECT_EQ(model->Disc().LastReadOffset(), result.findings.readOffset);

  const std::string one = Tags(dir / "Music" / "Solo" / "Double" / "One.flac");
  for (const char* line : {"ARTIST=Guest\n", "ALBUMARTIST=Solo\n", "DISCNUMBER=2\n", "DISCTOTAL=2\n",
                           "DATE=1999-04-12\n", "ISRC=GBAAA9900011\n", "BARCODE=0123456789012\n",
                           "LABEL=Label One\n", "MUSICBRAINZ_ALBUMID=double-1\n", "MUSICBRAINZ_TRACKID=rec-1\n",
                           "MUSICBRAINZ_ALBUMARTISTID=artist-solo\n"})
    EXPECT_NE(one.find(line), std::string::npos) << line << one;
  const std::string two = Tags(dir / "Music" / "Solo" / "Double" / "Two.flac");
  EXPECT_NE(two.find("ARTIST=Solo\n"), std::string::npos) << two;
  EXPECT_NE(two.find("ISRC=GBAAA9900022\n"), std::string::npos) << two;
}

TEST_F(DiscMetadataTest, AReadClearsTheRelease) {
  model->Texts().ApplyMetadata(Release());
  model->Texts().SetCover({0xff, 0xd8, 0xff});
  model->ReopenDrive();
  EXPECT_EQ(model->Texts().GetArtist(), kUnknownArtist);
  EXPECT_TRUE(model->Texts().GetInfo().releaseId.empty());
  EXPECT_TRUE(model->Texts().GetCover().empty());
  EXPECT_EQ(model->Texts().GetTrackInfo(0).artist, "");
}

}  // namespace
