// SPDX-License-Identifier: GPL-3.0-or-later
// The CD interface: the libcdio backend read through generated images (whole
// ones, and ones whose data file is shorter than their table of contents),
// and the scripted fake that the other tests drive.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/CancelToken.h"
#include "cdaccess/Pregaps.h"
#include "cdaccess/Toc.h"
#include "platform/CdDrive.h"
#include "platform/CdDriveFake.h"

using namespace sonavel;

namespace {

namespace fs = std::filesystem;

std::string Sample(const char* name) { return std::string(SAMPLES_DIR) + "/" + name + ".cue"; }

DriveTable TableOf(std::initializer_list<std::string> paths) {
  std::string list;
  for (const std::string& p : paths) list += (list.empty() ? "" : ":") + p;
  setenv("SONAVEL_DISC_IMAGES", list.c_str(), 1);
  DriveTable table = DriveTable::FromSystem();
  unsetenv("SONAVEL_DISC_IMAGES");
  return table;
}

CdDrive OpenImage(const std::string& path) {
  DriveTable table;
  table.Add({0, "Image", fs::path(path).filename(), path, true});
  StatusOr<CdDrive> drive = MakeCdioSystem(table)->Open(0);
  EXPECT_TRUE(drive.ok()) << path << ": " << drive.status().message();
  return drive.ok() ? std::move(*drive) : CdDrive{};
}

std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A scratch folder with images written by tools/make_disc.py.
class Scratch {
 public:
  Scratch() {
    char dir[] = "/tmp/sonavel-cd-XXXXXX";
    EXPECT_NE(mkdtemp(dir), nullptr);
    m_dir = dir;
  }
  ~Scratch() { fs::remove_all(m_dir); }
  // Writes <name>.cue, .toc and .bin; the path without suffix.
  std::string Make(const std::string& name, const std::string& options) {
    const std::string out = m_dir + "/" + name;
    const std::string command = "/usr/bin/python3 " SOURCE_DIR "/tools/make_disc.py " + out + " --toc " + options;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out;
  }

 private:
  std::string m_dir;
};

TEST(DriveTable, ImagesGetLettersFromDAndTheirNames) {
  const DriveTable table = TableOf({Sample("three"), Sample("twelve")});
  ASSERT_EQ(table.Size(), 2u);
  EXPECT_EQ(table.Entries()[0].letter, 'd');
  EXPECT_EQ(table.Entries()[1].letter, 'e');
  EXPECT_EQ(table.Entries()[0].vendor, "Image");
  EXPECT_EQ(table.Entries()[0].product, "three.cue");
  EXPECT_EQ(table.Entries()[1].product, "twelve.cue");
  EXPECT_TRUE(table.Entries()[1].isImage);
  EXPECT_EQ(table.ByLetter('e'), &table.Entries()[1]);
  EXPECT_EQ(table.ByLetter('f'), nullptr);
}

TEST(DriveTable, BadImagesAreLeftOutWithOneLineEach) {
  std::string bad = std::string(BINARY_DIR) + "/corrupt.cue";
  FILE* f = fopen(bad.c_str(), "w");
  fputs("FILE \"missing.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 garbage\n", f);
  fclose(f);
  const std::string one = Sample("one"), bin = std::string(SAMPLES_DIR) + "/one.bin";
  // The table prints nothing; each image left out is one line of Problems().
  testing::internal::CaptureStderr();
  DriveTable table = TableOf({"/no/such/disc.cue", bad, one, bin});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_EQ(table.Size(), 1u);
  EXPECT_EQ(table.Entries()[0].product, "one.cue");
  EXPECT_EQ(table.Problems(), (std::vector<std::string>{
                                  "sonavel: /no/such/disc.cue: no such file; left out",
                                  "sonavel: " + bad + ": missing.bin: no such file; left out",  // FILE's
                                  "sonavel: " + bin + ": not a disc image (.cue, .toc or .nrg); left out",
                              }));

  DriveTable full = TableOf({one, one, one, one, one, one, one, one, one});
  EXPECT_EQ(full.Size(), size_t(DriveTable::kMaxDrives));
  EXPECT_EQ(full.Problems(), std::vector<std::string>{"sonavel: " + one + ": more than 8 drives; left out"});
}

TEST(CdioDrive, TableOfContentsInLogicalBlocks) {
  struct {
    const char* image;
    Toc toc;
  } cases[] = {
      {"first2", {2, 4, {{2, 0, 0}, {3, 225, 0}, {4, 463, 0}}, 714}},
      {"data_first", {1, 3, {{1, 0, kControlData}, {2, 300, 0}, {3, 525, 0}}, 763}},
      {"late_start", {1, 1, {{1, 4500, 0, 0}}, 4725}},  // INDEX 00 at 00:00:00
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.image);
    const CdDrive drive = OpenImage(Sample(c.image));
    StatusOr<Toc> toc = drive.ReadToc();
    ASSERT_TRUE(toc.ok()) << toc.status().message();
    EXPECT_EQ(*toc, c.toc);
    EXPECT_EQ(TracksFromToc(*toc).size(), c.toc.tracks.size());  // a data track is listed too
  }
}

