// SPDX-License-Identifier: GPL-3.0-or-later
// Disc identification: track positions from the CD-audio device and the
// CDDB disc identifier computed from them. No network.
#include <memory>

#include "cddb/CDDB.h"
#include "platform/CdAudioDevice.h"

namespace sonavel {

namespace {

// Closes the device on every way out of GetTrackPositions.
struct DeviceSession {
  CdAudioDevice& device;
  ~DeviceSession() { device.Close(); }
};

CCDDBTrackPosition FromPacked(uint32_t packed) {
  CCDDBTrackPosition p;
  p.m_nMinute = int32_t(MsfMinutes(packed));
  p.m_nSecond = int32_t(MsfSeconds(packed));
  p.m_nFrame = int32_t(MsfFrames(packed));
  return p;
}

}  // namespace

bool CCDDB::GetTrackPositions(CCDDBTrackPositions& positions, const char* drive) {
  std::unique_ptr<CdAudioDevice> device = MakeCdAudioDevice();
  return GetTrackPositions(*device, positions, drive);
}

bool CCDDB::GetTrackPositions(CdAudioDevice& device, CCDDBTrackPositions& positions, const char* drive) {
  positions.clear();
  if (!device.Open(drive)) return false;
  DeviceSession session{device};

  uint32_t count = 0;
  if (!device.SetTimeFormat(kCdaTimeFormatMsf) || !device.GetNumberOfTracks(count) || count < 1) return false;

  // Only decides whether the disc is usable; data tracks keep their positions.
  bool audio = false;
  for (uint32_t t = 1; t <= count && !audio; ++t) {
    uint32_t type = 0;
    if (!device.GetTrackType(t, type)) return false;
    audio = type == kCdaTrackAudio;
  }
  if (!audio) return false;

  CCDDBTrackPositions filled(count + 1);
  for (uint32_t t = 1; t <= count; ++t) {
    uint32_t packed = 0;
    if (!device.GetTrackPosition(t, packed)) return false;
    filled[t - 1] = FromPacked(packed);
  }

  // The device reports the last track one frame short; the lead-out is its
  // start plus its length plus that frame.
  uint32_t length = 0;
  if (!device.GetTrackLength(count, length)) return false;
  const CCDDBTrackPosition& s = filled[count - 1];
  uint32_t leadOut = ((uint32_t(s.m_nMinute) + MsfMinutes(length)) * 60 + uint32_t(s.m_nSecond) + MsfSeconds(length)) * 75 +
                     uint32_t(s.m_nFrame) + MsfFrames(length) + 1;
  filled[count].m_nMinute = int32_t(leadOut / 4500);
  filled[count].m_nSecond = int32_t(leadOut / 75 % 60);
  filled[count].m_nFrame = int32_t(leadOut % 75);

  positions = std::move(filled);
  return true;
}

bool CCDDB::ComputeDiscId(uint32_t& discId, const char* drive) {
  std::unique_ptr<CdAudioDevice> device = MakeCdAudioDevice();
  return ComputeDiscId(*device, discId, drive);
}

bool CCDDB::ComputeDiscId(CdAudioDevice& device, uint32_t& discId, const char* drive) {
  CCDDBTrackPositions positions;
  if (!GetTrackPositions(device, positions, drive)) return false;
  discId = ComputeDiscIdFromPositions(positions);
  return true;
}

uint32_t CCDDB::ComputeDiscIdFromPositions(const CCDDBTrackPositions& positions) {
  if (positions.empty()) return 0;
  const uint32_t tracks = uint32_t(positions.size() - 1);
  uint32_t digitSum = 0;
  for (uint32_t i = 0; i < tracks; ++i) {
    for (int32_t s = positions[i].WholeSeconds(); s > 0; s /= 10) digitSum += uint32_t(s % 10);
  }
  uint32_t playing = uint32_t(positions[tracks].WholeSeconds() - positions[0].WholeSeconds());
  return ((digitSum % 255) << 24) | (playing << 8) | tracks;
}

}  // namespace sonavel
