// SPDX-License-Identifier: GPL-3.0-or-later
// The libcdio backend's device code on a drive: run with the drive
// emulation preloaded (tests/drive_emulation.cpp), which presents generated
// images as the device node /dev/sr9 and logs what the drive is asked to do.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdaccess/Pregaps.h"
#include "platform/CdDrive.h"

using namespace sonavel;

namespace {

namespace fs = std::filesystem;

constexpr const char* kDevice = "/dev/sr9";

class CdDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* control = std::getenv("DRIVE_EMU_CONTROL");
    ASSERT_NE(control, nullptr) << "run with the drive emulation preloaded";
    m_control = control;
    m_dir = fs::path(m_control).parent_path() / "cd_device_test.d";
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    m_log = (m_dir / "drive.log").string();
  }

  // A generated image with `args` for make_disc.py; its .cue.
  std::string Image(const std::string& name, const std::string& args) {
    const std::string out = (m_dir / name).string();
    const std::string command =
        "/usr/bin/python3 " + std::string(SOURCE_DIR) + "/tools/make_disc.py " + out + " " + args;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return out + ".cue";
  }

  // Puts these discs in the emulated drive, the first in the tray.
  // `extra` holds further lines of the control file ("buffer_kib 2048\n").
  void Load(const std::vector<std::string>& discs, const std::string& extra = "") {
    std::ofstream out(m_control + ".tmp");
    out << "device " << kDevice << "\nvendor PIONEER\nmodel BD-RW   BDR-209M\nrevision 1.52\nlog " << m_log << "\n"
        << extra;
    for (const std::string& d : discs) out << "disc " << d << "\n";
    out.close();
    fs::rename(m_control + ".tmp", m_control);
  }

  std::vector<std::string> Log() const {
    std::ifstream in(m_log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line != "open" && line != "media changed") lines.push_back(line);
    return lines;
  }

  static size_t DeviceIndex(const DriveTable& table) {
    for (size_t i = 0; i < table.Size(); ++i)
      if (table.Entries()[i].source == kDevice) return i;
    return table.Size();
  }

  CdDrive Open() {
    std::shared_ptr<CdSystem> system = MakeCdioSystem(DriveTable::FromSystem());
    const size_t index = DeviceIndex(system->Drives());
    EXPECT_LT(index, system->Drives().Size());
    StatusOr<CdDrive> drive = system->Open(index);
    EXPECT_TRUE(drive.ok()) << drive.status().message();
    return drive.ok() ? std::move(*drive) : CdDrive();
  }

  static CdDrive OpenImage(const std::string& cue) {
    DriveTable table;
    table.Add({0, "Image", "image", cue, true});
    StatusOr<CdDrive> drive = MakeCdioSystem(table)->Open(0);
    EXPECT_TRUE(drive.ok());
    return drive.ok() ? std::move(*drive) : CdDrive();
  }

  std::string m_control;
  fs::path m_dir;
  std::string m_log;
};

TEST_F(CdDevice, IsListedAndSaysWhatItIs) {
  Load({Image("three", "--tracks 3")});
  const DriveTable table = DriveTable::FromSystem();
  const size_t index = DeviceIndex(table);
  ASSERT_LT(index, table.Size()) << "the drive list does not have " << kDevice;
  EXPECT_FALSE(table.Entries()[index].isImage);
  EXPECT_EQ(table.Entries()[index].vendor, "PIONEER");
  StatusOr<DriveIdentity> id = Open().Identity();
  ASSERT_TRUE(id.ok()) << id.status().message();
  EXPECT_EQ(*id, (DriveIdentity{"PIONEER", "BD-RW   BDR-209M", "1.52"}));
}

