// SPDX-License-Identifier: GPL-3.0-or-later
// libcdio backend of the CD interface, for real drives and disc images.
#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/mmc_hl_cmds.h>
#include <cdio/mmc_ll_cmds.h>
#include <cdio/read.h>
#include <cdio/track.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/CdDrive.h"
#include "platform/CdioHandle.h"
#include "platform/ImageSheet.h"

namespace sonavel {

namespace {

// libcdio's image drivers report success for bytes their data file does not
// hold and leave the buffer as it was; what they do hold arrives front to
// back. So a read of an image marks the last byte of every frame first: a
// frame whose mark is still there may not have arrived whole, which a read
// of it alone over the other mark settles.
constexpr uint8_t kMarkA = 0x6D;
constexpr uint8_t kMarkB = 0x92;

void Mark(uint8_t* frame, uint8_t mark) { frame[kBytesPerFrame - 1] = mark; }
bool Marked(const uint8_t* frame, uint8_t mark) { return frame[kBytesPerFrame - 1] == mark; }

std::string Frames(uint32_t lba, uint32_t count) {
  return count == 1 ? "frame " + std::to_string(lba)
                    : "frames " + std::to_string(lba) + " to " + std::to_string(lba + count - 1);
}

// Whole frames in the file, or -1 when it cannot be looked at.
int64_t WholeFrames(const std::string& path, bool& partial) {
  struct stat st;
  if (path.empty() || stat(path.c_str(), &st) != 0) return -1;
  partial = st.st_size % kBytesPerFrame != 0;
  return int64_t(st.st_size / kBytesPerFrame);
}

// The sheet of the image at `path` (.cue or .toc) is in UTF-8.
bool SheetIsUtf8(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos) return false;
  std::string suffix = path.substr(dot + 1);
  for (char& c : suffix) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (suffix != "cue" && suffix != "toc") return false;
  StatusOr<ImageSheet> sheet = ReadImageSheet(path);
  return sheet.ok() && sheet->utf8;
}

// A text libcdio allocated, freed; empty for null.
std::string Owned(char* text) {
  std::string out = text ? text : "";
  std::free(text);
  return out;
}

int FromBcd(uint8_t b) { return (b >> 4) * 10 + (b & 0x0F); }

// The Q control bits libcdio reports for track t.
uint8_t TrackControl(CdIo_t* cdio, track_t t) {
  if (cdio_get_track_format(cdio, t) != TRACK_FORMAT_AUDIO) return kControlData;
  uint8_t control = 0;
  if (cdio_get_track_preemphasis(cdio, t) == CDIO_TRACK_FLAG_TRUE) control |= kControlPreEmphasis;
  if (cdio_get_track_copy_permit(cdio, t) == CDIO_TRACK_FLAG_TRUE) control |= kControlCopyPermitted;
  if (cdio_get_track_channels(cdio, t) == 4) control |= kControlFourChannel;
  return control;
}

class CdioDevice final : public CdDevice {
 public:
  CdioDevice(CdioPtr cdio, const DriveEntry& entry)
      : m_cdio(std::move(cdio)),
        m_entry(entry),
        m_cueData(entry.isImage ? CueDataFile(entry.source) : ""),
        m_sheetUtf8(entry.isImage && SheetIsUtf8(entry.source)) {}

  // An image is a file: a second handle reads it without disturbing the first.
  std::unique_ptr<CdDevice> Duplicate() const override {
    if (!m_entry.isImage) return nullptr;
    CdioPtr cdio = OpenCdioSource(m_entry.source, true);
    if (!cdio) return nullptr;
    return std::make_unique<CdioDevice>(std::move(cdio), m_entry);
  }

