// SPDX-License-Identifier: GPL-3.0-or-later
// Scripted backend of the CD extraction library, for tests: discs described
// in memory, drives without a disc, reads that fail, and a log of every read.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/CdExtract.h"

namespace sonavel {

struct FakeTrack {
  uint32_t start = 0;   // logical block address
  bool data = false;    // data track (ADR/control 0x14)
};

struct FakeDisc {
  bool present = true;      // false: a drive with no disc, ReadTOC fails
  uint8_t firstTrack = 1;
  uint8_t lastTrack = 0;    // set from tracks when 0; may be set past them to script a bad TOC
  std::vector<FakeTrack> tracks;
  uint32_t leadout = 0;
  // Block start frame -> how many more reads starting there fail.
  std::map<uint32_t, int> failingReads;
};

struct FakeRead {
  uint32_t startFrame;
  uint32_t frameCount;
  bool ok;
};

class FakeCdLibrary final : public CdExtractionLibrary {
 public:
  // Adds a drive with vendor "Fake" and the given product.
  void AddDrive(const std::string& product, FakeDisc disc);
  // Puts another disc into drive i. As with libcdio, a handle keeps the table
  // of contents it saw when it was opened; reads go to the disc now present.
  void ChangeDisc(size_t drive, FakeDisc disc);

  // Sample pair i of frame f reads as left = f, right = i (16-bit each),
  // so a test can tell which frames reached the encoder.
  static int16_t LeftSample(uint32_t frame) { return int16_t(frame & 0x7FFF); }

  std::vector<FakeRead> Reads() const;
  std::vector<CdHandle> OpenHandles() const;
  int OpenCount() const { return m_opens; }
  int CloseCount() const { return m_closes; }

  uint32_t GetCDList(CdDriveList& list) override;
  uint32_t GetNumAdapters() override;
  CdHandle GetCDHandle(const CdOpenRequest& request) override;
  bool CloseCDHandle(CdHandle handle) override;
  uint32_t ModifyCDParms(CdHandle handle, uint32_t parameter, uint32_t value) override;
  uint32_t ReadTOC(CdHandle handle, CdToc& toc) override;
  uint32_t ReadCDAudioLBA(CdHandle handle, CdReadBuffer& buffer) override;
  const DriveTable& Drives() const override { return m_table; }

 private:
  mutable std::mutex m_mutex;
  DriveTable m_table;
  std::vector<FakeDisc> m_discs;
  struct OpenDrive {
    size_t drive;
    FakeDisc disc;  // as it was when the handle was opened
  };
  std::map<CdHandle, OpenDrive> m_open;
  CdHandle m_next = 1;
  std::vector<FakeRead> m_reads;
  int m_opens = 0;
  int m_closes = 0;
};

}  // namespace sonavel
