// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/read/SecureReadSettings.h"

namespace sonavel {

bool IsReadMode(std::string_view text) { return text == "secure" || text == "burst"; }

SecureReadOptions SecureReadOptionsFrom(const Settings& settings) {
  SecureReadOptions options;
  // Any text other than "burst" gives the secure mode.
  options.mode = settings.Text(setting::kReadMode) == "burst" ? ReadMode::kBurst : ReadMode::kSecure;
  const uint64_t bytes = uint64_t(settings.Number(setting::kCacheDefeatMiB)) * 1024 * 1024;
  // Rounds up, so a trailing partial frame counts as a whole one and the defeat covers at least
  // the setting's MiB.
  options.defeatFrames = uint32_t((bytes + kBytesPerFrame - 1) / kBytesPerFrame);
  options.maxReads = int(settings.Number(setting::kMaxSectorReads));
  return options;
}

}  // namespace sonavel
