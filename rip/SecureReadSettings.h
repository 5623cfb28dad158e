// SPDX-License-Identifier: GPL-3.0-or-later
// The settings of the secure read: whether tracks are checked by a second
// read, how much of the disc a cache defeat reads, and how often one sector
// may be read. Keys in the form of platform/Settings.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/Frames.h"
#include "platform/Settings.h"

namespace sonavel {

// "secure" or "burst".
bool IsReadMode(std::string_view text);
// Whole MiB, "1" to "64".
bool IsCacheDefeatMiB(std::string_view text);
// Reads of one sector, "3" to "64".
bool IsMaxSectorReads(std::string_view text);

namespace setting {
// secure: a track that AccurateRip does not prove after one read is read a
// second time and compared sector by sector. burst: every track is read once.
inline constexpr SettingKey kReadMode{"rip/read_mode", "SONAVEL_READ_MODE", "secure", IsReadMode};
// What a cache defeat reads elsewhere on the disc. Drive caches are 0.5 to
// 8 MiB, and a drive keeps audio in a part of its cache only, so 8 MiB is
// more than any drive holds; it costs about 47 seconds of audio per defeat,
// read at the drive's full speed.
inline constexpr SettingKey kCacheDefeatMiB{"rip/cache_defeat_mib", "SONAVEL_CACHE_DEFEAT_MIB", "8",
                                            IsCacheDefeatMiB};
// The most reads of one sector before it takes its most frequent value.
inline constexpr SettingKey kMaxSectorReads{"rip/max_sector_reads", "SONAVEL_MAX_SECTOR_READS", "16",
                                            IsMaxSectorReads};
}  // namespace setting

enum class ReadMode { kSecure, kBurst };

// The secure read's settings as the rip uses them.
struct SecureReadOptions {
  ReadMode mode = ReadMode::kSecure;
  // Frames a cache defeat reads: the setting's MiB, rounded up to whole frames.
  uint32_t defeatFrames = (8u * 1024 * 1024 + kBytesPerFrame - 1) / kBytesPerFrame;
  int maxReads = 16;  // reads of one sector, the first two included
};

// The values in force; an invalid value gives the key's default.
SecureReadOptions SecureReadOptionsFrom(const Settings& settings);

}  // namespace sonavel
