// SPDX-License-Identifier: GPL-3.0-or-later
// The example under the name pattern in Preferences: the path a pattern
// gives the first track of the disc in the window, or of a named sample
// disc, in the chosen format and layout. Pure; no window.
#pragma once

#include <string>

#include "model/DiscModel.h"

namespace sonavel {
// The example under the name pattern: the first track of `disc` (or, when
// it has no tracks or is null, a named sample disc) named by `pattern` in
// `format` ("mp3", "flac", "opus"); with `image`, the one FLAC file of the
// whole disc. ok is false when the pattern cannot name files; text then
// says why.
struct NameExample {
  bool ok = false;
  std::string text;
};
NameExample MakeNameExample(const DiscModel* disc, const std::string& pattern, const std::string& format,
                            bool image);

}  // namespace sonavel
