// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/CdExtractFake.h"

#include <algorithm>
#include <cstring>

namespace sonavel {

// The disc is kept only when the table accepts the entry, which keeps m_discs aligned with it.
void FakeCdLibrary::AddDrive(const std::string& product, FakeDisc disc) {
  std::lock_guard lock(m_mutex);
  if (disc.lastTrack == 0 && !disc.tracks.empty())
    disc.lastTrack = uint8_t(disc.firstTrack + disc.tracks.size() - 1);
  DriveEntry entry;
  entry.vendor = "Fake";
  entry.product = product;
  entry.source = "fake:" + product;
  if (m_table.Add(entry)) m_discs.push_back(std::move(disc));
}

void FakeCdLibrary::ChangeDisc(size_t drive, FakeDisc disc) {
  std::lock_guard lock(m_mutex);
  if (disc.lastTrack == 0 && !disc.tracks.empty())
    disc.lastTrack = uint8_t(disc.firstTrack + disc.tracks.size() - 1);
  // An index with no drive is ignored. Open handles keep their copy for ReadTOC, while their reads
  // go to the new disc.
  if (drive < m_discs.size()) m_discs[drive] = std::move(disc);
}

std::vector<FakeRead> FakeCdLibrary::Reads() const {
  std::lock_guard lock(m_mutex);
  return m_reads;
}

std::vector<CdHandle> FakeCdLibrary::OpenHandles() const {
  std::lock_guard lock(m_mutex);
  std::vector<CdHandle> out;
  // Comes out in ascending handle order, as the map keeps them.
  for (auto& [h, _] : m_open) out.push_back(h);
  return out;
}

uint32_t FakeCdLibrary::GetCDList(CdDriveList& list) {
  std::lock_guard lock(m_mutex);
  uint32_t n = std::min<uint32_t>({list.capacity, 8u, uint32_t(m_table.Size())});
  for (uint32_t i = 0; i < n; ++i) {
    CdDriveRecord& r = list.drives[i];
    std::memset(&r, 0, sizeof r);
    r.target = uint8_t(i);
    // After the memset, copying at most size - 1 bytes leaves the last byte zero, so names are
    // always terminated.
    std::strncpy(r.vendor, m_table.Entries()[i].vendor.c_str(), sizeof r.vendor - 1);
    std::strncpy(r.product, m_table.Entries()[i].product.c_str(), sizeof r.product - 1);
  }
  list.count = uint8_t(n);
  return n;
}

uint32_t FakeCdLibrary::GetNumAdapters() {
  std::lock_guard lock(m_mutex);
  return uint32_t(m_table.Size());
}

CdHandle FakeCdLibrary::GetCDHandle(const CdOpenRequest& request) {
  std::lock_guard lock(m_mutex);
  // Adapter and lun are not checked. The handle copies the disc as it is now.
  if (request.size != sizeof request || request.target >= m_discs.size()) return 0;
  ++m_opens;
  CdHandle h = m_next++;
  m_open[h] = OpenDrive{request.target, m_discs[request.target]};
  return h;
}

bool FakeCdLibrary::CloseCDHandle(CdHandle handle) {
  std::lock_guard lock(m_mutex);
  // Counted on every call, including calls for 0 or unknown handles.
  ++m_closes;
  return m_open.erase(handle) > 0;
}

uint32_t FakeCdLibrary::ModifyCDParms(CdHandle handle, uint32_t parameter, uint32_t) {
  std::lock_guard lock(m_mutex);
  // The value is ignored, so ReadTOC always gives frame numbers.
  return m_open.count(handle) && parameter == kParmAddressing ? 1 : 0;
}

uint32_t FakeCdLibrary::ReadTOC(CdHandle handle, CdToc& toc) {
  std::lock_guard lock(m_mutex);
  auto it = m_open.find(handle);
  if (it == m_open.end()) return 0;
  const FakeDisc& disc = it->second.disc;
  if (!disc.present) return 0;
  // The length field stays zero.
  std::memset(&toc, 0, sizeof toc);
  toc.firstTrack = disc.firstTrack;
  toc.lastTrack = disc.lastTrack;
  // A scripted bad TOC may name more tracks than it has; fill what fits.
  size_t n = std::min<size_t>(disc.tracks.size(), kTocDescriptors - 1);
  for (size_t k = 0; k < n; ++k) {
    toc.descriptors[k].adrControl = disc.tracks[k].data ? 0x14 : 0x10;
    toc.descriptors[k].trackNumber = uint8_t(disc.firstTrack + k);
    SetTocAddress(toc.descriptors[k], disc.tracks[k].start);
  }
  // The lead-out takes the descriptor after the last track written; with no tracks it is
  // descriptor 0.
  toc.descriptors[n].adrControl = 0x10;
  toc.descriptors[n].trackNumber = 0xAA;
  SetTocAddress(toc.descriptors[n], disc.leadout);
  return kCdOk;
}

uint32_t FakeCdLibrary::ReadCDAudioLBA(CdHandle handle, CdReadBuffer& buffer) {
  std::lock_guard lock(m_mutex);
  buffer.bytesDelivered = 0;
  buffer.audioOffset = 0;
  auto it = m_open.find(handle);
  bool ok = it != m_open.end();
  if (ok) {
    // Reads go to the drive's current disc, not to the copy taken at open.
    FakeDisc& disc = m_discs[it->second.drive];
    // A dataSize below one frame gives 0 frames, which succeeds with nothing delivered.
    uint32_t frames = std::min(buffer.frameCount, buffer.dataSize / kBytesPerFrame);
    auto fail = disc.failingReads.find(buffer.startFrame);
    if (!disc.present || uint64_t(buffer.startFrame) + frames > disc.leadout) {
      ok = false;
    } else if (fail != disc.failingReads.end() && fail->second > 0) {
      // Keyed by the read's start frame; each hit uses up one scripted failure.
      --fail->second;
      ok = false;
    } else {
      auto* samples = reinterpret_cast<int16_t*>(buffer.Data());
      for (uint32_t f = 0; f < frames; ++f)
        for (uint32_t i = 0; i < kBytesPerFrame / 4; ++i) {
          // Example: start frame 10, frame 1, pair 3 writes left 11 and right 3 as native 16-bit
          // values.
          samples[(f * (kBytesPerFrame / 4) + i) * 2] = LeftSample(buffer.startFrame + f);
          samples[(f * (kBytesPerFrame / 4) + i) * 2 + 1] = int16_t(i);
        }
      buffer.bytesDelivered = frames * kBytesPerFrame;
    }
  }
  // Every call is logged, unknown handles included, with the frame count asked for rather than the
  // count delivered.
  m_reads.push_back({buffer.startFrame, buffer.frameCount, ok});
  return ok ? kCdOk : 0;
}

}  // namespace sonavel