TEST(CdioDrive, OpenAndCloseAndNoSuchDrive) {
  auto system = MakeCdioSystem(TableOf({Sample("one")}));
  EXPECT_EQ(system->Open(1).status().code(), StatusCode::kNotFound);
  StatusOr<CdDrive> opened = system->Open(0);
  ASSERT_TRUE(opened.ok());
  CdDrive drive = std::move(*opened);
  EXPECT_EQ(drive.Entry().product, "one.cue");
  uint8_t frame[kBytesPerFrame];
  EXPECT_TRUE(drive.ReadFrames(0, 1, frame).ok());
  drive.Close();
  EXPECT_FALSE(drive.IsOpen());
  EXPECT_FALSE(drive.ReadToc().ok());
  EXPECT_FALSE(drive.ReadFrames(0, 1, frame).ok());
}

// Dominant frequency of the left channel by a coarse DFT scan.
double DominantHz(const int16_t* stereo, size_t pairs) {
  double best = 0, bestHz = 0;
  for (int hz = 100; hz <= 2000; hz += 10) {
    double re = 0, im = 0;
    for (size_t i = 0; i < pairs; ++i) {
      double a = 2 * M_PI * hz * double(i) / kSampleRate;
      re += stereo[2 * i] * std::cos(a);
      im += stereo[2 * i] * std::sin(a);
    }
    double p = re * re + im * im;
    if (p > best) best = p, bestHz = hz;
  }
  return bestHz;
}

TEST(CdioDrive, ReadsWholeFramesOfLittleEndianStereo) {
  const CdDrive drive = OpenImage(Sample("three"));
  std::vector<uint8_t> pcm(26 * kBytesPerFrame);
  const uint32_t starts[] = {0, 225, 463};
  const double tones[] = {330, 440, 550};
  for (int t = 0; t < 3; ++t) {
    StatusOr<uint32_t> got = drive.ReadFrames(starts[t], 26, pcm.data());
    ASSERT_TRUE(got.ok()) << got.status().message();
    EXPECT_EQ(*got, 26u);
    EXPECT_EQ(DominantHz(reinterpret_cast<const int16_t*>(pcm.data()), 4410), tones[t]);
  }
  // Nothing from the lead-out (714) on; a read that reaches it gives the frames before.
  EXPECT_FALSE(drive.ReadFrames(714, 1, pcm.data()).ok());
  StatusOr<uint32_t> end = drive.ReadFrames(700, 26, pcm.data());
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, 14u);
}

// An image whose data file is shorter than its table of contents: the frames
// it holds arrive as they are, and none past its end is passed off as audio.
TEST(CdioDrive, ShortDataFilesDeliverOnlyTheFramesTheyHold) {
  Scratch scratch;
  const std::string base = scratch.Make("short", "--noise 3 --lengths 40,40");
  const std::vector<uint8_t> whole = FileBytes(base + ".bin");
  struct {
    const char* name;
    size_t bytes;       // the data file cut to this
    uint32_t leadOut;   // of the .cue: libcdio's whole frames, and a cut one
    uint32_t readable;  // frames that arrive
    bool tocOpens;      // libcdio refuses a .toc whose data file misses a track
  } cases[] = {
      {"cut mid-frame", 50 * kBytesPerFrame + 1000, 51, 50, true},
      {"cut before track 2", 30 * kBytesPerFrame, 30, 30, false},
      {"one byte short", 80 * kBytesPerFrame - 1, 80, 79, true},
  };
  for (const auto& c : cases) {
    for (const char* suffix : {".cue", ".toc"}) {
      SCOPED_TRACE(std::string(c.name) + " " + suffix);
      std::ofstream(base + ".bin", std::ios::binary | std::ios::trunc)
          .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(c.bytes));
      if (std::string(suffix) == ".toc" && !c.tocOpens) {
        EXPECT_EQ(TableOf({base + suffix}).Size(), 0u);
        continue;
      }
      const CdDrive drive = OpenImage(base + suffix);
      StatusOr<Toc> toc = drive.ReadToc();
      ASSERT_TRUE(toc.ok()) << toc.status().message();
      EXPECT_EQ(toc->leadOut, std::string(suffix) == ".toc" ? 80u : c.leadOut);
      std::vector<uint8_t> pcm(80 * kBytesPerFrame, 0xEE);
      uint32_t got = 0;
      for (uint32_t lba = 0; lba < 80; lba += 26) {
        StatusOr<uint32_t> n = drive.ReadFrames(lba, std::min(26u, 80 - lba), pcm.data() + lba * kBytesPerFrame);
        if (!n.ok()) break;
        got += *n;
        if (*n < std::min(26u, 80 - lba)) break;
      }
      EXPECT_EQ(got, c.readable);
      EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + got * kBytesPerFrame, whole.begin()));
    }
  }
}