// The table of contents comes without pregaps, as from a drive; the Q
// sub-channel gives them back, and the audio is the image's, up to the
// lead-out and not past it.
TEST_F(CdDevice, ReadsTheDiscAsADriveDoes) {
  const std::string cue = Image("gaps", "--tracks 3 --gaps 0,40,75 --flags 2=P");
  Load({cue});
  CdDrive image = OpenImage(cue);
  StatusOr<Toc> expected = image.ReadToc();
  ASSERT_TRUE(expected.ok());

  CdDrive drive = Open();
  StatusOr<Toc> toc = drive.ReadToc();
  ASSERT_TRUE(toc.ok()) << toc.status().message();
  ASSERT_EQ(toc->tracks.size(), 3u);
  EXPECT_EQ(toc->leadOut, expected->leadOut);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(toc->tracks[k].start, expected->tracks[k].start);
    EXPECT_EQ(toc->tracks[k].control, expected->tracks[k].control) << "track " << k + 1;
    EXPECT_FALSE(toc->tracks[k].pregap.has_value()) << "track " << k + 1;
  }
  ASSERT_TRUE(FindPregaps(drive, *toc).ok());
  for (size_t k = 1; k < 3; ++k) EXPECT_EQ(toc->tracks[k].pregap, expected->tracks[k].pregap) << "track " << k + 1;

  StatusOr<SubchannelQ> q = drive.ReadSubchannelQ(toc->tracks[1].start);
  ASSERT_TRUE(q.ok()) << q.status().message();
  EXPECT_EQ(q->track, 2);
  EXPECT_EQ(q->index, 1);
  EXPECT_TRUE(q->control & kControlPreEmphasis);

  const uint32_t last = toc->leadOut - 5;
  std::vector<uint8_t> got(5 * kBytesPerFrame), want(5 * kBytesPerFrame);
  StatusOr<uint32_t> read = drive.ReadFrames(last, 5, got.data());
  ASSERT_TRUE(read.ok()) << read.status().message();
  EXPECT_EQ(*read, 5u);
  ASSERT_TRUE(image.ReadFrames(last, 5, want.data()).ok());
  EXPECT_EQ(got, want);
  // A read across the lead-out gives what lies before it; one after it fails.
  read = drive.ReadFrames(toc->leadOut - 1, 2, got.data());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, 1u);
  EXPECT_FALSE(drive.ReadFrames(toc->leadOut, 1, got.data()).ok());
}

// Lock, speed and eject reach the drive in order; an eject is refused while
// another handle holds the drive, as the kernel refuses it, and goes through
// when it is the only one. After it the tray holds the next disc.
TEST_F(CdDevice, LocksSetsTheSpeedAndEjects) {
  const std::string three = Image("three", "--tracks 3"), one = Image("one", "--tracks 1");
  Load({three, one});
  CdDrive drive = Open();
  ASSERT_TRUE(drive.LockTray(true).ok());
  ASSERT_TRUE(drive.SetSpeed(8).ok());
  ASSERT_TRUE(drive.SetSpeed(kMaxDriveSpeed).ok());
  {
    CdDrive other = Open();
    EXPECT_FALSE(other.Eject().ok());
  }
  ASSERT_TRUE(drive.LockTray(false).ok());
  Status ejected = drive.Eject();
  EXPECT_TRUE(ejected.ok()) << ejected.message();
  // libcdio answers the kernel's refusal with the MMC way: allow removal,
  // then START STOP UNIT, which the drive refuses too.
  EXPECT_EQ(Log(), (std::vector<std::string>{"lock", "speed 8", "speed 0", "eject refused", "unlock", "eject refused",
                                             "unlock", "eject"}));
  StatusOr<Toc> next = Open().ReadToc();
  ASSERT_TRUE(next.ok());
  EXPECT_EQ(next->tracks.size(), 1u);
  EXPECT_TRUE(drive.IsOpen());
}

// The buffer size comes from the drive's capabilities page; a disc image
// has none to give.
TEST_F(CdDevice, SaysHowLargeItsBufferIs) {
  const std::string cue = Image("three", "--tracks 3");
  for (uint32_t kib : {512u, 2048u, 13824u}) {
    Load({cue}, "buffer_kib " + std::to_string(kib) + "\n");
    StatusOr<uint32_t> size = Open().BufferSizeKiB();
    ASSERT_TRUE(size.ok()) << size.status().message();
    EXPECT_EQ(*size, kib);
  }
  EXPECT_EQ(OpenImage(cue).BufferSizeKiB().status().code(), StatusCode::kNotFound);
}

// A handle says once that the disc changed; a new handle reads the new
// table of contents, and an empty tray has none.
TEST_F(CdDevice, NoticesADiscChange) {
  const std::string three = Image("three", "--tracks 3"), one = Image("one", "--tracks 1");
  Load({three});
  CdDrive drive = Open();
  ASSERT_EQ(drive.ReadToc()->tracks.size(), 3u);
  // 1: changed, 0: not, -1: the drive could not say.
  auto changed = [&drive] {
    StatusOr<bool> c = drive.MediaChanged();
    return c.ok() ? int(*c) : -1;
  };
  EXPECT_EQ(changed(), 0);
  Load({one});
  EXPECT_EQ(changed(), 1);
  EXPECT_EQ(changed(), 0);
  EXPECT_EQ(Open().ReadToc()->tracks.size(), 1u);
  Load({"-"});
  EXPECT_EQ(changed(), 1);
  EXPECT_FALSE(Open().ReadToc().ok());
}

}  // namespace
