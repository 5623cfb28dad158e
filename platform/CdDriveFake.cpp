// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CdDriveFake.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <random>
#include <utility>

#include "platform/ThreadSafety.h"

namespace sonavel {

namespace {

// What a drive keeps between reads of its disc: the generator the faults
// draw from, its cache, how often each sector has read wrong, and where its
// head is.
struct Medium {
  // The generator starts from the disc's seed, so a run that reads the same sectors in the same
  // order draws the same faults every time.
  explicit Medium(uint64_t seed) : random(seed) {}
  std::mt19937_64 random;
  std::map<uint32_t, std::vector<uint8_t>> cache;  // by sector
  // Holds the same sectors as cache, in the order they entered. ReadSectors evicts from its front,
  // so both stay at most cacheSectors long.
  std::deque<uint32_t> cacheOrder;                 // its sectors, oldest first
  // Per sector, how many kWrongSometimes reads have come out wrong so far; the first wrong read
  // makes it 1.
  std::map<uint32_t, uint32_t> wrongReads;
  // Starting at -1 makes the first sector taken off a fresh medium cost a seek, measured from
  // sector 0.
  int64_t head = -1;  // the sector after the last one taken off the disc; -1: none yet
};

// The time of a read on the drive's clock, and whether it moved the head.
struct Spent {
  // Summed over all sectors of one read; ReadFrames then adds it to the shared clock and seek
  // count.
  double micros = 0;
  uint64_t seeks = 0;
};

// Charges the taking of `sector` off the disc: a seek when the head is
// elsewhere, then the sector.
void TakeOff(const FakeTiming& timing, Medium& medium, uint32_t sector, Spent& spent) {
  // Only a sector that continues from the last one taken off escapes the seek. Any other sector
  // pays one, including the first read on a fresh medium.
  if (medium.head != int64_t(sector)) {
    const double distance = medium.head < 0 ? double(sector) : std::fabs(double(sector) - double(medium.head));
    // The distance is capped at 360000 frames, so no seek costs more than settle plus stroke.
    // Example: settle 1000, stroke 3000, head 0, sector 90000 gives 0.25, whose root is 0.5, so
    // the seek costs 2500 micros.
    spent.micros += timing.settleMicros + timing.strokeMicros * std::sqrt(std::min(distance / 360000.0, 1.0));
    ++spent.seeks;
  }
  spent.micros += timing.sectorMicros;
  medium.head = int64_t(sector) + 1;
}

// A draw that comes true with `chance`.
bool Happens(Medium& medium, double chance) {
  // Each call uses one draw whatever the chance, so the order of calls fixes later outcomes. A
  // chance of 0 never comes true and a chance of 1 always does.
  return std::uniform_real_distribution<double>(0.0, 1.0)(medium.random) < chance;
}

}  // namespace

// Shared by the system and its open drives, which may outlive it.
struct FakeCdSystem::State {
  Mutex mutex;
  std::vector<FakeDisc> discs GUARDED_BY(mutex);
  // Eject rebuilds it with seed 1 and ChangeDisc with the new disc's seed; either way the cache,
  // wrong-read counts and head start over.
  std::vector<Medium> media GUARDED_BY(mutex);  // one per drive, made again with each disc
  uint64_t sectorsAsked GUARDED_BY(mutex) = 0;
  uint64_t subchannelReads GUARDED_BY(mutex) = 0;
  std::vector<FakeRead> reads GUARDED_BY(mutex);
  int opens GUARDED_BY(mutex) = 0;
  int closes GUARDED_BY(mutex) = 0;
  // Kept as a double so fractional seek times add up; readers see it truncated to whole
  // microseconds.
  double micros GUARDED_BY(mutex) = 0;  // the drives' virtual clock
  uint64_t seeks GUARDED_BY(mutex) = 0;
  // By drive: how often its disc changed, and whether its tray is locked.
  std::vector<uint64_t> discChanges GUARDED_BY(mutex);
  std::vector<bool> trayLocked GUARDED_BY(mutex);
  std::vector<std::string> mechanism GUARDED_BY(mutex);
};

// A handle copies the disc when it is opened and answers the table of contents, catalogue, ISRCs
// and CD-Text from that copy. Reads, Q sub-channel and buffer size go to the drive's current disc
// in the shared state. m_seenChanges starts at the drive's current change count, so MediaChanged
// stays false until the next change.
class FakeCdSystem::Device final : public CdDevice {
 public:
  // REQUIRES: the state's mutex is held (by FakeCdSystem::Open).
  Device(std::shared_ptr<State> state, size_t drive, FakeDisc disc, DriveIdentity identity)
      : m_state(std::move(state)), m_drive(drive), m_seenChanges(m_state->discChanges[drive]),
        m_disc(std::move(disc)), m_identity(std::move(identity)) {}
  // The shared_ptr keeps State alive after the FakeCdSystem is gone, so a late close is still
  // counted.
  ~Device() override {
    MutexLock lock(m_state->mutex);
    ++m_state->closes;
  }