// The data file cut while the drive is open (as by another program during a
// rip): whatever arrives is the disc's audio, and nothing arrives from well
// past the cut.
TEST(CdioDrive, DataCutWhileOpenIsNotPassedOffAsAudio) {
  Scratch scratch;
  const std::string base = scratch.Make("cut", "--noise 4 --lengths 2000");
  const std::vector<uint8_t> whole = FileBytes(base + ".bin");
  for (const char* suffix : {".cue", ".toc"}) {
    SCOPED_TRACE(suffix);
    std::ofstream(base + ".bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size()));
    const CdDrive drive = OpenImage(base + suffix);
    std::vector<uint8_t> pcm(26 * kBytesPerFrame);
    ASSERT_EQ(*drive.ReadFrames(0, 26, pcm.data()), 26u);
    ASSERT_EQ(truncate((base + ".bin").c_str(), 30 * kBytesPerFrame), 0);
    for (uint32_t lba : {26u, 1000u, 1974u}) {
      SCOPED_TRACE(lba);
      std::fill(pcm.begin(), pcm.end(), 0xEE);
      StatusOr<uint32_t> n = drive.ReadFrames(lba, 26, pcm.data());
      const uint32_t got = n.ok() ? *n : 0;
      EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + got * kBytesPerFrame, whole.begin() + lba * kBytesPerFrame));
      if (lba >= 1000) {
        EXPECT_EQ(got, 0u);
      }
    }
  }
}

TEST(FakeDrive, ScriptedDiscsAndReads) {
  FakeCdSystem fake;
  FakeDisc disc;
  disc.firstTrack = 3;
  disc.tracks = {{0, false}, {100, true}};
  disc.leadout = 300;
  disc.failingReads = {{26, 1}};
  disc.dataEnd = 60;
  fake.AddDrive("Model", disc, "Maker");
  FakeDisc empty;
  empty.present = false;
  fake.AddDrive("Empty", empty);
  EXPECT_EQ(fake.Drives().Entries()[0].vendor, "Maker");
  EXPECT_EQ(fake.Drives().Entries()[1].vendor, "Fake");

  StatusOr<CdDrive> drive = fake.Open(0);
  ASSERT_TRUE(drive.ok());
  StatusOr<Toc> toc = drive->ReadToc();
  ASSERT_TRUE(toc.ok());
  EXPECT_EQ(*toc, (Toc{3, 4, {{3, 0, 0}, {4, 100, kControlData}}, 300}));
  EXPECT_FALSE(fake.Open(1)->ReadToc().ok());
  EXPECT_FALSE(fake.Open(2).ok());

  std::vector<uint8_t> pcm(26 * kBytesPerFrame);
  EXPECT_EQ(*drive->ReadFrames(0, 26, pcm.data()), 26u);
  EXPECT_EQ(reinterpret_cast<const int16_t*>(pcm.data())[kSamplesPerFrame * 2], FakeCdSystem::LeftSample(1));
  EXPECT_FALSE(drive->ReadFrames(26, 26, pcm.data()).ok());  // fails once
  EXPECT_EQ(*drive->ReadFrames(26, 26, pcm.data()), 26u);
  EXPECT_EQ(*drive->ReadFrames(52, 26, pcm.data()), 8u);  // the data ends at 60
  EXPECT_FALSE(drive->ReadFrames(290, 26, pcm.data()).ok());  // past the lead-out
  EXPECT_EQ(fake.Reads().size(), 5u);
  EXPECT_EQ(fake.LiveDrives(), 1);
}

