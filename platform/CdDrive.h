// SPDX-License-Identifier: GPL-3.0-or-later
// The one interface to CD drives: list them, open one, read its table of
// contents, read audio frames.
//
// Callers see CdSystem, CdDrive and Toc only. Which backend answers (libcdio
// for real drives and disc images, or the scripted fake in tests) is chosen
// by construction: CurrentCdSystem() is the libcdio backend over
// DriveTable::FromSystem() until SetCdSystem() puts another in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <optional>
#include <vector>

#include "platform/DriveTable.h"
#include "platform/Frames.h"
#include "platform/Status.h"

namespace sonavel {

// The bits of the Q sub-channel's control field.
inline constexpr uint8_t kControlPreEmphasis = 0x01;  // audio mastered with 50/15 us pre-emphasis
inline constexpr uint8_t kControlCopyPermitted = 0x02;
inline constexpr uint8_t kControlData = 0x04;
inline constexpr uint8_t kControlFourChannel = 0x08;
inline constexpr int kMaxTrackNumber = 99;

struct TocTrack {
  int number = 0;
  uint32_t start = 0;   // logical block of the track's first frame (its INDEX 01)
  uint8_t control = 0;  // Q sub-channel control bits (kControl...)
  // The first frame of the track's pregap (INDEX 00), when it has one:
  // always before start. A table read from a drive has none; FindPregaps
  // (cdaccess/Pregaps.h) fills them in from the Q sub-channel.
  std::optional<uint32_t> pregap{};
  bool IsData() const { return (control & kControlData) != 0; }
  bool PreEmphasis() const { return !IsData() && (control & kControlPreEmphasis) != 0; }
  bool CopyPermitted() const { return (control & kControlCopyPermitted) != 0; }
  bool FourChannel() const { return !IsData() && (control & kControlFourChannel) != 0; }
  bool operator==(const TocTrack&) const = default;
};

// The Q sub-channel of one frame, as the drive decodes it.
struct SubchannelQ {
  uint8_t control = 0;  // kControl... bits
  uint8_t adr = 0;      // 1: the frame's position follows; 2 and 3 carry the catalog number or an ISRC instead
  int track = 0;        // 1 to 99, 0 in the lead-in; meaningful for adr 1 only
  int index = 0;        // 0 in a pregap, 1 and up in the track
  bool operator==(const SubchannelQ&) const = default;
};

// A disc's table of contents in logical blocks. tracks holds one entry per
// number from firstTrack to lastTrack, in that order; it is empty (and
// firstTrack > lastTrack) for a table that was not read. Starts are as the
// disc gives them: they need not ascend, and the lead-out need not lie after
// them (TracksFromToc says what is listed then).
struct Toc {
  int firstTrack = 1;
  int lastTrack = 0;
  std::vector<TocTrack> tracks;
  uint32_t leadOut = 0;  // the logical block after the last track

  bool Empty() const { return tracks.empty(); }
  // The start of the track after row `row`, or the lead-out after the last row.
  uint32_t NextStart(size_t row) const { return row + 1 < tracks.size() ? tracks[row + 1].start : leadOut; }
  bool operator==(const Toc&) const = default;
};

// Ok for a table whose numbers run from firstTrack to lastTrack within 1 to
// 99 with one entry each; otherwise why not.
Status CheckToc(const Toc& toc);

// What a drive says it is (SCSI inquiry data), blanks trimmed.
struct DriveIdentity {
  std::string vendor;    // "PLEXTOR"
  std::string model;     // "DVDR   PX-716A"
  std::string revision;  // firmware, "1.11"
  bool operator==(const DriveIdentity&) const = default;
};

// A disc's CD-TEXT (its first block), as the disc spells it: not yet
// trimmed, and not always UTF-8. Empty texts are none.
struct CdText {
  std::string album;
  std::string artist;
  std::map<int, std::string> titles;      // by track number
  std::map<int, std::string> performers;  // by track number
  bool operator==(const CdText&) const = default;
};

// One open drive, as a backend serves it. Used by one thread at a time.
class CdDevice {
 public:
  CdDevice() = default;
  CdDevice(const CdDevice&) = delete;
  CdDevice& operator=(const CdDevice&) = delete;
  virtual ~CdDevice() = default;

