// SPDX-License-Identifier: GPL-3.0-or-later
// libcdio backend of the CD-audio device, over the extraction library's drive table.
#include "platform/CdAudioDevice.h"

#include <cdio/cdio.h>
#include <cdio/track.h>

#include <cctype>

#include "platform/CdExtract.h"
#include "platform/CdioHandle.h"

namespace sonavel {

namespace {

constexpr uint32_t kMsfOffset = 150;  // absolute frame address of logical block 0

// False when the frame address does not fit a packed position (over 255 minutes).
bool PackFrames(uint32_t frames, uint32_t& packed) {
  if (frames / 4500 > 0xFF) return false;
  packed = PackMsf(frames / 4500, frames / 75 % 60, frames % 75);
  return true;
}

class CdioAudioDevice final : public CdAudioDevice {
 public:
  ~CdioAudioDevice() override { Close(); }

  bool Open(const char* element) override {
    Close();
    const DriveTable& drives = CdLibrary().Drives();
    const DriveEntry* entry = nullptr;
    if (!element || !*element) {
      if (drives.Size() > 0) entry = &drives.Entries()[0];
    } else if (element[1] == 0) {
      entry = drives.ByLetter(char(std::tolower(static_cast<unsigned char>(element[0]))));
    }
    if (!entry) return false;
    m_cdio = OpenCdioSource(entry->source, entry->isImage);
    return m_cdio != nullptr;
  }

  // Positions are always minutes-seconds-frames; the request only checks that.
  bool SetTimeFormat(uint32_t format) override { return m_cdio && format == kCdaTimeFormatMsf; }

  bool GetNumberOfTracks(uint32_t& count) override {
    track_t first, last;
    if (!Layout(first, last)) return false;
    count = uint32_t(last - first + 1);
    return true;
  }

  bool GetTrackType(uint32_t track, uint32_t& type) override {
    track_t t;
    if (!Track(track, t)) return false;
    track_format_t format = cdio_get_track_format(m_cdio.get(), t);
    if (format == TRACK_FORMAT_ERROR) return false;
    type = format == TRACK_FORMAT_AUDIO ? kCdaTrackAudio : kCdaTrackOther;
    return true;
  }

  bool GetTrackPosition(uint32_t track, uint32_t& packed) override {
    track_t t;
    lsn_t start;
    if (!Track(track, t) || (start = cdio_get_track_lsn(m_cdio.get(), t)) == CDIO_INVALID_LSN || start < 0)
      return false;
    return PackFrames(uint32_t(start) + kMsfOffset, packed);
  }

  bool GetTrackLength(uint32_t track, uint32_t& packed) override {
    track_t t, first, last;
    if (!Track(track, t) || !Layout(first, last)) return false;
    track_t next = t == last ? track_t(CDIO_CDROM_LEADOUT_TRACK) : track_t(t + 1);
    lsn_t start = cdio_get_track_lsn(m_cdio.get(), t);
    lsn_t end = cdio_get_track_lsn(m_cdio.get(), next);
    if (start == CDIO_INVALID_LSN || end == CDIO_INVALID_LSN || end <= start) return false;
    uint32_t frames = uint32_t(end - start);
    if (t == last) frames -= 1;  // the device's way: the last track ends one frame early
    return PackFrames(frames, packed);
  }

  void Close() override { m_cdio.reset(); }

 private:
  // First and last track numbers of the disc; false without a readable disc.
  bool Layout(track_t& first, track_t& last) const {
    if (!m_cdio) return false;
    first = cdio_get_first_track_num(m_cdio.get());
    last = cdio_get_last_track_num(m_cdio.get());
    return first != CDIO_INVALID_TRACK && last != CDIO_INVALID_TRACK && first <= last;
  }

  // The disc's own number of track 1..N.
  bool Track(uint32_t track, track_t& t) const {
    track_t first, last;
    if (!Layout(first, last) || track < 1 || track > uint32_t(last - first + 1)) return false;
    t = track_t(first + track - 1);
    return true;
  }

  CdioPtr m_cdio;
};

}  // namespace

std::unique_ptr<CdAudioDevice> MakeCdAudioDevice() { return std::make_unique<CdioAudioDevice>(); }

}  // namespace sonavel
