// SPDX-License-Identifier: GPL-3.0-or-later
// The settings of the secure read: whether tracks are checked by a second
// read, how much of the disc a cache defeat reads, and how often one sector
// may be read. Keys in the form of platform/Settings.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Frames.h"
#include "platform/Settings.h"

namespace sonavel {

// "secure" or "burst".
bool IsReadMode(std::string_view text);

namespace setting {
// secure: a track that AccurateRip does not prove after one read is read a
// second time and compared sector by sector. burst: every track is read once.
inline constexpr SettingChoice kReadModeChoices[] = {{"secure", "Secure (read twice unless AccurateRip proves it)"},
                                                    {"burst", "Burst (read once)"}};
inline constexpr SettingKey kReadMode{
    .name = "rip/read_mode",
    .variable = "SONAVEL_READ_MODE",
    .fallback = "secure",
    .option = "--read-mode",
    .valueName = "secure|burst",
    .help = "secure: tracks AccurateRip does not prove are read twice and compared; burst: once",
    .expected = "secure or burst",
    .check = IsReadMode,
    .group = SettingGroup::kReading,
    .choices = kReadModeChoices,
};
// What a cache defeat reads elsewhere on the disc. Drive caches are 0.5 to
// 8 MiB, and a drive keeps audio in a part of its cache only, so 8 MiB is
// more than any drive holds; it costs about 47 seconds of audio per defeat,
// read at the drive's full speed.
inline constexpr SettingKey kCacheDefeatMiB{
    .name = "rip/cache_defeat_mib",
    .variable = "SONAVEL_CACHE_DEFEAT_MIB",
    .fallback = "8",
    .option = "--cache-defeat-mib",
    .valueName = "N",
    .help = "MiB read elsewhere on the disc before a re-read, so the drive's cache cannot answer it",
    .min = 1,
    .max = 64,
    .group = SettingGroup::kReading,
};
// The most reads of one sector before it takes its most frequent value.
inline constexpr SettingKey kMaxSectorReads{
    .name = "rip/max_sector_reads",
    .variable = "SONAVEL_MAX_SECTOR_READS",
    .fallback = "16",
    .option = "--max-sector-reads",
    .valueName = "N",
    .help = "the most reads of one sector before it takes its most frequent value",
    .min = 3,
    .max = 64,
    .group = SettingGroup::kReading,
};
}  // namespace setting

enum class ReadMode { kSecure, kBurst };

// The secure read's settings as the rip uses them.
struct SecureReadOptions {
  ReadMode mode = ReadMode::kSecure;
  // Frames a cache defeat reads: the setting's MiB, rounded up to whole frames.
  uint32_t defeatFrames = (8u * 1024 * 1024 + kBytesPerFrame - 1) / kBytesPerFrame;
  int maxReads = 16;  // reads of one sector, the first two included
  // What defeatFrames rests on, once the rip has sized it to the drive
  // (SizeCacheDefeat), for the log; empty before.
  std::string defeatNote{};
};

// The values in force; an invalid value gives the key's default.
SecureReadOptions SecureReadOptionsFrom(const Settings& settings);

}  // namespace sonavel