  // The disc's table of contents; an error without a readable disc.
  virtual StatusOr<Toc> ReadToc() = 0;
  // Reads frames [lba, lba + count) into out (count * kBytesPerFrame bytes
  // of 16-bit little-endian stereo). Gives how many frames from lba on
  // arrived whole: count, or fewer where the disc's data ends early (a disc
  // image whose data file is shorter than its table of contents). An error
  // when the read failed; out then holds nothing to use. REQUIRES: count > 0.
  virtual StatusOr<uint32_t> ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) = 0;
  // The Q sub-channel of frame lba. kNotFound where the source has no
  // sub-channel (a disc image); an error when the read fails.
  virtual StatusOr<SubchannelQ> ReadSubchannelQ(uint32_t lba) {
    (void)lba;
    return Status::NotFound("this source has no sub-channel");
  }
  // Another handle on the same disc, which another thread may read while
  // this one is read, for sources where reading in two places at once costs
  // nothing (disc images). Null where it would make a drive seek back and
  // forth, or when the source cannot be opened again. Called on the thread
  // that uses this device.
  virtual std::unique_ptr<CdDevice> Duplicate() const { return nullptr; }
  // The drive's vendor, model and revision; kNotFound for a disc image, or
  // why the drive did not say.
  virtual StatusOr<DriveIdentity> Identity() { return Status::NotFound("a disc image is no drive"); }
  // The disc's media catalogue number and the ISRC of track `number`, as
  // the drive reads them from the Q sub-channel (which takes it seconds);
  // empty when the disc has none or the drive cannot tell.
  virtual std::string ReadCatalog() { return {}; }
  virtual std::string ReadIsrc(int /*number*/) { return {}; }
  // The disc's CD-TEXT. A drive reads it from the lead-in with the table of
  // contents, so it is quick; empty when the disc has none.
  virtual CdText ReadCdText() { return {}; }

  // The drive's cache. The size of its buffer in KiB, as its capabilities
  // page gives it (MMC MODE SENSE(10), page 2Ah); kNotFound for a disc
  // image, or why the drive did not say.
  virtual StatusOr<uint32_t> BufferSizeKiB() { return Status::NotFound("a disc image has no buffer"); }
  // Microseconds on the clock the drive's reads take time on, to time them:
  // the steady clock (a scripted drive keeps its own).
  virtual uint64_t ClockMicros() const;
  // The drive's mechanism: its tray, the disc coming and going, its speed.
  // A disc image has none of these: kUnavailable, and nothing happens.
  //
  // Opens the tray (ejects the disc); an error when the drive refuses, for
  // example while its tray is locked.
  virtual Status Eject() { return Status::Unavailable("a disc image has no tray"); }
  // Locks the tray shut (true) or lets it open again (false).
  virtual Status LockTray(bool locked) {
    (void)locked;
    return Status::Unavailable("a disc image has no tray");
  }
  // Whether the disc was inserted, removed or changed since this handle was
  // opened or last asked. A handle keeps the table of contents it read: on
  // true, open the drive again to read the new one.
  virtual StatusOr<bool> MediaChanged() { return Status::Unavailable("a disc image never changes"); }
  // Asks the drive to read at `times` the speed of audio (1 to 99), or as
  // fast as it can for kMaxDriveSpeed.
  virtual Status SetSpeed(int times) {
    (void)times;
    return Status::Unavailable("a disc image has no speed to set");
  }
};

// SetSpeed's "as fast as the drive can".
inline constexpr int kMaxDriveSpeed = 0;

// The open drive: owns the backend's handle and releases it when destroyed
// or closed. Move-only; a default-constructed CdDrive has no drive open, and
// every read of it fails.
class CdDrive {
 public:
  CdDrive() = default;
  CdDrive(DriveEntry entry, std::unique_ptr<CdDevice> device);
  CdDrive(CdDrive&&) noexcept = default;
  CdDrive& operator=(CdDrive&&) noexcept = default;
  CdDrive(const CdDrive&) = delete;
  CdDrive& operator=(const CdDrive&) = delete;
  ~CdDrive() = default;