  StatusOr<DriveIdentity> Identity() override {
    if (m_entry.isImage) return CdDevice::Identity();
    cdio_hwinfo_t hw{};
    if (!cdio_get_hwinfo(m_cdio.get(), &hw)) return Status::IoError(m_entry.source + ": the drive does not say what it is");
    auto trimmed = [](const char* text) {
      std::string s(text);
      const size_t first = s.find_first_not_of(' ');
      if (first == std::string::npos) return std::string();
      return s.substr(first, s.find_last_not_of(' ') - first + 1);
    };
    return DriveIdentity{trimmed(hw.psz_vendor), trimmed(hw.psz_model), trimmed(hw.psz_revision)};
  }
  // MODE SENSE(10) of the CD/DVD capabilities page (2Ah): an 8-byte header,
  // the block descriptors it counts, then the page, whose bytes 12 and 13
  // give the buffer size in KiB, most significant first.
  StatusOr<uint32_t> BufferSizeKiB() override {
    if (m_entry.isImage) return CdDevice::BufferSizeKiB();
    QuietCdioLog quiet;
    uint8_t buffer[256] = {};
    if (Status sensed = CdioStatus(mmc_mode_sense_10(m_cdio.get(), buffer, sizeof buffer, CDIO_MMC_CAPABILITIES_PAGE),
                                   m_entry.source + ": the capabilities page");
        !sensed.ok())
      return sensed;
    const size_t dataEnd = std::min<size_t>(sizeof buffer, size_t((buffer[0] << 8) | buffer[1]) + 2);
    const size_t page = 8 + size_t((buffer[6] << 8) | buffer[7]);
    if (page + 14 > dataEnd || (buffer[page] & 0x3F) != CDIO_MMC_CAPABILITIES_PAGE || buffer[page + 1] < 12)
      return Status::IoError(m_entry.source + ": the drive's capabilities page gives no buffer size");
    return uint32_t((buffer[page + 12] << 8) | buffer[page + 13]);
  }
  // The kernel lets only a drive's one opener eject it. libcdio's eject
  // closes the handle's descriptor and opens the drive for writing, and
  // frees the handle when it succeeds; either way a new handle takes its
  // place, which reads the drive as it is now.
  Status Eject() override {
    if (m_entry.isImage) return CdDevice::Eject();
    QuietCdioLog quiet;
    CdIo_t* raw = m_cdio.release();
    const driver_return_code_t rc = raw ? cdio_eject_media(&raw) : DRIVER_OP_UNINIT;
    if (raw) cdio_destroy(raw);
    m_cdio = OpenCdioSource(m_entry.source, false);
    return CdioStatus(rc, m_entry.source + ": cannot eject the disc");
  }
  Status LockTray(bool locked) override {
    if (m_entry.isImage) return CdDevice::LockTray(locked);
    if (!m_cdio) return Status::IoError(m_entry.source + ": the drive is not open");
    QuietCdioLog quiet;
    return CdioStatus(mmc_prevent_allow_medium_removal(m_cdio.get(), false, locked, 0),
                      m_entry.source + (locked ? ": cannot lock the tray" : ": cannot unlock the tray"));
  }
  StatusOr<bool> MediaChanged() override {
    if (m_entry.isImage) return CdDevice::MediaChanged();
    if (!m_cdio) return Status::IoError(m_entry.source + ": the drive is not open");
    QuietCdioLog quiet;
    const int changed = cdio_get_media_changed(m_cdio.get());
    if (changed < 0) return CdioStatus(driver_return_code_t(changed), m_entry.source + ": cannot tell whether the disc changed");
    return changed == 1;
  }
  Status SetSpeed(int times) override {
    if (m_entry.isImage) return CdDevice::SetSpeed(times);
    if (!m_cdio) return Status::IoError(m_entry.source + ": the drive is not open");
    QuietCdioLog quiet;
    return CdioStatus(cdio_set_speed(m_cdio.get(), times),
                      m_entry.source + ": the drive refuses the speed " +
                          (times == kMaxDriveSpeed ? std::string("max") : std::to_string(times) + "x"));
  }

