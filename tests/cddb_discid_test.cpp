// SPDX-License-Identifier: GPL-3.0-or-later
// Disc identification: the identifier from positions, and positions read
// through the CD-audio device from generated disc images.
#include <cdio/cdio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cddb/CDDB.h"
#include "platform/CdAudioDevice.h"
#include "platform/CdExtract.h"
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

// Disc images as drives: d one, e data_first, f late_start, g first2,
// h a two-frame track starting at 0:59:74, i a disc of one data track.
class DeviceOnImages : public ::testing::Test {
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
    SetCdLibrary(MakeCdioLibrary(std::move(table)));
  }

  static void TearDownTestSuite() {
    SetCdLibrary(nullptr);
    std::system(("rm -rf " + s_dir).c_str());
  }

  // libcdio's own lead-out of the image at that letter, as an absolute frame.
  static int CdioLeadOut(char letter) {
    const DriveEntry* entry = CdLibrary().Drives().ByLetter(letter);
    CdioPtr cdio = OpenCdioSource(entry->source, true);
    return cdio_get_track_lsn(cdio.get(), CDIO_CDROM_LEADOUT_TRACK) + 150;
  }

  static std::string s_dir;
};
std::string DeviceOnImages::s_dir;

TEST_F(DeviceOnImages, PositionsAndIdentifier) {
  struct {
    const char* drive;
    std::vector<int> frames;  // absolute starts of the tracks, then the lead-out
    uint32_t id;
  } cases[] = {
      // one audio track of 225 frames: 2 s, lead-out 5 s
      {"d", {150, 375}, 0x02000301},
      // data track of 300 frames, audio of 225 and 238: starts 2, 6, 9 s, lead-out 12 s
      {"e", {150, 450, 675, 913}, 0x11000a03},
      // one minute of pregap: the track starts at 62 s and ends at 65 s
      {"f", {4650, 4875}, 0x08000301},
      // tracks numbered from 2 are still tracks 1 to 3 of the device
      {"g", {150, 375, 613, 864}, 0x0f000903},
      // 0:59:74 plus the reported 0:00:01 plus one frame carries into 1:00:01
      {"h", {4499, 4501}, 0x0e000101},
  };
  CCDDB cddb;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.drive);
    CCDDBTrackPositions expected;
    for (int f : c.frames) expected.push_back(FromFrames(f));
    CCDDBTrackPositions positions = {Msf(9, 9, 9)};
    ASSERT_TRUE(cddb.GetTrackPositions(positions, c.drive));
    EXPECT_EQ(positions, expected);
    EXPECT_EQ(positions.back().FrameAddress(), CdioLeadOut(c.drive[0]));
    uint32_t id = 0;
    ASSERT_TRUE(cddb.ComputeDiscId(id, c.drive));
    EXPECT_EQ(id, c.id) << std::hex << id;
  }
  CCDDBTrackPositions first;
  ASSERT_TRUE(cddb.GetTrackPositions(first, nullptr));  // no drive text: the first drive
  EXPECT_EQ(first.size(), 2u);
}

TEST_F(DeviceOnImages, DeviceReportsTheLastTrackOneFrameShort) {
  std::unique_ptr<CdAudioDevice> device = MakeCdAudioDevice();
  ASSERT_TRUE(device->Open("e"));
  ASSERT_TRUE(device->SetTimeFormat(kCdaTimeFormatMsf));
  uint32_t count = 0, type = 0, length = 0, start = 0;
  ASSERT_TRUE(device->GetNumberOfTracks(count));
  EXPECT_EQ(count, 3u);
  ASSERT_TRUE(device->GetTrackType(1, type));
  EXPECT_EQ(type, kCdaTrackOther);
  ASSERT_TRUE(device->GetTrackType(2, type));
  EXPECT_EQ(type, kCdaTrackAudio);
  ASSERT_TRUE(device->GetTrackPosition(2, start));
  EXPECT_EQ(start, PackMsf(0, 6, 0));
  ASSERT_TRUE(device->GetTrackLength(2, length));
  EXPECT_EQ(length, PackMsf(0, 3, 0));  // 225 frames
  ASSERT_TRUE(device->GetTrackLength(3, length));
  EXPECT_EQ(length, PackMsf(0, 3, 12));  // 238 frames, reported as 237
  EXPECT_FALSE(device->GetTrackType(4, type));
  EXPECT_FALSE(device->GetTrackPosition(0, start));
  EXPECT_FALSE(device->SetTimeFormat(0));
  device->Close();
  EXPECT_FALSE(device->GetNumberOfTracks(count));
}

