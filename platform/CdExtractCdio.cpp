// SPDX-License-Identifier: GPL-3.0-or-later
// libcdio backend of the CD extraction library, for real drives and images.
#include <cdio/cdio.h>
#include <cdio/read.h>
#include <cdio/track.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/CdExtract.h"
#include "platform/CdioHandle.h"

namespace sonavel {

namespace {

// Copies at most size - 1 bytes and always terminates, so a long name is cut short rather than
// overrunning the record; size must be at least 1.
void CopyText(char* dst, size_t size, const std::string& src) {
  size_t n = std::min(size - 1, src.size());
  std::memcpy(dst, src.data(), n);
  dst[n] = 0;
}

class CdioLibrary final : public CdExtractionLibrary {
 public:
  explicit CdioLibrary(DriveTable table) : m_table(std::move(table)) {}

  uint32_t GetCDList(CdDriveList& list) override {
    // The count is the smallest of the caller's capacity, the eight records and the table's size.
    uint32_t n = std::min<uint32_t>({list.capacity, 8u, uint32_t(m_table.Size())});
    for (uint32_t i = 0; i < n; ++i) {
      CdDriveRecord& r = list.drives[i];
      std::memset(&r, 0, sizeof r);
      r.adapter = 0;
      // The target is the table index, which GetCDHandle uses to find the entry again.
      r.target = uint8_t(i);
      r.lun = 0;
      CopyText(r.vendor, sizeof r.vendor, m_table.Entries()[i].vendor);
      CopyText(r.product, sizeof r.product, m_table.Entries()[i].product);
    }
    list.count = uint8_t(n);
    return n;
  }

  uint32_t GetNumAdapters() override { return uint32_t(m_table.Size()); }

  CdHandle GetCDHandle(const CdOpenRequest& request) override {
    // Only requests addressed as GetCDList reports drives are accepted: the exact size, adapter 0,
    // lun 0 and a target inside the table.
    if (request.size != sizeof(CdOpenRequest) || request.adapter != 0 || request.lun != 0 ||
        request.target >= m_table.Size())
      return 0;
    const DriveEntry& entry = m_table.Entries()[request.target];
    // The source is opened before the lock is taken, so a slow open does not hold up calls on
    // other handles.
    CdioPtr cdio = OpenCdioSource(entry.source, entry.isImage);
    if (!cdio) return 0;
    std::lock_guard lock(m_mutex);
    CdHandle handle = m_nextHandle++;
    // New handles start with frame-number addressing until ModifyCDParms asks for MSF.
    m_open[handle] = std::make_shared<Drive>(Drive{std::move(cdio), false});
    return handle;
  }

  bool CloseCDHandle(CdHandle handle) override {
    std::lock_guard lock(m_mutex);
    // A caller that got the drive from Find keeps it alive until that caller is done.
    return m_open.erase(handle) > 0;
  }

  uint32_t ModifyCDParms(CdHandle handle, uint32_t parameter, uint32_t value) override {
    auto drive = Find(handle);
    if (!drive || parameter != kParmAddressing) return 0;
    drive->msf = value != 0;
    return 1;
  }

  uint32_t ReadTOC(CdHandle handle, CdToc& toc) override {
    auto drive = Find(handle);
    if (!drive) return 0;
    CdIo_t* cdio = drive->cdio.get();
    track_t first = cdio_get_first_track_num(cdio);
    track_t last = cdio_get_last_track_num(cdio);
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first > last) return 0;
    // One descriptor per track and one for the lead-out, never past the record.
    last = track_t(std::min<int>(last, first + kTocDescriptors - 2));
    int n = last - first + 1;

    std::memset(&toc, 0, sizeof toc);
    // Big-endian count of the bytes after the length field; 10 tracks give 2 + 8 * 11 = 90.
    uint16_t length = uint16_t(2 + 8 * (n + 1));
    toc.length[0] = uint8_t(length >> 8);
    toc.length[1] = uint8_t(length);
    toc.firstTrack = first;
    toc.lastTrack = last;
    for (int k = 0; k <= n; ++k) {
      bool leadout = k == n;
      track_t t = leadout ? track_t(CDIO_CDROM_LEADOUT_TRACK) : track_t(first + k);
      lsn_t lsn = cdio_get_track_lsn(cdio, t);
      // One unreadable address fails the whole table and leaves it partly written.
      if (lsn == CDIO_INVALID_LSN) return 0;
      CdTocDescriptor& d = toc.descriptors[k];
      bool data = !leadout && cdio_get_track_format(cdio, t) != TRACK_FORMAT_AUDIO;
      // ADR 1 sits in the high nibble, and the 0x04 control bit marks a data track.
      d.adrControl = uint8_t(0x10 | (data ? 0x04 : 0x00));
      d.trackNumber = uint8_t(leadout ? 0xAA : t);
      if (drive->msf) {
        // MSF counts from 150 frames before LBA 0, at 75 frames a second and 4500 a minute, so LBA
        // 0 becomes 0:02:00; address[0] stays 0.
        uint32_t abs = uint32_t(lsn) + 150;
        d.address[1] = uint8_t(abs / 4500);
        d.address[2] = uint8_t(abs / 75 % 60);
        d.address[3] = uint8_t(abs % 75);
      } else {
        SetTocAddress(d, uint32_t(lsn));
      }
    }
    return kCdOk;
  }

  uint32_t ReadCDAudioLBA(CdHandle handle, CdReadBuffer& buffer) override {
    buffer.bytesDelivered = 0;
    buffer.audioOffset = 0;
    auto drive = Find(handle);
    if (!drive) return 0;
    // Reads no more frames than fit in dataSize; if not even one fits, the call succeeds with
    // nothing delivered.
    uint32_t frames = std::min(buffer.frameCount, buffer.dataSize / kBytesPerFrame);
    if (frames == 0) return kCdOk;
    // Images would pad a read past the end; a drive refuses it, and so do we.
    lsn_t leadout = cdio_get_track_lsn(drive->cdio.get(), CDIO_CDROM_LEADOUT_TRACK);
    if (leadout == CDIO_INVALID_LSN || uint64_t(buffer.startFrame) + frames > uint64_t(leadout)) return 0;
    if (!CdioOk(cdio_read_audio_sectors(drive->cdio.get(), buffer.Data(), lsn_t(buffer.startFrame), frames)))
      return 0;
    buffer.bytesDelivered = frames * kBytesPerFrame;
    return kCdOk;
  }

  const DriveTable& Drives() const override { return m_table; }

 private:
  struct Drive {
    CdioPtr cdio;
    bool msf;
  };

  // Returns a shared copy so the caller can work on the drive outside the lock.
  std::shared_ptr<Drive> Find(CdHandle handle) {
    std::lock_guard lock(m_mutex);
    auto it = m_open.find(handle);
    return it == m_open.end() ? nullptr : it->second;
  }

  DriveTable m_table;
  std::mutex m_mutex;  // guards m_open and m_nextHandle
  std::map<CdHandle, std::shared_ptr<Drive>> m_open;
  CdHandle m_nextHandle = 1;
};

}  // namespace

std::shared_ptr<CdExtractionLibrary> MakeCdioLibrary(DriveTable table) {
  return std::make_shared<CdioLibrary>(std::move(table));
}

}  // namespace sonavel