  std::string ReadCatalog() override { return Owned(cdio_get_mcn(m_cdio.get())); }
  std::string ReadIsrc(int number) override { return Owned(cdio_get_track_isrc(m_cdio.get(), track_t(number))); }

  // libcdio reads a drive's CD-TEXT with the table of contents from the
  // lead-in, and an image's from its sheet.
  CdText ReadCdText() override {
    QuietCdioLog quiet;
    CdText out;
    cdtext_t* text = cdio_get_cdtext(m_cdio.get());  // owned by the handle
    if (!text) return out;
    // libcdio reads a sheet as Latin-1; a UTF-8 sheet's texts get their bytes back.
    auto field = [this, text](cdtext_field_t f, int number) {
      const char* s = cdtext_get_const(text, f, track_t(number));
      if (!s) return std::string();
      return m_sheetUtf8 ? Utf8FromLatin1Reading(s) : std::string(s);
    };
    out.album = field(CDTEXT_FIELD_TITLE, 0);
    out.artist = field(CDTEXT_FIELD_PERFORMER, 0);
    const track_t first = cdio_get_first_track_num(m_cdio.get());
    const track_t last = cdio_get_last_track_num(m_cdio.get());
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK) return out;
    for (int t = first; t <= last; ++t) {
      if (std::string s = field(CDTEXT_FIELD_TITLE, t); !s.empty()) out.titles[t] = std::move(s);
      if (std::string s = field(CDTEXT_FIELD_PERFORMER, t); !s.empty()) out.performers[t] = std::move(s);
    }
    return out;
  }

  StatusOr<Toc> ReadToc() override {
    QuietCdioLog quiet;  // libcdio would print why a drive without a disc has no table
    CdIo_t* cdio = m_cdio.get();
    const track_t first = cdio_get_first_track_num(cdio);
    const track_t last = cdio_get_last_track_num(cdio);
    if (first == CDIO_INVALID_TRACK || last == CDIO_INVALID_TRACK || first > last)
      return Status::NotFound("no disc, or its table of contents cannot be read");
    Toc toc;
    toc.firstTrack = first;
    toc.lastTrack = last;
    for (int t = first; t <= last; ++t) {
      const lsn_t lsn = cdio_get_track_lsn(cdio, track_t(t));
      if (lsn == CDIO_INVALID_LSN || lsn < 0) return Status::IoError("track " + std::to_string(t) + " has no start");
      TocTrack track;
      track.number = t;
      track.start = uint32_t(lsn);
      track.control = TrackControl(cdio, track_t(t));
      const lsn_t pregap = cdio_get_track_pregap_lsn(cdio, track_t(t));
      if (pregap != CDIO_INVALID_LSN && pregap >= 0 && pregap < lsn) track.pregap = uint32_t(pregap);
      toc.tracks.push_back(track);
    }
    const lsn_t leadOut = cdio_get_track_lsn(cdio, CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN || leadOut < 0) return Status::IoError("the disc has no lead-out");
    toc.leadOut = uint32_t(leadOut);
    // A .cue's lead-out is its data file's whole frames; a frame cut short
    // at the end still belongs to the disc, and reads of it fail.
    bool partial = false;
    if (!m_cueData.empty() && WholeFrames(m_cueData, partial) == int64_t(leadOut) && partial) ++toc.leadOut;
    return toc;
  }

  // A drive answers READ CD with the frame's audio and its formatted Q
  // sub-channel, 16 bytes after the 2352: control and ADR, then track and
  // index in BCD.
  StatusOr<SubchannelQ> ReadSubchannelQ(uint32_t lba) override {
    if (m_entry.isImage) return CdDevice::ReadSubchannelQ(lba);
    uint8_t buffer[kBytesPerFrame + 16];
    if (Status read = CdioStatus(mmc_read_cd(m_cdio.get(), buffer, lsn_t(lba), 1 /* CD-DA */, false, false, 0,
                                             true, false, 0, 2 /* formatted Q */, sizeof buffer, 1),
                                 "the Q sub-channel of " + Frames(lba, 1));
        !read.ok())
      return read;
    const uint8_t* q = buffer + kBytesPerFrame;
    SubchannelQ out;
    out.control = uint8_t(q[0] >> 4);
    out.adr = uint8_t(q[0] & 0x0F);
    out.track = FromBcd(q[1]);
    out.index = FromBcd(q[2]);
    return out;
  }

