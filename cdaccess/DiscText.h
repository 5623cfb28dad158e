// SPDX-License-Identifier: GPL-3.0-or-later
// The texts a disc carries besides its audio, read when the disc is read:
// CD-TEXT (album, artist, each track's title and performer) from a drive or
// an image, and for a disc image also the media catalogue number and each
// track's ISRC (a .cue sheet's TITLE, PERFORMER, CATALOG, ISRC; a cdrdao
// .toc's CD_TEXT, CATALOG, ISRC). A drive's catalogue number and ISRCs are
// not asked here: they cost seconds of reading, so the rip reads them. Any
// thread that may use the drive; no state of its own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/CdDrive.h"

namespace sonavel {

struct DiscText {
  std::string album;
  std::string artist;
  std::string mcn;  // IsCatalogNumber, or empty
  // One entry per row of the table of contents; empty texts are unknown.
  std::vector<std::string> titles;
  std::vector<std::string> performers;
  std::vector<std::string> isrcs;  // IsIsrc, or empty

  bool HasNames() const;
};

// An ISRC: twelve characters, the country and registrant as five upper-case
// letters or digits, then the year and designation as seven digits.
bool IsIsrc(std::string_view text);
// A media catalogue number (an EAN): thirteen digits, not all zero (a disc
// without one reads as zeros).
bool IsCatalogNumber(std::string_view text);

// The texts of the disc in `drive`, with rows as `toc` lists the tracks.
// Everything empty when no drive is open or the disc holds none. Texts are
// UTF-8, trimmed: bytes that are not UTF-8 are read as Latin-1, controls are
// dropped; a code that is not well formed is left out.
DiscText ReadDiscText(const CdDrive& drive, const Toc& toc);

}  // namespace sonavel