  StatusOr<DriveIdentity> Identity() override { return m_identity; }
  StatusOr<uint32_t> BufferSizeKiB() override {
    MutexLock lock(m_state->mutex);
    const FakeDisc& disc = m_state->discs[m_drive];
    // An unset bufferKiB gives an error rather than 0.
    if (!disc.bufferKiB) return Status::IoError("the drive refused MODE SENSE");
    return *disc.bufferKiB;
  }
  uint64_t ClockMicros() const override {
    MutexLock lock(m_state->mutex);
    return uint64_t(m_state->micros);
  }
  std::string ReadCatalog() override { return m_disc.catalog; }
  CdText ReadCdText() override { return m_disc.cdText; }
  std::string ReadIsrc(int number) override {
    // A number below firstTrack would wrap k, which is why the test checks number >= firstTrack
    // first. Example: firstTrack 1 and number 3 give index 2; an index past isrcs gives an empty
    // string.
    const size_t k = size_t(number - m_disc.firstTrack);
    return number >= m_disc.firstTrack && k < m_disc.isrcs.size() ? m_disc.isrcs[k] : std::string();
  }

  Status Eject() override {
    MutexLock lock(m_state->mutex);
    // A locked tray leaves the disc and medium as they are, but the attempt is still logged.
    if (m_state->trayLocked[m_drive]) {
      Record("eject refused");
      return Status::IoError("the tray is locked");
    }
    Record("eject");
    FakeDisc none;
    none.present = false;
    // This handle's own copy keeps the old disc, so its ReadToc still answers, while its reads now
    // fail because no disc is present.
    m_state->discs[m_drive] = std::move(none);
    m_state->media[m_drive] = Medium(1);
    // Bumping the count makes the next MediaChanged of every handle on this drive report true,
    // this handle included.
    ++m_state->discChanges[m_drive];
    return Status::Ok();
  }
  Status LockTray(bool locked) override {
    MutexLock lock(m_state->mutex);
    m_state->trayLocked[m_drive] = locked;
    Record(locked ? "lock" : "unlock");
    return Status::Ok();
  }
  StatusOr<bool> MediaChanged() override {
    MutexLock lock(m_state->mutex);
    // Two changes between calls still give a single true, and the call after that gives false.
    const bool changed = m_state->discChanges[m_drive] != m_seenChanges;
    m_seenChanges = m_state->discChanges[m_drive];
    return changed;
  }
  Status SetSpeed(int times) override {
    MutexLock lock(m_state->mutex);
    // Only logged; the speed has no effect on the clock.
    Record(times == kMaxDriveSpeed ? "speed max" : "speed " + std::to_string(times));
    return Status::Ok();
  }

