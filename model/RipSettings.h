// SPDX-License-Identifier: GPL-3.0-or-later
// How the next rip makes its files, read from the settings: the format and
// its quality, and the drive's read offset. The window program's Start Rip and the command line both take
// their RipOptions from here, so a choice made in the settings is the one the
// rip uses.
#pragma once

#include "rip/DiscRipper.h"

namespace sonavel {

class Settings;

// Format, FLAC level, Opus bitrate and the drive's read offset in force (a value that fails its check
// counts as its default); every other field keeps its default. Reads the
// settings on the calling thread; the result can travel to any other.
RipOptions RipOptionsFrom(const Settings& settings);

}  // namespace sonavel