// Pregaps and flags of a .cue (INDEX 00, FLAGS) and of a .toc (START,
// PRE_EMPHASIS ...) reach the table and the track rows alike; a track with
// no INDEX 00 has no pregap.
TEST(CdioDrive, PregapsAndFlagsOfImages) {
  Scratch scratch;
  // libcdio's .toc reader counts the last track's START twice in its
  // lead-out, so the last track has no gap here.
  const std::string out = scratch.Make("gaps", "--lengths 100,100,100,50 --hidden 30 --gaps 0,20,0,7 --flags 2=P,3=C4");
  const Toc expected{1,
                     4,
                     {{1, 30, 0, 0},
                      {2, 150, kControlPreEmphasis, 130},
                      {3, 250, kControlCopyPermitted | kControlFourChannel},
                      {4, 357, 0, 350}},
                     407};
  for (const char* suffix : {".cue", ".toc"}) {
    SCOPED_TRACE(suffix);
    const CdDrive drive = OpenImage(out + suffix);
    StatusOr<Toc> toc = drive.ReadToc();
    ASSERT_TRUE(toc.ok()) << toc.status().message();
    if (std::string(suffix) == ".toc") toc->leadOut -= 7;  // the reader's doubled START above
    EXPECT_EQ(*toc, expected);
    const std::vector<TrackEntry> rows = TracksFromToc(*toc);
    EXPECT_EQ(rows[0].pregap, std::optional<uint32_t>(0));
    EXPECT_EQ(rows[1].pregap, std::optional<uint32_t>(130));
    EXPECT_EQ(rows[2].pregap, std::nullopt);
    EXPECT_TRUE(rows[1].PreEmphasis());
    EXPECT_FALSE(rows[2].PreEmphasis());
    EXPECT_TRUE(rows[2].CopyPermitted() && rows[2].FourChannel());
    // An image has no sub-channel: its pregaps came with the table.
    EXPECT_EQ(FindPregaps(drive, *toc).code(), StatusCode::kNotFound);
  }
}

// The search finds each pregap the Q sub-channel shows, whatever its
// length, over frames that carry the catalog number instead of a position,
// in a handful of reads per track.
TEST(FakeDrive, FindPregapsFromTheSubchannel) {
  struct {
    const char* name;
    std::vector<FakeTrack> tracks;
    std::vector<uint32_t> catalogQ;
    std::vector<std::optional<uint32_t>> pregaps;
  } cases[] = {
      {"no gaps", {{0}, {1000}, {2000}}, {}, {std::nullopt, std::nullopt, std::nullopt}},
      {"gaps of every size",
       {{150}, {1000, false, 1}, {2000, false, 2}, {9000, false, 150}, {30000, false, 6000}},
       {},
       {0, 999, 1998, 8850, 24000}},
      {"a gap as long as the track before it", {{0}, {40, false, 39}}, {}, {std::nullopt, 1}},
      {"catalog frames at the edges",
       {{0}, {1000, false, 100}, {2000}},
       {900, 902, 950, 999, 1999},
       {std::nullopt, 900, std::nullopt}},
      // No Q tells where 898 and 899 belong: they count as the pregap's.
      {"catalog frames either side of the start",
       {{0}, {1000, false, 100}},
       {898, 899, 901, 997, 998, 999},
       {std::nullopt, 898}},
      {"a data track keeps its table", {{0}, {5000, true, 300}}, {}, {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCdSystem fake;
    FakeDisc disc;
    disc.tracks = c.tracks;
    disc.leadout = c.tracks.back().start + 1000;
    disc.catalogQ = c.catalogQ;
    fake.AddDrive("Model", disc);
    StatusOr<CdDrive> drive = fake.Open(0);
    ASSERT_TRUE(drive.ok());
    StatusOr<Toc> toc = drive->ReadToc();
    ASSERT_TRUE(toc.ok());
    for (const TocTrack& t : toc->tracks) EXPECT_EQ(t.pregap, std::nullopt);  // a drive's table has none
    EXPECT_TRUE(FindPregaps(*drive, *toc).ok());
    for (size_t k = 0; k < c.pregaps.size(); ++k) EXPECT_EQ(toc->tracks[k].pregap, c.pregaps[k]) << "track " << k + 1;
    EXPECT_LE(fake.SubchannelReads(), 40u * c.tracks.size());
    EXPECT_TRUE(fake.Reads().empty());  // no audio was read
  }
}

TEST(FakeDrive, FindPregapsReportsFailuresAndStopsOnCancel) {
  FakeCdSystem fake;
  FakeDisc disc;
  disc.tracks = {{0}, {1000, false, 75}, {2000, false, 75}};
  disc.leadout = 3000;
  disc.subchannel = false;
  fake.AddDrive("Model", disc);
  StatusOr<CdDrive> drive = fake.Open(0);
  Toc toc = *drive->ReadToc();
  const Status failed = FindPregaps(*drive, toc);
  EXPECT_EQ(failed.code(), StatusCode::kIoError);
  EXPECT_NE(failed.message().find("track 2"), std::string::npos) << failed.message();
  EXPECT_EQ(toc.tracks[1].pregap, std::nullopt);
  EXPECT_EQ(fake.SubchannelReads(), 2u);  // one per track, and the search goes on

  CancelToken cancel;
  cancel.Cancel();
  EXPECT_TRUE(FindPregaps(*drive, toc, &cancel).IsCancelled());
  EXPECT_EQ(fake.SubchannelReads(), 2u);
}

}  // namespace
