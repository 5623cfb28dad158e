// SPDX-License-Identifier: GPL-3.0-or-later
// Disc identification: the identifier from positions, and positions from
// tables of contents, read from generated disc images or written by hand.
#include <cdio/cdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cddb/CDDB.h"
#include "platform/CdDrive.h"
#include "platform/CdioHandle.h"

using namespace sonavel;

namespace {

CCDDBTrackPosition Msf(int m, int s, int f) {
  CCDDBTrackPosition p;
  p.m_nMinute = m;
  p.m_nSecond = s;
  p.m_nFrame = f;
  return p;
}

CCDDBTrackPosition FromFrames(int frames) { return Msf(frames / 4500, frames / 75 % 60, frames % 75); }

TEST(DiscId, FromPositions) {
  struct {
    const char* name;
    CCDDBTrackPositions positions;
    uint32_t id;
  } cases[] = {
      {"two tracks", {Msf(0, 2, 0), Msf(3, 0, 0), Msf(5, 0, 0)}, 0x0b012a02},
      {"one track after the first minute", {Msf(1, 30, 0), Msf(10, 0, 0)}, 0x0901fe01},
      {"frames are dropped", {Msf(0, 2, 74), Msf(0, 12, 74)}, 0x02000a01},
      // 15 tracks at 89 s: digit sum 255, which the modulus 255 makes 0.
      {"checksum modulo 255",
       {Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0),
        Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0), Msf(1, 29, 0),
        Msf(1, 29, 0), Msf(2, 0, 0)},
       0x00001f0f},
      {"empty array", {}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CCDDB::ComputeDiscIdFromPositions(c.positions), c.id) << c.name;
}

// Disc images read through the CD interface: d one, e data_first,
// f late_start, g first2, h a two-frame track starting at 0:59:74, i a disc
// of one data track.
class TocOnImages : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/sonavel-discid-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    s_dir = dir;
    std::string make = "python3 " SOURCE_DIR "/tools/make_disc.py " + s_dir + "/carry --lengths 2 --pregap 4349";
    ASSERT_EQ(std::system(make.c_str()), 0);
    std::ofstream(s_dir + "/data.cue") << "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
    std::ofstream(s_dir + "/data.bin", std::ios::binary) << std::string(300 * 2352, '\0');

    DriveTable table;
    for (std::string path : {std::string(SAMPLES_DIR "/one.cue"), std::string(SAMPLES_DIR "/data_first.cue"),
                             std::string(SAMPLES_DIR "/late_start.cue"), std::string(SAMPLES_DIR "/first2.cue"),
                             s_dir + "/carry.cue", s_dir + "/data.cue"}) {
      DriveEntry entry;
      entry.source = path;
      entry.vendor = "Image";
      entry.isImage = true;
      ASSERT_TRUE(table.Add(entry));
    }
    s_system = MakeCdioSystem(std::move(table));
  }

  static void TearDownTestSuite() {
    s_system.reset();
    std::system(("rm -rf " + s_dir).c_str());
  }

  // The table of contents of the image at that letter.
  static Toc TocAt(char letter) {
    StatusOr<CdDrive> drive = s_system->Open(size_t(letter - 'd'));
    EXPECT_TRUE(drive.ok());
    if (!drive.ok()) return {};
    StatusOr<Toc> toc = drive->ReadToc();
    EXPECT_TRUE(toc.ok()) << toc.status().message();
    return toc.ok() ? *toc : Toc{};
  }

  // libcdio's own lead-out of the image at that letter, as an absolute frame.
  static int CdioLeadOut(char letter) {
    const DriveEntry* entry = s_system->Drives().ByLetter(letter);
    CdioPtr cdio = OpenCdioSource(entry->source, true);
    return cdio_get_track_lsn(cdio.get(), CDIO_CDROM_LEADOUT_TRACK) + 150;
  }

  static std::string s_dir;
  static std::shared_ptr<CdSystem> s_system;
};
std::string TocOnImages::s_dir;
std::shared_ptr<CdSystem> TocOnImages::s_system;

