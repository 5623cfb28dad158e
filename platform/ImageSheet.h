// SPDX-License-Identifier: GPL-3.0-or-later
// The text sheet of a disc image (.cue, cdrdao .toc) as the program reads it
// around libcdio: the sheet's encoding, a UTF-8 byte-order mark, and the data
// file a .cue's FILE line names. libcdio reads every sheet as Latin-1, stops
// at a byte-order mark and takes a .cue's audio from the .bin of the same
// name; a sheet that needs more is handed to it as a staged copy. Pure
// functions and file reads; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/Status.h"

namespace sonavel {

// The most of a sheet that is read; a sheet is a few kilobytes.
inline constexpr size_t kMaxSheetBytes = 1 << 20;

struct ImageSheet {
  std::string text;  // the sheet's bytes, without a byte-order mark
  bool byteOrderMark = false;
  // The text holds bytes above 0x7F and all of it is well-formed UTF-8:
  // its texts are UTF-8. Otherwise they are Latin-1, as libcdio reads them.
  bool utf8 = false;
};

// The first kMaxSheetBytes of the sheet at `path`; the system's reason when
// it cannot be read.
StatusOr<ImageSheet> ReadImageSheet(const std::string& path);

// The data file of the .cue sheet at `cuePath` whose text is `text`: the
// name its first FILE line gives (quoted or not), relative to the sheet's
// folder unless it starts with '/'; the .bin of the sheet's own name when
// it has no FILE line.
std::string CueFileName(const std::string& cuePath, std::string_view text);

// A text libcdio read from a UTF-8 sheet, as the sheet spells it: libcdio
// took each byte for a Latin-1 character, so each character up to U+00FF
// is turned back into its byte. A text that is not of that form comes back
// unchanged.
std::string Utf8FromLatin1Reading(std::string_view text);

}  // namespace sonavel
