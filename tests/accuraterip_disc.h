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

#include "platform/CdDrive.h"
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
// read as the document reads it.
class ImageDrive {
 public:
  explicit ImageDrive(const std::string& cue) {
    DriveTable table;
    table.Add({0, "Image", "disc", cue, true});
    StatusOr<CdDrive> drive = MakeCdioSystem(table)->Open(0);
    if (!drive.ok()) return;
    m_drive = std::move(*drive);
    StatusOr<sonavel::Toc> toc = m_drive.ReadToc();
    m_ok = toc.ok();
    if (m_ok) {
      m_toc = *toc;
      m_tracks = TracksFromToc(m_toc);
    }
  }

  bool Ok() const { return m_ok; }
  const sonavel::Toc& Toc() const { return m_toc; }
  const std::vector<TrackEntry>& Tracks() const { return m_tracks; }

  // The track's PCM read in blocks of 26 frames; empty with a test failure
  // when a read fails.
  std::vector<uint8_t> ReadTrack(size_t row) {
    const TrackEntry& track = m_tracks.at(row);
    constexpr uint32_t kBlock = 26;
    std::vector<uint8_t> pcm(size_t(track.length) * kBytesPerFrame);
    for (uint32_t done = 0; done < track.length; done += kBlock) {
      const uint32_t count = std::min(kBlock, track.length - done);
      StatusOr<uint32_t> got = m_drive.ReadFrames(track.start + done, count, pcm.data() + size_t(done) * kBytesPerFrame);
      if (!got.ok() || *got != count) {
        ADD_FAILURE() << "read of frame " << track.start + done << " failed";
        return {};
      }
    }
    return pcm;
  }

 private:
  CdDrive m_drive;
  sonavel::Toc m_toc;
  std::vector<TrackEntry> m_tracks;
  bool m_ok = false;
};
