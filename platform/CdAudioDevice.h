// SPDX-License-Identifier: GPL-3.0-or-later
// The CD-audio device: the track layout of the disc in a drive as a media
// control device reports it, in absolute minute-second-frame positions
// (logical block + 150, so an ordinary disc's first track starts at 0:02:00).
//
// The lookup reads the disc through this device; the rip reads it through the
// CD extraction library (CdExtract.h). Both name drives by the same letters
// (DriveTable.h): the element name "d" is the drive at letter 'd'.
#pragma once

#include <cstdint>
#include <memory>

namespace sonavel {

constexpr uint32_t kCdaTimeFormatMsf = 2;  // MCI_FORMAT_MSF
constexpr uint32_t kCdaTrackAudio = 1088;  // MCI_CDA_TRACK_AUDIO
constexpr uint32_t kCdaTrackOther = 1089;  // MCI_CDA_TRACK_OTHER

// A packed position or length: minutes in bits 0-7, seconds in bits 8-15,
// frames in bits 16-23.
constexpr uint32_t PackMsf(uint32_t minutes, uint32_t seconds, uint32_t frames) {
  return (minutes & 0xFF) | ((seconds & 0xFF) << 8) | ((frames & 0xFF) << 16);
}
constexpr uint32_t MsfMinutes(uint32_t packed) { return packed & 0xFF; }
constexpr uint32_t MsfSeconds(uint32_t packed) { return (packed >> 8) & 0xFF; }
constexpr uint32_t MsfFrames(uint32_t packed) { return (packed >> 16) & 0xFF; }

// One session with the device: Open, the status requests, Close. Every
// request returns false when the device cannot answer it (no disc, drive not
// ready, a track number out of range, or the device is not open); out-values
// are written only on success. Tracks are numbered 1 to N whatever number
// the disc gives its first track. One thread uses a session at a time.
class CdAudioDevice {
 public:
  CdAudioDevice() = default;
  CdAudioDevice(const CdAudioDevice&) = delete;
  CdAudioDevice& operator=(const CdAudioDevice&) = delete;
  virtual ~CdAudioDevice() = default;

  // element: a drive letter as a one-character text ("d"); null or empty
  // opens the first drive. False when no such drive or it cannot be opened.
  virtual bool Open(const char* element) = 0;
  // Only kCdaTimeFormatMsf is known; other formats are refused.
  virtual bool SetTimeFormat(uint32_t format) = 0;
  virtual bool GetNumberOfTracks(uint32_t& count) = 0;
  // kCdaTrackAudio or kCdaTrackOther.
  virtual bool GetTrackType(uint32_t track, uint32_t& type) = 0;
  // Packed absolute start of the track.
  virtual bool GetTrackPosition(uint32_t track, uint32_t& packed) = 0;
  // Packed length of the track. The last track's length is reported one
  // frame short, as CD-audio devices do; callers add that frame back.
  virtual bool GetTrackLength(uint32_t track, uint32_t& packed) = 0;
  // Ends the session; harmless when nothing is open.
  virtual void Close() = 0;
};

// The libcdio device over the drive table of CdLibrary(). The session closes
// itself when destroyed.
std::unique_ptr<CdAudioDevice> MakeCdAudioDevice();

}  // namespace sonavel
