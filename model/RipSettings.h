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
#include "rip/files/PathComponent.h"
#include "rip/RipSettings.h"

namespace sonavel {

class DriveDisc;
class Settings;

// Whether the disc's hidden track is offered as a row of its own
// (kHiddenTrackRow): the table leaves room for one (DriveDisc::HasHiddenTrack)
// and setting::kHiddenTrack is not off. `readImage`: a disc image's frames
// before track 1 are read now and digital silence there is no track (the
// window's list); otherwise that is seen when the rip starts
// (RipDisc::Prepare).
bool OffersHiddenTrack(const DriveDisc& model, const Settings& settings, bool readImage);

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

// The first problem of RipOutputKeys' values in force (RipSettingProblem),
// or empty when a rip may start. Both front ends refuse to rip on one.
std::string RipOutputProblem(const Settings& settings);

// Copies into `to` the values RipDisc::Run reads that `from` sets (the
// AccurateRip server, the deadline, the drive's read offset and where it was
// found), so that a rip's worker reads a store of its own. Reads `from` on
// the calling thread.
void CopyRipRunSettings(const Settings& from, SettingsStore& to);

// Where the files of the next rip go: the music folder in force, or
// `defaultMusicDir` when none is set (the window passes the desktop's music
// folder, the command line "Music"), and the name pattern in force.
RipNaming RipNamingFrom(const Settings& settings, const std::string& defaultMusicDir);

}  // namespace sonavel
