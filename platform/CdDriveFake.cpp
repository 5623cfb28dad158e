// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CdDriveFake.h"

#include <algorithm>

namespace sonavel {

// Shared by the system and its open drives, which may outlive it.
struct FakeCdSystem::State {
  std::mutex mutex;
  std::vector<FakeDisc> discs;
  std::vector<FakeRead> reads;
  int opens = 0;
  int closes = 0;
};

class FakeCdSystem::Device final : public CdDevice {
 public:
  Device(std::shared_ptr<State> state, size_t drive, FakeDisc disc)
      : m_state(std::move(state)), m_drive(drive), m_disc(std::move(disc)) {}
  ~Device() override {
    std::lock_guard lock(m_state->mutex);
    ++m_state->closes;
  }

  StatusOr<Toc> ReadToc() override {
    if (!m_disc.present) return Status::NotFound("no disc in the drive");
    Toc toc;
    toc.firstTrack = m_disc.firstTrack;
    toc.lastTrack = m_disc.lastTrack;
    for (size_t k = 0; k < m_disc.tracks.size(); ++k)
      toc.tracks.push_back({int(m_disc.firstTrack + k), m_disc.tracks[k].start,
                            uint8_t(m_disc.tracks[k].data ? kControlData : 0)});
    toc.leadOut = m_disc.leadout;
    return toc;
  }

  StatusOr<uint32_t> ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) override {
    std::lock_guard lock(m_state->mutex);
    FakeDisc& disc = m_state->discs[m_drive];
    uint32_t delivered = 0;
    Status status;
    auto fail = disc.failingReads.find(lba);
    if (!disc.present || uint64_t(lba) + count > disc.leadout) {
      status = Status::IoError("past the end of the disc");
    } else if (fail != disc.failingReads.end() && fail->second > 0) {
      --fail->second;
      status = Status::IoError("scripted read failure");
    } else if (lba >= disc.dataEnd) {
      status = Status::IoError("past the end of the data");
    } else {
      delivered = uint32_t(std::min<uint64_t>(count, uint64_t(disc.dataEnd) - lba));
      auto* samples = reinterpret_cast<int16_t*>(out);
      for (uint32_t f = 0; f < delivered; ++f)
        for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
          samples[(f * kSamplesPerFrame + i) * 2] = LeftSample(lba + f);
          samples[(f * kSamplesPerFrame + i) * 2 + 1] = int16_t(i);
        }
    }
    m_state->reads.push_back({lba, count, status.ok() && delivered == count});
    if (!status.ok()) return status;
    return delivered;
  }

 private:
  std::shared_ptr<State> m_state;
  size_t m_drive;
  FakeDisc m_disc;  // as it was when the drive was opened
};

namespace {
void SettleLastTrack(FakeDisc& disc) {
  if (disc.lastTrack == 0 && !disc.tracks.empty()) disc.lastTrack = uint8_t(disc.firstTrack + disc.tracks.size() - 1);
}
}  // namespace

FakeCdSystem::FakeCdSystem() : m_state(std::make_shared<State>()) {}

void FakeCdSystem::AddDrive(const std::string& product, FakeDisc disc, const std::string& vendor) {
  std::lock_guard lock(m_state->mutex);
  SettleLastTrack(disc);
  DriveEntry entry;
  entry.vendor = vendor;
  entry.product = product;
  entry.source = "fake:" + product;
  if (m_table.Add(entry)) m_state->discs.push_back(std::move(disc));
}

void FakeCdSystem::ChangeDisc(size_t drive, FakeDisc disc) {
  std::lock_guard lock(m_state->mutex);
  SettleLastTrack(disc);
  if (drive < m_state->discs.size()) m_state->discs[drive] = std::move(disc);
}

std::vector<FakeRead> FakeCdSystem::Reads() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->reads;
}

int FakeCdSystem::LiveDrives() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->opens - m_state->closes;
}

int FakeCdSystem::OpenCount() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->opens;
}

int FakeCdSystem::CloseCount() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->closes;
}

StatusOr<CdDrive> FakeCdSystem::Open(size_t index) {
  std::lock_guard lock(m_state->mutex);
  if (index >= m_state->discs.size()) return Status::NotFound("no drive " + std::to_string(index + 1));
  ++m_state->opens;
  return CdDrive(m_table.Entries()[index], std::make_unique<Device>(m_state, index, m_state->discs[index]));
}

}  // namespace sonavel
