// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/SecureReadSettings.h"

namespace sonavel {

namespace {

// Decimal digits only, from lo to hi.
bool IsNumberIn(std::string_view text, unsigned lo, unsigned hi) {
  // Three digits at most keeps `value` far from overflow and rejects empty text, so "0064" fails
  // on length even though its value is in range.
  if (text.empty() || text.size() > 3) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value >= lo && value <= hi;
}

}  // namespace

bool IsReadMode(std::string_view text) { return text == "secure" || text == "burst"; }
bool IsCacheDefeatMiB(std::string_view text) { return IsNumberIn(text, 1, 64); }
bool IsMaxSectorReads(std::string_view text) { return IsNumberIn(text, 3, 64); }

SecureReadOptions SecureReadOptionsFrom(const Settings& settings) {
  SecureReadOptions options;
  // Any text other than exactly "burst" selects secure reading.
  options.mode = settings.Text(setting::kReadMode) == "burst" ? ReadMode::kBurst : ReadMode::kSecure;
  // Widened to 64 bits before multiplying, so the byte count cannot overflow 32-bit arithmetic.
  const uint64_t bytes = uint64_t(settings.Number(setting::kCacheDefeatMiB)) * 1024 * 1024;
  // Ceiling division, so the defeat reads at least the configured bytes.
  options.defeatFrames = uint32_t((bytes + kBytesPerFrame - 1) / kBytesPerFrame);
  options.maxReads = int(settings.Number(setting::kMaxSectorReads));
  return options;
}

}  // namespace sonavel