  bool IsOpen() const { return m_device != nullptr; }
  // The drive's entry in the drive table; empty when none is open.
  const DriveEntry& Entry() const { return m_entry; }
  // The table of contents, checked with CheckToc. Reads the disc each time.
  StatusOr<Toc> ReadToc() const;
  // CdDevice::ReadFrames; a count of 0 reads nothing and gives 0.
  StatusOr<uint32_t> ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) const;
  // CdDevice::Identity; kNotFound when no drive is open.
  StatusOr<DriveIdentity> Identity() const;
  // CdDevice::ReadSubchannelQ.
  StatusOr<SubchannelQ> ReadSubchannelQ(uint32_t lba) const;
  // CdDevice::Duplicate as a drive of the same entry; not open where the
  // device gives none.
  CdDrive Duplicate() const;
  // CdDevice::ReadCatalog and ReadIsrc; empty when no drive is open.
  std::string ReadCatalog() const { return m_device ? m_device->ReadCatalog() : std::string(); }
  std::string ReadIsrc(int number) const { return m_device ? m_device->ReadIsrc(number) : std::string(); }
  // CdDevice::ReadCdText; empty when no drive is open.
  CdText ReadCdText() const { return m_device ? m_device->ReadCdText() : CdText(); }
  // CdDevice::BufferSizeKiB and ClockMicros; kNotFound and the steady clock
  // when no drive is open.
  StatusOr<uint32_t> BufferSizeKiB() const;
  uint64_t ClockMicros() const;
  // CdDevice::Eject, LockTray, MediaChanged and SetSpeed; kNotFound when no
  // drive is open.
  Status Eject() const;
  Status LockTray(bool locked) const;
  StatusOr<bool> MediaChanged() const;
  Status SetSpeed(int times) const;
  // Releases the handle; the drive is then not open. Harmless when none is.
  void Close();

 private:
  DriveEntry m_entry;
  std::unique_ptr<CdDevice> m_device;
};

// The drives a backend answers for, and the way to open them. Open and
// Drives may be called from any thread; each CdDrive from one at a time.
class CdSystem {
 public:
  CdSystem() = default;
  CdSystem(const CdSystem&) = delete;
  CdSystem& operator=(const CdSystem&) = delete;
  virtual ~CdSystem() = default;

  // Position i has the letter 'd' + i. Its Problems() name the images left
  // out, for the front end that made the system to show.
  virtual const DriveTable& Drives() const = 0;
  // Opens the drive at position `index`: kNotFound for no such drive, or why
  // it cannot be opened.
  virtual StatusOr<CdDrive> Open(size_t index) = 0;
};

// The system every part of the program uses, shared with its caller: it
// stays alive as long as the caller keeps it, even after a SetCdSystem.
// Any thread.
std::shared_ptr<CdSystem> CurrentCdSystem();
// Puts `system` in place of the current one (null: the libcdio backend over
// DriveTable::FromSystem() again, made on next use). For tests; drives
// opened before keep working, and systems handed out before stay alive
// while they are held.
void SetCdSystem(std::shared_ptr<CdSystem> system);

// Holds the tray of `drive` locked for its lifetime (CdDrive::LockTray) and
// unlocks it on every path out; a drive that cannot lock (an image) is
// simply not locked.
class TrayLock {
 public:
  explicit TrayLock(const CdDrive& drive) : m_drive(drive), m_locked(drive.LockTray(true).ok()) {}
  ~TrayLock() {
    if (m_locked) (void)m_drive.LockTray(false);
  }
  TrayLock(const TrayLock&) = delete;
  TrayLock& operator=(const TrayLock&) = delete;

 private:
  const CdDrive& m_drive;
  const bool m_locked;
};
// The libcdio backend over `table`.
std::shared_ptr<CdSystem> MakeCdioSystem(DriveTable table);

}  // namespace sonavel
