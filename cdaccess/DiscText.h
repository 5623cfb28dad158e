// SPDX-License-Identifier: GPL-3.0-or-later
// The texts a disc image carries besides its audio: CD-TEXT (album, artist,
// each track's title and performer), the media catalogue number and each
// track's ISRC, as libcdio reads them from a .cue sheet (TITLE, PERFORMER,
// CATALOG, ISRC) or a cdrdao .toc (CD_TEXT, CATALOG, ISRC). Read when the disc
// is read; a real drive is not asked here, as its answers cost seconds of
// reading at start-up. Any thread; no state of its own.
#pragma once

#include <string>
#include <vector>

#include "platform/CdDrive.h"

namespace sonavel {

struct DiscText {
  std::string album;
  std::string artist;
  std::string mcn;  // 13 digits, or empty
  // One entry per row of the table of contents; empty texts are unknown.
  std::vector<std::string> titles;
  std::vector<std::string> performers;
  std::vector<std::string> isrcs;

  bool HasNames() const;
};

// The texts of the disc image at `source` (a path libcdio opens), with rows
// as `toc` lists the tracks. Everything empty when the image cannot be
// opened or holds none. Texts are UTF-8: bytes that are not are read as
// Latin-1, controls are dropped.
DiscText ReadImageText(const std::string& source, const Toc& toc);

}  // namespace sonavel
