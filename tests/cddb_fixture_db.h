// SPDX-License-Identifier: GPL-3.0-or-later
// A CDDB database folder for one test, in the layout cddb_server.py serves
// (<dir>/<category>/<discid>), filled with entries made for a disc's real
// track positions, so the program finds them by the identifier it computes.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cddb/CDDB.h"
#include "platform/CdDrive.h"

using namespace sonavel;

class FixtureDb {
 public:
  FixtureDb() {
    char dir[] = "/tmp/sonavel-db-XXXXXX";
    if (mkdtemp(dir)) m_dir = dir;
  }
  ~FixtureDb() { std::filesystem::remove_all(m_dir); }
  FixtureDb(const FixtureDb&) = delete;
  FixtureDb& operator=(const FixtureDb&) = delete;

  const std::string& Dir() const { return m_dir; }

  // Adds an entry for the disc in drive `letter` of the current CD system
  // (its identifier and offsets computed from its table of contents) with
  // DTITLE `dtitle` and one TTITLE per title. Texts are written byte for byte.
  void Add(const char* letter, const std::string& category, const std::string& dtitle,
           const std::vector<std::string>& titles) {
    CCDDBTrackPositions positions;
    if (!CCDDB::GetTrackPositions(TocAt(letter[0]), positions)) {
      ADD_FAILURE() << "no disc identifier for drive " << letter;
      return;
    }
    const uint32_t id = CCDDB::ComputeDiscIdFromPositions(positions);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", id);
    std::string e = "# xmcd\n#\n# Track frame offsets:\n";
    for (size_t i = 0; i + 1 < positions.size(); ++i)
      e += "#\t" + std::to_string(Frames(positions[i])) + "\n";
    e += "#\n# Disc length: " + std::to_string(positions.back().WholeSeconds()) + " seconds\n#\n";
    e += "# Revision: 1\n# Submitted via: sonavel 1.0\n#\n";
    e += std::string("DISCID=") + hex + "\nDTITLE=" + dtitle + "\nDYEAR=2001\nDGENRE=Test\n";
    for (size_t i = 0; i < titles.size(); ++i) e += "TTITLE" + std::to_string(i) + "=" + titles[i] + "\n";
    e += "EXTD=\n";
    for (size_t i = 0; i < titles.size(); ++i) e += "EXTT" + std::to_string(i) + "=\n";
    e += "PLAYORDER=\n";
    std::filesystem::create_directories(m_dir + "/" + category);
    std::ofstream(m_dir + "/" + category + "/" + hex, std::ios::binary) << e;
  }

 private:
  static int Frames(const CCDDBTrackPosition& p) { return p.FrameAddress(); }
  static Toc TocAt(char letter) {
    const std::shared_ptr<CdSystem> system = CurrentCdSystem();
    CdSystem& cd = *system;
    if (!cd.Drives().ByLetter(letter)) return {};
    StatusOr<CdDrive> drive = cd.Open(size_t(letter - DriveTable::kFirstLetter));
    if (!drive.ok()) return {};
    StatusOr<Toc> toc = drive->ReadToc();
    return toc.ok() ? *toc : Toc{};
  }
  std::string m_dir;
};
