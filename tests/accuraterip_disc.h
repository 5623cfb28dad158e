// SPDX-License-Identifier: GPL-3.0-or-later
// Generated disc images read through the libcdio backend, for the checksum
// and AccurateRip tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/CdExtract.h"
#include "cdaccess/Toc.h"

using namespace sonavel;

// Writes <BINARY_DIR>/accuraterip_discs/<name>.cue and .bin with
// tools/make_disc.py and the given options; the cue sheet's path, or "" with
// a test failure.
inline std::string MakeDisc(const std::string& name, const std::string& options) {
  std::string dir = std::string(BINARY_DIR) + "/accuraterip_discs";
  mkdir(dir.c_str(), 0755);
  std::string out = dir + "/" + name;
  std::string command = "/usr/bin/python3 " SOURCE_DIR "/tools/make_disc.py " + out + " " + options;
  if (std::system(command.c_str()) != 0) {
    ADD_FAILURE() << command;
    return "";
  }
  return out + ".cue";
}

// The bytes of a file.
inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One image opened through the libcdio backend, with its table of contents
// read with frame-number addresses as the document reads it.
class ImageDrive {
 public:
  explicit ImageDrive(const std::string& cue) {
    DriveTable table;
    table.Add({0, "Image", "disc", cue, true});
    m_library = MakeCdioLibrary(table);
    CdDriveList list{};
    list.capacity = 8;
    m_library->GetCDList(list);
    m_handle = m_library->GetCDHandle(MakeOpenRequest(list.drives[0]));
    m_library->ModifyCDParms(m_handle, kParmAddressing, 0);
    m_ok = m_handle != 0 && m_library->ReadTOC(m_handle, m_toc) == kCdOk;
    if (m_ok) m_tracks = TracksFromToc(m_toc);
  }
  ~ImageDrive() { m_library->CloseCDHandle(m_handle); }

  bool Ok() const { return m_ok; }
  const CdToc& Toc() const { return m_toc; }
  const std::vector<TrackEntry>& Tracks() const { return m_tracks; }

  // The track's PCM read in blocks of 26 frames; empty with a test failure
  // when a read fails.
  std::vector<uint8_t> ReadTrack(size_t row) {
    const TrackEntry& track = m_tracks.at(row);
    constexpr uint32_t kBlock = 26;
    std::vector<uint8_t> storage(sizeof(CdReadBuffer) + kBlock * kBytesPerFrame);
    auto* buffer = reinterpret_cast<CdReadBuffer*>(storage.data());
    std::vector<uint8_t> pcm;
    for (uint32_t done = 0; done < track.length; done += kBlock) {
      *buffer = CdReadBuffer{};
      buffer->startFrame = track.start + done;
      buffer->frameCount = std::min(kBlock, track.length - done);
      buffer->dataSize = kBlock * kBytesPerFrame;
      if (m_library->ReadCDAudioLBA(m_handle, *buffer) != kCdOk) {
        ADD_FAILURE() << "read of frame " << buffer->startFrame << " failed";
        return {};
      }
      const uint8_t* data = buffer->Data() + buffer->audioOffset;
      pcm.insert(pcm.end(), data, data + buffer->bytesDelivered);
    }
    return pcm;
  }

 private:
  std::shared_ptr<CdExtractionLibrary> m_library;
  CdHandle m_handle = 0;
  CdToc m_toc{};
  std::vector<TrackEntry> m_tracks;
  bool m_ok = false;
};