  StatusOr<Toc> ReadToc() override {
    if (!m_disc.present) return Status::NotFound("no disc in the drive");
    Toc toc;
    toc.firstTrack = m_disc.firstTrack;
    toc.lastTrack = m_disc.lastTrack;
    // Track numbers count up from firstTrack by position. lastTrack is passed on as scripted, even
    // when it is past the tracks held.
    for (size_t k = 0; k < m_disc.tracks.size(); ++k)
      toc.tracks.push_back({int(m_disc.firstTrack + k), m_disc.tracks[k].start,
                            uint8_t((m_disc.tracks[k].data ? kControlData : 0) | m_disc.tracks[k].flags)});
    toc.leadOut = m_disc.leadout;
    return toc;
  }

  StatusOr<SubchannelQ> ReadSubchannelQ(uint32_t lba) override {
    MutexLock lock(m_state->mutex);
    const FakeDisc& disc = m_state->discs[m_drive];
    // Counted before any check, so failed reads count too.
    ++m_state->subchannelReads;
    if (!disc.present || !disc.subchannel) return Status::IoError("scripted sub-channel failure");
    if (lba >= disc.leadout || disc.tracks.empty()) return Status::IoError("past the end of the disc");
    SubchannelQ q;
    // A catalogue frame carries ADR 2 and leaves track, index and control at their defaults.
    if (std::find(disc.catalogQ.begin(), disc.catalogQ.end(), lba) != disc.catalogQ.end()) {
      q.adr = 2;
      return q;
    }
    q.adr = 1;
    // Walking back from the end stops at the last track starting at or before lba. Example with
    // firstTrack 1 and starts 150, 5000, 9000: lba 6000 gives k = 2, so track 2, index 1. If the
    // third track has 1500 pregap frames, lba 8000 gives 9500 >= 9000, which moves it to track 3,
    // index 0.
    size_t k = disc.tracks.size();
    while (k > 0 && disc.tracks[k - 1].start > lba) --k;
    // lba lies in track k - 1 (index 1), or before the first track (k = 0).
    size_t in = k == 0 ? 0 : k - 1;
    q.index = k == 0 ? 0 : 1;
    // Only the following track's pregap is tested. Before the first track, k is 0 and the result
    // is the first track with index 0, whether or not its pregap reaches lba.
    if (k < disc.tracks.size() && lba + disc.tracks[k].pregapFrames >= disc.tracks[k].start) {
      in = k;
      q.index = 0;
    }
    q.track = int(disc.firstTrack + in);
    q.control = uint8_t((disc.tracks[in].data ? kControlData : 0) | disc.tracks[in].flags);
    return q;
  }

  StatusOr<uint32_t> ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) override {
    MutexLock lock(m_state->mutex);
    FakeDisc& disc = m_state->discs[m_drive];
    // Counted before the checks, failed reads included.
    m_state->sectorsAsked += count;
    uint32_t delivered = 0;
    Status status;
    auto fail = disc.failingReads.find(lba);
    // Widened to 64 bits so that lba + count cannot wrap past the lead-out test.
    if (!disc.present || uint64_t(lba) + count > disc.leadout) {
      status = Status::IoError("past the end of the disc");
    } else if (fail != disc.failingReads.end() && fail->second > 0) {
      --fail->second;
      status = Status::IoError("scripted read failure");
    } else if (lba >= disc.dataEnd) {
      status = Status::IoError("past the end of the data");
    } else {
      // Example: lba 100, count 10 and dataEnd 105 deliver 5 frames with an OK status, but the log
      // marks the read as not ok.
      delivered = uint32_t(std::min<uint64_t>(count, uint64_t(disc.dataEnd) - lba));
      Spent spent;
      status = ReadSectors(disc, m_state->media[m_drive], lba, delivered, out, spent);
      // The time is charged even when ReadSectors fails.
      m_state->micros += spent.micros;
      m_state->seeks += spent.seeks;
    }
    m_state->reads.push_back({lba, count, status.ok() && delivered == count});
    if (!status.ok()) return status;
    return delivered;
  }

