// SPDX-License-Identifier: GPL-3.0-or-later
// How the next rip makes its files, read from the settings: the format and
// its quality, and the drive's read offset (rip/RipSettings.h declares the
// keys). The window program's Start Rip and the command line both take their
// RipOptions from here, so a choice made in the settings is the one the rip
// uses.
#pragma once

#include <string>
#include <vector>

#include "rip/DiscRipper.h"
#include "rip/RipSettings.h"

namespace sonavel {

class Settings;

// Format, MP3 preset, FLAC level, Opus bitrate and the drive's read offset in force (a
// value that fails its check counts as its default); every other field keeps
// its default. Reads the settings on the calling thread; the result can
// travel to any other.
RipOptions RipOptionsFrom(const Settings& settings);

// The keys whose values decide what the files of the next rip hold: the
// format, the quality of the format in force, the read offset, and where
// they go (name pattern, music folder). An invalid value of one of these must stop a rip, which would
// otherwise make files other than the ones asked for; an invalid value of
// any other key can fall back.
std::vector<const SettingKey*> RipOutputKeys(const Settings& settings);

// Empty when the value of `key` in force is valid, otherwise one line for
// the user: Settings::Problem and why the value is wrong, or what it must be.
std::string RipSettingProblem(const Settings& settings, const SettingKey& key);

// Where the files of the next rip go: the music folder in force, or
// `defaultMusicDir` when none is set (the window passes the desktop's music
// folder, the command line "Music"), and the name pattern in force.
RipNaming RipNamingFrom(const Settings& settings, const std::string& defaultMusicDir);

}  // namespace sonavel