TEST_F(TocOnImages, PositionsAndIdentifier) {
  struct {
    char drive;
    std::vector<int> frames;  // absolute starts of the tracks, then the lead-out
    uint32_t id;
  } cases[] = {
      // one audio track of 225 frames: 2 s, lead-out 5 s
      {'d', {150, 375}, 0x02000301},
      // data track of 300 frames, audio of 225 and 238: starts 2, 6, 9 s, lead-out 12 s
      {'e', {150, 450, 675, 913}, 0x11000a03},
      // one minute of pregap: the track starts at 62 s and ends at 65 s
      {'f', {4650, 4875}, 0x08000301},
      // tracks numbered from 2 are still the disc's tracks 1 to 3
      {'g', {150, 375, 613, 864}, 0x0f000903},
      // 0:59:74 plus two frames carries into 1:00:01
      {'h', {4499, 4501}, 0x0e000101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive);
    const Toc toc = TocAt(c.drive);
    CCDDBTrackPositions expected;
    for (int f : c.frames) expected.push_back(FromFrames(f));
    CCDDBTrackPositions positions = {Msf(9, 9, 9)};
    ASSERT_TRUE(CCDDB::GetTrackPositions(toc, positions));
    EXPECT_EQ(positions, expected);
    EXPECT_EQ(positions.back().FrameAddress(), CdioLeadOut(c.drive));
    uint32_t id = 0;
    ASSERT_TRUE(CCDDB::ComputeDiscId(toc, id));
    EXPECT_EQ(id, c.id) << std::hex << id;
  }
}

TEST_F(TocOnImages, ADiscOfDataAloneHasNoIdentifier) {
  const Toc toc = TocAt('i');
  ASSERT_EQ(toc.tracks.size(), 1u);
  CCDDBTrackPositions positions = {Msf(1, 2, 3)};
  EXPECT_FALSE(CCDDB::GetTrackPositions(toc, positions));
  EXPECT_TRUE(positions.empty());
  uint32_t id = 0x12345678;
  EXPECT_FALSE(CCDDB::ComputeDiscId(toc, id));
  EXPECT_EQ(id, 0x12345678u);
}

Toc TocOf(std::vector<TocTrack> tracks, uint32_t leadOut) {
  Toc toc;
  toc.firstTrack = tracks.empty() ? 1 : tracks.front().number;
  toc.lastTrack = tracks.empty() ? 0 : tracks.back().number;
  toc.tracks = std::move(tracks);
  toc.leadOut = leadOut;
  return toc;
}

// Tables no identifier can be made of leave nothing; the others give the
// positions of every track, data tracks included.
TEST(DiscIdFromToc, TablesWithAndWithoutIdentifier) {
  const uint32_t kMinute = 4500;
  struct {
    const char* name;
    Toc toc;
    std::vector<int> frames;  // empty: no identifier
  } cases[] = {
      {"two tracks", TocOf({{1, 0, 0}, {2, 13350, 0}}, 22350), {150, 13500, 22500}},
      {"data first counts", TocOf({{1, 0, kControlData}, {2, 300, 0}}, 600), {150, 450, 750}},
      {"nothing read", Toc{}, {}},
      {"no audio track", TocOf({{1, 0, kControlData}}, 300), {}},
      {"last track ends at its start", TocOf({{1, 0, 0}, {2, 500, 0}}, 500), {}},
      {"lead-out before the last start", TocOf({{1, 0, 0}, {2, 500, 0}}, 400), {}},
      {"past 255 minutes", TocOf({{1, 0, 0}}, 256 * kMinute), {}},
      {"just inside 255 minutes", TocOf({{1, 0, 0}}, 256 * kMinute - 151), {150, 256 * 4500 - 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CCDDBTrackPositions positions = {Msf(1, 1, 1)};
    EXPECT_EQ(CCDDB::GetTrackPositions(c.toc, positions), !c.frames.empty());
    CCDDBTrackPositions expected;
    for (int f : c.frames) expected.push_back(FromFrames(f));
    EXPECT_EQ(positions, expected);
  }
}

}  // namespace
