// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CdDrive.h"

#include <chrono>
#include <mutex>
#include <string>

#include "platform/ThreadSafety.h"

namespace sonavel {

namespace {
// g_mutex guards g_system, which stays null until the first CurrentCdSystem call or again after
// SetCdSystem(nullptr).
Mutex g_mutex;
std::shared_ptr<CdSystem> g_system GUARDED_BY(g_mutex);
}  // namespace

// Three checks in order: the number range, then the entry count, then each entry's number. For
// example, firstTrack 3 and lastTrack 5 need exactly three entries numbered 3, 4 and 5.
Status CheckToc(const Toc& toc) {
  if (toc.firstTrack < 1 || toc.lastTrack > kMaxTrackNumber || toc.firstTrack > toc.lastTrack)
    return Status::IoError("the table of contents numbers its tracks " + std::to_string(toc.firstTrack) + " to " +
                           std::to_string(toc.lastTrack));
  // The first check guarantees firstTrack <= lastTrack, so this difference is never negative.
  if (toc.tracks.size() != size_t(toc.lastTrack - toc.firstTrack + 1))
    return Status::IoError("the table of contents names " + std::to_string(toc.lastTrack - toc.firstTrack + 1) +
                           " tracks but holds " + std::to_string(toc.tracks.size()));
  for (size_t k = 0; k < toc.tracks.size(); ++k)
    if (toc.tracks[k].number != toc.firstTrack + int(k))
      return Status::IoError("the table of contents has track " + std::to_string(toc.tracks[k].number) +
                             " where track " + std::to_string(toc.firstTrack + int(k)) + " belongs");
  return Status::Ok();
}

CdDrive::CdDrive(DriveEntry entry, std::unique_ptr<CdDevice> device)
    : m_entry(std::move(entry)), m_device(std::move(device)) {}

// The device's table goes through CheckToc, so callers can index tracks by number minus firstTrack
// without checking again.
StatusOr<Toc> CdDrive::ReadToc() const {
  if (!m_device) return Status::NotFound("no drive is open");
  StatusOr<Toc> toc = m_device->ReadToc();
  if (!toc.ok()) return toc;
  if (Status why = CheckToc(*toc); !why.ok()) return why;
  return toc;
}

StatusOr<uint32_t> CdDrive::ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) const {
  if (!m_device) return Status::NotFound("no drive is open");
  // CdDevice::ReadFrames requires count > 0, so a zero count is answered here without calling the
  // device.
  if (count == 0) return uint32_t(0);
  StatusOr<uint32_t> got = m_device->ReadFrames(lba, count, out);
  // A result above count is turned into an error, so a successful value always lies within the
  // count * kBytesPerFrame bytes of out.
  if (got.ok() && *got > count) return Status::Internal("the drive gave more frames than asked for");
  return got;
}

StatusOr<DriveIdentity> CdDrive::Identity() const {
  if (!m_device) return Status::NotFound("no drive is open");
  return m_device->Identity();
}

StatusOr<SubchannelQ> CdDrive::ReadSubchannelQ(uint32_t lba) const {
  if (!m_device) return Status::NotFound("no drive is open");
  return m_device->ReadSubchannelQ(lba);
}

// The copy keeps this drive's entry; a missing or refusing device gives a default CdDrive, which
// is not open.
CdDrive CdDrive::Duplicate() const {
  if (!m_device) return {};
  std::unique_ptr<CdDevice> device = m_device->Duplicate();
  if (!device) return {};
  return CdDrive(m_entry, std::move(device));
}

namespace {
uint64_t SteadyMicros() {
  return uint64_t(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

uint64_t CdDevice::ClockMicros() const { return SteadyMicros(); }

StatusOr<uint32_t> CdDrive::BufferSizeKiB() const {
  if (!m_device) return Status::NotFound("no drive is open");
  return m_device->BufferSizeKiB();
}

uint64_t CdDrive::ClockMicros() const {
  // With no device open, the shared steady clock is used, so timings taken before and after Close
  // come from the same clock as CdDevice's default.
  return m_device ? m_device->ClockMicros() : SteadyMicros();
}

void CdDrive::Close() {
  m_device.reset();
  // Clearing the entry makes Entry() empty whenever IsOpen() is false.
  m_entry = DriveEntry{};
}

Status CdDrive::Eject() const {
  if (!m_device) return Status::NotFound("no drive is open");
  return m_device->Eject();
}

Status CdDrive::LockTray(bool locked) const {
  if (!m_device) return Status::NotFound("no drive is open");
  return m_device->LockTray(locked);
}

StatusOr<bool> CdDrive::MediaChanged() const {
  if (!m_device) return Status::NotFound("no drive is open");
  return m_device->MediaChanged();
}

Status CdDrive::SetSpeed(int times) const {
  if (!m_device) return Status::NotFound("no drive is open");
  // 0 (kMaxDriveSpeed) passes as "max"; otherwise only 1 to 99 passes, so -1 and 100 are refused
  // before the device is asked.
  if (times != kMaxDriveSpeed && (times < 1 || times > 99))
    return Status::InvalidArgument("a drive speed of " + std::to_string(times) + "x");
  return m_device->SetSpeed(times);
}

std::shared_ptr<CdSystem> CurrentCdSystem() {
  MutexLock lock(g_mutex);
  // Built lazily, so the drive table is read on the first use rather than at startup.
  if (!g_system) g_system = MakeCdioSystem(DriveTable::FromSystem());
  return g_system;
}

void SetCdSystem(std::shared_ptr<CdSystem> system) {
  std::shared_ptr<CdSystem> previous;  // released outside the lock
  MutexLock lock(g_mutex);
  // The lock was declared after previous and is destroyed first, so the old system's last
  // reference drops once g_mutex is free.
  previous = std::move(g_system);
  g_system = std::move(system);
}

}  // namespace sonavel