  StatusOr<uint32_t> ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) override {
    // Images would pad a read past the lead-out; a drive refuses it, and so do we.
    const lsn_t leadOut = cdio_get_track_lsn(m_cdio.get(), CDIO_CDROM_LEADOUT_TRACK);
    if (leadOut == CDIO_INVALID_LSN || uint64_t(lba) >= uint64_t(leadOut))
      return Status::IoError(Frames(lba, count) + ": past the end of the disc");
    uint32_t n = uint32_t(std::min<uint64_t>(count, uint64_t(leadOut) - lba));
    if (!m_cueData.empty()) {
      // The data file may have been cut short since the disc was read.
      bool partial = false;
      const int64_t whole = WholeFrames(m_cueData, partial);
      if (whole < 0) return Status::IoError(m_cueData + ": cannot be read");
      if (int64_t(lba) >= whole) return Status::IoError(Frames(lba, count) + ": past the end of the image's data");
      n = uint32_t(std::min<int64_t>(n, whole - lba));
    }
    if (!m_entry.isImage) {
      if (Status read = CdioStatus(cdio_read_audio_sectors(m_cdio.get(), out, lsn_t(lba), n), Frames(lba, n));
          !read.ok())
        return read;
      return n;
    }
    for (uint32_t f = 0; f < n; ++f) Mark(out + size_t(f) * kBytesPerFrame, kMarkA);
    if (Status read = CdioStatus(cdio_read_audio_sectors(m_cdio.get(), out, lsn_t(lba), n), Frames(lba, n));
        !read.ok())
      return read;
    // The first frame that kept its mark ends the data, unless a read of it
    // alone shows it is audio that happens to end like the mark.
    for (uint32_t f = 0; f < n; ++f) {
      uint8_t* frame = out + size_t(f) * kBytesPerFrame;
      if (!Marked(frame, kMarkA)) continue;
      uint8_t again[kBytesPerFrame];
      Mark(again, kMarkB);
      if (!CdioOk(cdio_read_audio_sectors(m_cdio.get(), again, lsn_t(lba + f), 1)) || Marked(again, kMarkB)) {
        if (f == 0) return Status::IoError(Frames(lba, count) + ": not in the image's data");
        return f;
      }
      std::memcpy(frame, again, kBytesPerFrame);
    }
    return n;
  }

 private:
  CdioPtr m_cdio;
  DriveEntry m_entry;
  std::string m_cueData;  // a .cue image's data file; empty for others
  bool m_sheetUtf8 = false;  // the image's sheet is UTF-8, which libcdio read as Latin-1
};

class CdioSystem final : public CdSystem {
 public:
  explicit CdioSystem(DriveTable table) : m_table(std::move(table)) {}

  const DriveTable& Drives() const override { return m_table; }

  StatusOr<CdDrive> Open(size_t index) override {
    if (index >= m_table.Size()) return Status::NotFound("no drive " + std::to_string(index + 1));
    const DriveEntry& entry = m_table.Entries()[index];
    CdioPtr cdio = OpenCdioSource(entry.source, entry.isImage);
    if (!cdio) return Status::IoError(entry.source + ": cannot be opened");
    return CdDrive(entry, std::make_unique<CdioDevice>(std::move(cdio), entry));
  }

 private:
  const DriveTable m_table;
};

}  // namespace

std::shared_ptr<CdSystem> MakeCdioSystem(DriveTable table) { return std::make_shared<CdioSystem>(std::move(table)); }

}  // namespace sonavel
