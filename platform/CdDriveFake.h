// SPDX-License-Identifier: GPL-3.0-or-later
// Scripted backend of the CD interface, for tests: discs described in
// memory, drives without a disc, scripted tables of contents, reads that
// fail, data that ends early, and a log of every read.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CdDrive.h"

namespace sonavel {

struct FakeTrack {
  uint32_t start = 0;  // logical block
  bool data = false;   // data track (control kControlData)
};

struct FakeDisc {
  bool present = true;    // false: a drive with no disc, ReadToc fails
  uint8_t firstTrack = 1;
  uint8_t lastTrack = 0;  // set from tracks when 0; may be set past them to script a bad table
  std::vector<FakeTrack> tracks;
  uint32_t leadout = 0;
  // Block start frame -> how many more reads starting there fail.
  std::map<uint32_t, int> failingReads;
  // Frames from here on are not delivered, as from an image whose data
  // file ends there; reads that reach it deliver the frames before it.
  uint32_t dataEnd = UINT32_MAX;
};

struct FakeRead {
  uint32_t startFrame;
  uint32_t frameCount;
  bool ok;  // every frame asked for was delivered
};

class FakeCdSystem final : public CdSystem {
 public:
  FakeCdSystem();

  // Adds a drive with the given product (and vendor, "Fake" unless given).
  void AddDrive(const std::string& product, FakeDisc disc, const std::string& vendor = "Fake");
  // Puts another disc into drive i. As with libcdio, an open drive keeps the
  // table of contents it saw when it was opened; reads go to the disc now
  // present.
  void ChangeDisc(size_t drive, FakeDisc disc);

  // Sample pair i of frame f reads as left = f, right = i (16-bit each),
  // so a test can tell which frames reached the encoder.
  static int16_t LeftSample(uint32_t frame) { return int16_t(frame & 0x7FFF); }

  std::vector<FakeRead> Reads() const;
  // Drives opened and not yet closed, and how many opens and closes there were.
  int LiveDrives() const;
  int OpenCount() const;
  int CloseCount() const;

  const DriveTable& Drives() const override { return m_table; }
  StatusOr<CdDrive> Open(size_t index) override;

 private:
  struct State;
  class Device;
  DriveTable m_table;
  std::shared_ptr<State> m_state;
};

}  // namespace sonavel
