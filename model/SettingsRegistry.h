// SPDX-License-Identifier: GPL-3.0-or-later
// Every setting of the program, once, in the order the command line's help
// and Preferences offer them. Each key is declared beside the layer that
// reads it, with its group, its choices and its limits; the lists the front
// ends offer (the options of each command, the groups of the help) are
// taken from here by group, so a new setting is its declaration and its
// line below. Compile-time data; safe on any thread.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "model/DriveSettings.h"
#include "model/MetadataLookup.h"
#include "model/ReadOffset.h"
#include "platform/Settings.h"
#include "rip/RipSettings.h"
#include "rip/read/SecureReadSettings.h"

namespace sonavel::setting {

inline constexpr const SettingKey* kAllSettings[] = {
    // SettingGroup::kCddb
    &kCddbServer, &kCddbEmail, &kCddbProtocol, &kCddbDeadlineMs,
    // SettingGroup::kMetadata
    &kMetadataSources, &kMusicBrainzServer, &kCoverArtServer, &kCoverArt,
    // SettingGroup::kFiles
    &kMusicDir, &kNamePattern, &kFormat, &kMp3Preset, &kFlacLevel, &kOpusKbps, &kDeemphasis, &kCueSheet,
    &kReplayGain, &kHiddenTrack, &kLayout,
    // SettingGroup::kReading
    &kReadOffset, &kAccurateRipServer, &kReadMode, &kCacheDefeatMiB, &kMaxSectorReads, &kDriveSpeed,
    // SettingGroup::kWindow, SettingGroup::kKept
    &kReleaseChoice, &kEjectAfterRip, &kAutoLookup, &kAutoRip, &kReadOffsetFound,
};

// The keys of these groups, in the order of kAllSettings.
template <SettingGroup... Groups>
constexpr auto KeysOf() {
  constexpr auto wanted = [](const SettingKey* key) { return ((key->group == Groups) || ...); };
  std::array<const SettingKey*, std::count_if(std::begin(kAllSettings), std::end(kAllSettings), wanted)> keys{};
  std::copy_if(std::begin(kAllSettings), std::end(kAllSettings), keys.begin(), wanted);
  return keys;
}

// A CDDB lookup's keys (sonavel-cli discid, lookup --cddb).
inline constexpr auto kCddbKeys = KeysOf<SettingGroup::kCddb>();
// The keys of a lookup beyond CDDB's own.
inline constexpr auto kMetadataKeys = KeysOf<SettingGroup::kMetadata>();
// Everything a lookup reads: CDDB's keys, then the others.
inline constexpr auto kLookupKeys = KeysOf<SettingGroup::kCddb, SettingGroup::kMetadata>();
// What a rip's files hold and where they go.
inline constexpr auto kFileKeys = KeysOf<SettingGroup::kFiles>();
// How a rip reads and proves the disc.
inline constexpr auto kReadingKeys = KeysOf<SettingGroup::kReading>();
// Every key of a rip beside its lookup: its files, then its reading.
inline constexpr auto kRipKeys = KeysOf<SettingGroup::kFiles, SettingGroup::kReading>();

}  // namespace sonavel::setting