 private:
  // Frames [lba, lba + count) as the drive gives them: from its cache, or
  // off the disc with the disc's faults. A fault that fails the read fails
  // all of it, and nothing of it enters the cache. Their time goes to `spent`.
  static Status ReadSectors(const FakeDisc& disc, Medium& medium, uint32_t lba, uint32_t count, uint8_t* out,
                            Spent& spent) {
    // Bytes to cache wait here until the whole read is known to succeed.
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> taken;
    bool failed = false;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t sector = lba + k;
      uint8_t* frame = out + size_t(k) * kBytesPerFrame;
      auto cached = medium.cache.find(sector);
      // A cache hit charges only cachedSectorMicros, moves no head and draws nothing, so a cached
      // wrong read repeats byte for byte.
      if (cached != medium.cache.end()) {
        std::memcpy(frame, cached->second.data(), kBytesPerFrame);
        spent.micros += disc.timing.cachedSectorMicros;
        continue;
      }
      TakeOff(disc.timing, medium, sector, spent);
      // The clean bytes are written first, and any fault is applied on top of them in place.
      CleanFrame(sector, frame);
      auto fault = disc.sectorFaults.find(sector);
      if (fault != disc.sectorFaults.end()) {
        switch (fault->second.kind) {
          case SectorFault::kWrongSometimes:
            if (Happens(medium, fault->second.chance)) {
              // The count in the first word keeps every wrong read apart
              // from the others and from the disc's bytes.
              const uint32_t nth = ++medium.wrongReads[sector];
              for (int b = 0; b < 4; ++b) frame[b] ^= uint8_t(nth >> (8 * b));
              // Starting at 4 keeps the flip off the count, and a mask of 1 to 255 is never zero,
              // so the byte always changes. These two draws come after the one in Happens.
              const size_t at = 4 + medium.random() % (kBytesPerFrame - 4);
              frame[at] ^= uint8_t(1 + medium.random() % 255);
            }
            break;
          case SectorFault::kWrongAlways:
            // No draw is made, so the same eight bytes read wrong every time and the generator's
            // sequence is left alone.
            for (size_t b = 8; b < 16; ++b) frame[b] ^= 0xA5;
            break;
          case SectorFault::kFailSometimes:
            // The loop goes on after a failure, so later sectors still move the head, take time
            // and draw from the generator.
            if (Happens(medium, fault->second.chance)) failed = true;
            break;
        }
      }
      if (disc.cacheSectors > 0) taken.emplace_back(sector, std::vector<uint8_t>(frame, frame + kBytesPerFrame));
    }
    // out has already been written, but nothing from this read enters the cache.
    if (failed) return Status::IoError("the disc could not be read here");
    for (auto& entry : taken) {
      medium.cacheOrder.push_back(entry.first);
      medium.cache[entry.first] = std::move(entry.second);
      // Example: with cacheSectors 2, a read of sectors 10, 11 and 12 leaves 11 and 12, since the
      // read's own early sectors are evicted first.
      if (medium.cacheOrder.size() > disc.cacheSectors) {
        medium.cache.erase(medium.cacheOrder.front());
        medium.cacheOrder.pop_front();
      }
    }
    return Status();
  }

  // REQUIRES: the state's mutex is held.
  void Record(const std::string& call) REQUIRES(m_state->mutex) {
    // Drive 0 gets kFirstLetter, drive 1 the letter after it, and so on.
    m_state->mechanism.push_back(std::string(1, char(DriveTable::kFirstLetter + m_drive)) + " " + call);
  }

  std::shared_ptr<State> m_state;
  size_t m_drive;
  uint64_t m_seenChanges;  // the disc changes this handle has seen
  FakeDisc m_disc;  // as it was when the drive was opened
  DriveIdentity m_identity;
};

namespace {
void SettleLastTrack(FakeDisc& disc) {
  // A lastTrack of 0 with tracks present means unset: firstTrack 1 with 3 tracks gives 3. A
  // nonzero value is kept, so a scripted bad table survives.
  if (disc.lastTrack == 0 && !disc.tracks.empty()) disc.lastTrack = uint8_t(disc.firstTrack + disc.tracks.size() - 1);
}
}  // namespace