TEST_F(DeviceOnImages, UnusableDrivesFail) {
  CCDDB cddb;
  for (const char* drive : {"i", "z", "dd", ""}) {
    SCOPED_TRACE(drive);
    if (!*drive) continue;
    CCDDBTrackPositions positions = {Msf(1, 2, 3)};
    EXPECT_FALSE(cddb.GetTrackPositions(positions, drive));
    EXPECT_TRUE(positions.empty());
    uint32_t id = 0x12345678;
    EXPECT_FALSE(cddb.ComputeDiscId(id, drive));
    EXPECT_EQ(id, 0x12345678u);
  }
}

// A device that answers from a script and fails one request on demand.
struct ScriptedDevice : CdAudioDevice {
  struct Track {
    uint32_t type, start, length;
  };
  std::vector<Track> tracks;
  std::string failing;  // name of the request that fails
  int opens = 0, closes = 0;
  bool open = false;

  bool Fail(const char* request) const { return failing == request; }
  bool Open(const char*) override {
    if (Fail("open")) return false;
    ++opens;
    return open = true;
  }
  bool SetTimeFormat(uint32_t) override { return !Fail("format"); }
  bool GetNumberOfTracks(uint32_t& n) override {
    n = uint32_t(tracks.size());
    return !Fail("count");
  }
  bool GetTrackType(uint32_t t, uint32_t& type) override {
    type = tracks[t - 1].type;
    return !Fail("type");
  }
  bool GetTrackPosition(uint32_t t, uint32_t& p) override {
    p = tracks[t - 1].start;
    return !(Fail("position") || (Fail("position 2") && t == 2));
  }
  bool GetTrackLength(uint32_t t, uint32_t& l) override {
    l = tracks[t - 1].length;
    return !Fail("length");
  }
  void Close() override {
    if (open) ++closes;
    open = false;
  }
};

TEST(DeviceScript, EveryFailureClosesAndLeavesNothing) {
  const std::vector<ScriptedDevice::Track> twoTracks = {{kCdaTrackAudio, PackMsf(0, 2, 0), PackMsf(2, 58, 0)},
                                                        {kCdaTrackAudio, PackMsf(3, 0, 0), PackMsf(1, 59, 74)}};
  struct {
    const char* failing;
    std::vector<ScriptedDevice::Track> tracks;
    bool ok;
    int opens;
  } cases[] = {
      {"", twoTracks, true, 1},
      {"open", twoTracks, false, 0},
      {"format", twoTracks, false, 1},
      {"count", twoTracks, false, 1},
      {"type", twoTracks, false, 1},
      {"position 2", twoTracks, false, 1},
      {"length", twoTracks, false, 1},
      {"", {}, false, 1},
      {"", {{kCdaTrackOther, PackMsf(0, 2, 0), PackMsf(1, 0, 0)}}, false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    ScriptedDevice device;
    device.tracks = c.tracks;
    device.failing = c.failing;
    CCDDBTrackPositions positions = {Msf(1, 1, 1)};
    EXPECT_EQ(CCDDB::GetTrackPositions(device, positions, "d"), c.ok);
    EXPECT_EQ(device.opens, c.opens);
    EXPECT_EQ(device.closes, c.opens);
    if (c.ok) {
      EXPECT_EQ(positions, (CCDDBTrackPositions{Msf(0, 2, 0), Msf(3, 0, 0), Msf(5, 0, 0)}));
    } else {
      EXPECT_TRUE(positions.empty());
    }
  }
}

}  // namespace
