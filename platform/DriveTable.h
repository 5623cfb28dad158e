// SPDX-License-Identifier: GPL-3.0-or-later
// The one table of drives that every part of the program names drives by,
// so that position i and letter 'd' + i always name the same drive.
#pragma once

#include <string>
#include <vector>

namespace sonavel {

struct DriveEntry {
  char letter = 0;        // 'd', 'e', ...
  std::string vendor;     // inquiry vendor, or "Image"
  std::string product;    // inquiry product, or the image's base name
  std::string source;     // device node or image path, as libcdio opens it
  bool isImage = false;
};

class DriveTable {
 public:
  static constexpr int kMaxDrives = 8;
  static constexpr char kFirstLetter = 'd';

  DriveTable() = default;

  // Real drives from libcdio's device list, then every image named in the
  // environment variable SONAVEL_DISC_IMAGES (paths separated by ':').
  // An image that cannot be opened is left out, and Problems() keeps one
  // line saying which and why. Prints nothing; the front ends show them.
  static DriveTable FromSystem();

  // Appends a drive and gives it the next letter; false when the table is full.
  bool Add(DriveEntry entry);

  const std::vector<DriveEntry>& Entries() const { return m_entries; }
  size_t Size() const { return m_entries.size(); }
  // Entry with that letter, or null.
  const DriveEntry* ByLetter(char letter) const;

  // What FromSystem() left out: one line each, "sonavel: <path>: <why>; left
  // out", without a newline. Empty for a table built by hand.
  const std::vector<std::string>& Problems() const { return m_problems; }

 private:
  std::vector<DriveEntry> m_entries;
  std::vector<std::string> m_problems;
};

}  // namespace sonavel
