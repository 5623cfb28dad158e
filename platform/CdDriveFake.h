// SPDX-License-Identifier: GPL-3.0-or-later
// Scripted backend of the CD interface, for tests: discs described in
// memory, drives without a disc, scripted tables of contents, reads that
// fail, data that ends early, a log of every read, and the faults of worn
// discs and caching drives: sectors that read wrong or fail now and then,
// drawn from a seeded generator so that every run sees the same reads.
// A drive may take time as a real one does (sectors, seeks, its cache), on
// a virtual clock that its reads advance: nothing sleeps.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CdDrive.h"

namespace sonavel {

struct FakeTrack {
  uint32_t start = 0;  // logical block
  bool data = false;   // data track (control kControlData)
  // Frames of pregap (INDEX 00) just before start. As on a real drive, the
  // table of contents does not give it: only the Q sub-channel does. Frames
  // before the first track's start are its pregap whatever this says.
  uint32_t pregapFrames = 0;
  uint8_t flags = 0;  // further control bits: kControlPreEmphasis, kControlCopyPermitted, kControlFourChannel
};

// How one sector of a worn disc reads.
enum class SectorFault {
  kWrongSometimes,  // with `chance`, bytes that differ from the disc's and from every other wrong read
  kWrongAlways,     // always the same wrong bytes, with no error
  kFailSometimes,   // with `chance`, the read that asks for it fails
};

struct FakeSectorFault {
  SectorFault kind = SectorFault::kWrongSometimes;
  double chance = 1.0;  // 0 to 1; kWrongAlways ignores it
};

// How long a drive takes for its reads, on its virtual clock. All 0 (the
// default): reads take no time.
struct FakeTiming {
  uint32_t sectorMicros = 0;        // a sector taken off the disc (100: about 136x)
  uint32_t cachedSectorMicros = 0;  // a sector the cache answers
  // A read of a sector that does not follow the last one taken off the disc
  // moves the head first: settleMicros plus strokeMicros * sqrt(distance /
  // 360000 frames), so about settle + 0.58 stroke across a third of a disc.
  uint32_t settleMicros = 0;
  uint32_t strokeMicros = 0;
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
  // Logical block -> how that sector reads. Checked after failingReads.
  std::map<uint32_t, FakeSectorFault> sectorFaults;
  // The drive keeps the last cacheSectors sectors it took off the disc and
  // answers a later read of any of them with exactly the bytes it gave then,
  // faults and all. Only sectors taken off the disc enter it, oldest out
  // first; an answer from it changes nothing, and nothing of a failed read
  // enters it. 0: no cache.
  uint32_t cacheSectors = 0;
  // What the drive says its buffer holds, in KiB (MMC capabilities page);
  // unset: it does not say. Need not match cacheSectors, as on real drives.
  std::optional<uint32_t> bufferKiB;
  FakeTiming timing;
  uint64_t seed = 1;  // of the generator the faults draw from
  std::string catalog;              // the media catalogue number; empty: none
  std::vector<std::string> isrcs;   // by track, from the first; empty: none
  CdText cdText;                    // what ReadCdText gives
  // Frames whose Q sub-channel carries the catalog number (ADR 2) instead
  // of the position, as about one frame in a hundred does on a real disc.
  std::vector<uint32_t> catalogQ;
  bool subchannel = true;  // false: every Q read fails
};

struct FakeRead {
  uint32_t startFrame;
  uint32_t frameCount;
  bool ok;  // every frame asked for was delivered
};

class FakeCdSystem final : public CdSystem {
 public:
  FakeCdSystem();

  // Adds a drive with the given product (and vendor, "Fake" unless given),
  // which its Identity() reports too, with the revision "1.00".
  void AddDrive(const std::string& product, FakeDisc disc, const std::string& vendor = "Fake");
  // Puts another disc into drive i. As with libcdio, an open drive keeps the
  // table of contents it saw when it was opened; reads go to the disc now
  // present, and its MediaChanged says true once.
  void ChangeDisc(size_t drive, FakeDisc disc);

  // Sample pair i of frame f reads as left = f, right = i (16-bit each),
  // so a test can tell which frames reached the encoder.
  static int16_t LeftSample(uint32_t frame) { return int16_t(frame & 0x7FFF); }
  // The bytes frame `lba` holds on the disc: kBytesPerFrame into out.
  static void CleanFrame(uint32_t lba, uint8_t* out);

  std::vector<FakeRead> Reads() const;
  // Frames asked of the drives so far, by every read, failed or not.
  uint64_t SectorsAsked() const;
  // Q sub-channel reads so far.
  uint64_t SubchannelReads() const;
  // The drives' time so far on their virtual clock (FakeDisc::timing), in
  // microseconds, and how many reads moved a head.
  uint64_t DriveMicros() const;
  uint64_t Seeks() const;
  // The calls made to the drives' mechanisms, in order, one text each:
  // "lock", "unlock", "eject", "eject refused" (the tray was locked),
  // "speed N" or "speed max", each prefixed with the drive's letter and a
  // space ("d lock"). A successful eject leaves the drive without a disc.
  std::vector<std::string> MechanismCalls() const;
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