FakeCdSystem::FakeCdSystem() : m_state(std::make_shared<State>()) {}

void FakeCdSystem::CleanFrame(uint32_t lba, uint8_t* out) {
  // Each 16-bit sample is stored little-endian, left then right, four bytes per pair. Example: lba
  // 0x8001 gives left 1, since LeftSample keeps 15 bits.
  for (uint32_t i = 0; i < kSamplesPerFrame; ++i) {
    const auto left = uint16_t(LeftSample(lba));
    const auto right = uint16_t(i);
    uint8_t* pair = out + size_t(i) * kBytesPerSamplePair;
    pair[0] = uint8_t(left);
    pair[1] = uint8_t(left >> 8);
    pair[2] = uint8_t(right);
    pair[3] = uint8_t(right >> 8);
  }
}

void FakeCdSystem::AddDrive(const std::string& product, FakeDisc disc, const std::string& vendor) {
  MutexLock lock(m_state->mutex);
  SettleLastTrack(disc);
  DriveEntry entry;
  entry.vendor = vendor;
  entry.product = product;
  entry.source = "fake:" + product;
  // The per-drive vectors grow only when the table takes the entry. This keeps media, discs,
  // discChanges and trayLocked aligned by index with the table; a refused entry drops its disc.
  if (m_table.Add(entry)) {
    m_state->media.emplace_back(disc.seed);
    m_state->discs.push_back(std::move(disc));
    m_state->discChanges.push_back(0);
    m_state->trayLocked.push_back(false);
  }
}

void FakeCdSystem::ChangeDisc(size_t drive, FakeDisc disc) {
  MutexLock lock(m_state->mutex);
  SettleLastTrack(disc);
  // An index with no drive is ignored.
  if (drive < m_state->discs.size()) {
    m_state->media[drive] = Medium(disc.seed);
    m_state->discs[drive] = std::move(disc);
    ++m_state->discChanges[drive];
  }
}

std::vector<std::string> FakeCdSystem::MechanismCalls() const {
  MutexLock lock(m_state->mutex);
  return m_state->mechanism;
}


std::vector<FakeRead> FakeCdSystem::Reads() const {
  MutexLock lock(m_state->mutex);
  return m_state->reads;
}

uint64_t FakeCdSystem::SectorsAsked() const {
  MutexLock lock(m_state->mutex);
  return m_state->sectorsAsked;
}

uint64_t FakeCdSystem::DriveMicros() const {
  MutexLock lock(m_state->mutex);
  return uint64_t(m_state->micros);
}

uint64_t FakeCdSystem::Seeks() const {
  MutexLock lock(m_state->mutex);
  return m_state->seeks;
}

uint64_t FakeCdSystem::SubchannelReads() const {
  MutexLock lock(m_state->mutex);
  return m_state->subchannelReads;
}

int FakeCdSystem::LiveDrives() const {
  MutexLock lock(m_state->mutex);
  // Closes are counted when a Device is destroyed, so this is the number of handles still alive.
  return m_state->opens - m_state->closes;
}

int FakeCdSystem::OpenCount() const {
  MutexLock lock(m_state->mutex);
  return m_state->opens;
}

int FakeCdSystem::CloseCount() const {
  MutexLock lock(m_state->mutex);
  return m_state->closes;
}

StatusOr<CdDrive> FakeCdSystem::Open(size_t index) {
  MutexLock lock(m_state->mutex);
  // The message numbers drives from 1, and only opens that succeed are counted.
  if (index >= m_state->discs.size()) return Status::NotFound("no drive " + std::to_string(index + 1));
  ++m_state->opens;
  // The lock is held across construction because the Device reads discChanges. The handle gets its
  // own copy of the current disc.
  return CdDrive(m_table.Entries()[index], std::make_unique<Device>(m_state, index, m_state->discs[index],
                                                                      DriveIdentity{m_table.Entries()[index].vendor,
                                                                                    m_table.Entries()[index].product,
                                                                                    "1.00"}));
}

}  // namespace sonavel
