// SPDX-License-Identifier: GPL-3.0-or-later
// The libcdio backend of the extraction library, read through generated images.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "platform/CdDrive.h"
#include "cdaccess/Toc.h"

using namespace sonavel;

namespace {

std::string Sample(const char* name) { return std::string(SAMPLES_DIR) + "/" + name + ".cue"; }

// Joins the sample paths with colons into SONAVEL_DISC_IMAGES and builds the table from it; the
// variable stays set after the call.
DriveTable TableOf(std::initializer_list<const char*> names) {
  std::string list;
  for (const char* n : names) list += (list.empty() ? "" : ":") + Sample(n);
  setenv("SONAVEL_DISC_IMAGES", list.c_str(), 1);
  return DriveTable::FromSystem();
}

// Lists at most 8 drives, then asks for a handle to the one at `index`, which must be below the
// count GetCDList filled in.
CdHandle Open(CdExtractionLibrary& lib, int index) {
  CdDriveList list{};
  list.capacity = 8;
  lib.GetCDList(list);
  return lib.GetCDHandle(MakeOpenRequest(list.drives[index]));
}

TEST(DriveTable, ImagesGetLettersFromDAndImageRecords) {
  auto lib = MakeCdioSystem(TableOf({"three", "twelve"}));
  CdDriveList list{};
  list.capacity = 8;
  lib->GetCDList(list);
  ASSERT_EQ(list.count, 2);
  EXPECT_STREQ(list.drives[0].vendor, "Image");
  EXPECT_STREQ(list.drives[0].product, "three.cue");
  EXPECT_STREQ(list.drives[1].product, "twelve.cue");
  // Letters come from the drive table rather than from the library's records, and start at 'd'.
  EXPECT_EQ(lib->Drives().Entries()[0].letter, 'd');
  EXPECT_EQ(lib->Drives().Entries()[1].letter, 'e');
}

TEST(DriveTable, BadImagesAreLeftOutWithOneLineEach) {
  std::string bad = std::string(BINARY_DIR) + "/corrupt.cue";
  FILE* f = fopen(bad.c_str(), "w");
  fputs("FILE \"missing.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 garbage\n", f);
  fclose(f);
  std::string list = "/no/such/disc.cue:" + bad + ":" + Sample("one") + ":" + SAMPLES_DIR + "/one.bin";
  setenv("SONAVEL_DISC_IMAGES", list.c_str(), 1);
  testing::internal::CaptureStderr();
  DriveTable table = DriveTable::FromSystem();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(table.Size(), 1u);
  EXPECT_EQ(table.Entries()[0].product, "one.cue");
  // Each of the three entries left out gives one line: a missing image, a .cue whose FILE is
  // missing, and a .bin that is not an image.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
  EXPECT_NE(err.find("/no/such/disc.cue"), std::string::npos);
  EXPECT_NE(err.find("corrupt.cue"), std::string::npos);
}

TEST(DriveTable, LongProductIsCutToTheRecord) {
  DriveTable table;
  table.Add({0, "Image", std::string(100, 'x'), "/x.cue", true});
  auto lib = MakeCdioSystem(table);
  CdDriveList list{};
  list.capacity = 8;
  lib->GetCDList(list);
  // The 100-character product is cut to the record's fixed array with room left for the
  // terminating NUL, so its length is the array size minus one.
  EXPECT_EQ(std::strlen(list.drives[0].product), sizeof list.drives[0].product - 1);
}

TEST(DriveType, CdRomForExactlyTheTableLetters) {
  SetCdSystem(MakeCdioSystem(TableOf({"one", "three"})));
  char letters[26];
  ScanDriveLetters(letters);
  EXPECT_EQ(letters[0], 'd');
  EXPECT_EQ(letters[1], 'e');
  EXPECT_EQ(letters[2], 0);
  // Letters outside the table, below 'd' or past the last image, report no root directory.
  EXPECT_EQ(GetDriveTypeA("c:\\"), kDriveNoRootDir);
  EXPECT_EQ(GetDriveTypeA("f:\\"), kDriveNoRootDir);
  // Resets the process-wide system so later tests do not see these images.
  SetCdSystem(nullptr);
}

TEST(CdioLibrary, TocInFrameNumbersAndMsfOnRequest) {
  auto lib = MakeCdioSystem(TableOf({"first2"}));
  CdHandle h = Open(*lib, 0);
  ASSERT_NE(h, 0u);
  CdToc toc;
  // Addressing 0 selects plain frame numbers; the test requires the library to accept it with 1.
  ASSERT_EQ(lib->ModifyCDParms(h, kParmAddressing, 0), 1u);
  ASSERT_EQ(lib->ReadTOC(h, toc), kCdOk);
  EXPECT_EQ(toc.firstTrack, 2);
  EXPECT_EQ(toc.lastTrack, 4);
  EXPECT_EQ(TocAddress(toc.descriptors[0]), 0u);
  EXPECT_EQ(TocAddress(toc.descriptors[1]), 225u);
  // The lead-out descriptor sits after the three tracks at 714 and carries track number 0xAA.
  EXPECT_EQ(TocAddress(toc.descriptors[3]), 225u + 238 + 251);  // lead-out
  EXPECT_EQ(toc.descriptors[3].trackNumber, 0xAA);

  // Addressing 1 switches the descriptors to minutes, seconds and frames in address[1..3].
  lib->ModifyCDParms(h, kParmAddressing, 1);
  ASSERT_EQ(lib->ReadTOC(h, toc), kCdOk);
  // 225 + 150 = 375 frames = 0:05:00
  EXPECT_EQ(toc.descriptors[1].address[1], 0);
  // At 75 frames a second, 375 frames is exactly 5 seconds.
  EXPECT_EQ(toc.descriptors[1].address[2], 5);
  EXPECT_EQ(toc.descriptors[1].address[3], 0);
  EXPECT_TRUE(lib->CloseCDHandle(h));
  // A second close of the same handle fails, and the closed handle no longer reads.
  EXPECT_FALSE(lib->CloseCDHandle(h));
  EXPECT_NE(lib->ReadTOC(h, toc), kCdOk);
}

TEST(CdioLibrary, DataTrackIsMarkedButListed) {
  auto lib = MakeCdioSystem(TableOf({"data_first"}));
  CdHandle h = Open(*lib, 0);
  CdToc toc;
  ASSERT_EQ(lib->ReadTOC(h, toc), kCdOk);
  // Bit 0x04 of the control nibble marks a data track; the audio track after it has it clear.
  EXPECT_EQ(toc.descriptors[0].adrControl & 0x04, 0x04);
  EXPECT_EQ(toc.descriptors[1].adrControl & 0x04, 0);
  EXPECT_EQ(TracksFromToc(toc).size(), 3u);
}

// Dominant frequency of the left channel by a coarse DFT scan.
double DominantHz(const int16_t* stereo, size_t pairs) {
  double best = 0, bestHz = 0;
  // Steps 10 Hz from 100 to 2000; with 4410 pairs (0.1 s at 44100 Hz) the bins are 10 Hz apart, so
  // each test tone falls on one bin.
  for (int hz = 100; hz <= 2000; hz += 10) {
    double re = 0, im = 0;
    for (size_t i = 0; i < pairs; ++i) {
      double a = 2 * M_PI * hz * double(i) / 44100;
      re += stereo[2 * i] * std::cos(a);
      im += stereo[2 * i] * std::sin(a);
    }
    double p = re * re + im * im;
    // The strict comparison keeps the lowest frequency among equal peaks.
    if (p > best) best = p, bestHz = hz;
  }
  return bestHz;
}

TEST(CdioLibrary, ReadsWholeFramesOfLittleEndianStereo) {
  auto lib = MakeCdioSystem(TableOf({"three"}));
  CdHandle h = Open(*lib, 0);
  // The buffer is the header followed by room for 26 frames of 2352 bytes each.
  std::vector<uint8_t> mem(sizeof(CdReadBuffer) + 26 * kBytesPerFrame);
  auto* buf = reinterpret_cast<CdReadBuffer*>(mem.data());
  const uint32_t starts[] = {0, 225, 463};
  const double tones[] = {330, 440, 550};
  for (int t = 0; t < 3; ++t) {
    *buf = CdReadBuffer{starts[t], 26, 26 * kBytesPerFrame, 0, 0, 0};
    ASSERT_EQ(lib->ReadCDAudioLBA(h, *buf), kCdOk);
    ASSERT_EQ(buf->bytesDelivered, 26 * kBytesPerFrame);
    // The samples start at audioOffset within the data area, not at its first byte.
    auto* pcm = reinterpret_cast<const int16_t*>(buf->Data() + buf->audioOffset);
    EXPECT_EQ(DominantHz(pcm, 4410), tones[t]);
  }
  // A request past the lead-out delivers nothing.
  *buf = CdReadBuffer{700, 26, 26 * kBytesPerFrame, 0, 0, 0};
  // Frames 700 to 725 run past the lead-out at 714, and the whole request is refused rather than
  // giving the 14 frames before it.
  EXPECT_NE(lib->ReadCDAudioLBA(h, *buf), kCdOk);
  EXPECT_EQ(buf->bytesDelivered, 0u);
  // The data area size bounds the frames delivered.
  *buf = CdReadBuffer{0, 26, 2 * kBytesPerFrame + 100, 0, 0, 0};
  ASSERT_EQ(lib->ReadCDAudioLBA(h, *buf), kCdOk);
  // 2 * 2352 + 100 bytes of room holds only two whole frames, so 4704 bytes arrive and the partial
  // frame is dropped.
  EXPECT_EQ(buf->bytesDelivered, 2 * kBytesPerFrame);
}

TEST(CdioLibrary, BadRequestsGetNoHandle) {
  auto lib = MakeCdioSystem(TableOf({"one"}));
  CdOpenRequest req = MakeOpenRequest(CdDriveRecord{});
  req.target = 5;
  // Handle 0 means no handle; a wrong target or a wrong size field each get it, and closing handle
  // 0 fails.
  EXPECT_EQ(lib->GetCDHandle(req), 0u);
  req = MakeOpenRequest(CdDriveRecord{});
  req.size = 11;
  EXPECT_EQ(lib->GetCDHandle(req), 0u);
  EXPECT_FALSE(lib->CloseCDHandle(0));
}

}  // namespace
