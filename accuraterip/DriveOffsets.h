// SPDX-License-Identifier: GPL-3.0-or-later
// The AccurateRip list of drives and their read offsets
// (/accuraterip/DriveOffsets.bin on the database server): its parser, the
// match of a drive's vendor and model to it, and a copy kept in the user's
// cache folder, fetched again when it is 30 days old.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "platform/Status.h"

namespace sonavel {

// One record of the list.
struct DriveOffsetEntry {
  std::string name;  // "VENDOR - MODEL" as the list spells it
  int32_t offset = 0;
  bool operator==(const DriveOffsetEntry&) const = default;
};

// Bytes of one record: a little-endian 16-bit offset, 32 bytes of the name
// (ASCII, NUL-padded), 35 bytes of submission counts (not used).
inline constexpr size_t kDriveOffsetRecordBytes = 69;

// Parses a whole list. An empty file, or one whose size is not a whole
// number of records, is an error (kProtocolError, "the drive list ..."); so
// is one in which no record has a usable name. A record whose name is empty
// or holds bytes that are not printable ASCII is left out. Pure.
StatusOr<std::vector<DriveOffsetEntry>> ParseDriveOffsets(std::string_view bytes);

// The name a drive is matched by: trimmed, runs of spaces (and other white
// space) one space, upper case.
std::string NormalizeDriveName(std::string_view name);

// The record of the drive of this vendor and model (matched as
// NormalizeDriveName(vendor + " - " + model)), or null. A name listed more
// than once with different offsets suggests none of them: null.
const DriveOffsetEntry* FindDriveOffset(const std::vector<DriveOffsetEntry>& list, std::string_view vendor,
                                        std::string_view model);

// "<XDG_CACHE_HOME>/sonavel/DriveOffsets.bin", XDG_CACHE_HOME defaulting to
// "$HOME/.cache"; empty when neither is set to an absolute path.
std::string DriveOffsetsCachePath();

// Fetches the list from `server` with one HTTP/1.0 GET within `limits`
// (those of the disc lookup): the parsed list, or why not (a status other
// than 200, a failed or cancelled exchange, a bad file). Blocks.
StatusOr<std::vector<DriveOffsetEntry>> FetchDriveOffsets(const AccurateRipServer& server,
                                                          const AccurateRipLookupLimits& limits,
                                                          std::string* bytes = nullptr);

// The list, from the copy at cachePath when it is younger than 30 days at
// `now` and parses; otherwise fetched, and the copy replaced (a temporary
// file in the same folder, synced, then renamed over it). When the fetch
// fails the copy is used however old, and `warning` says why it was not
// renewed; with no usable copy either the fetch's error is returned. A bad
// file from the server never replaces the copy. An empty cachePath keeps no
// copy. Blocks; any thread, but one caller per cache file at a time.
StatusOr<std::vector<DriveOffsetEntry>> LoadDriveOffsets(const AccurateRipServer& server,
                                                         const AccurateRipLookupLimits& limits,
                                                         const std::string& cachePath, std::time_t now,
                                                         std::string* warning = nullptr);

// The copy at cachePath as it is, however old; never fetches.
StatusOr<std::vector<DriveOffsetEntry>> ReadDriveOffsetsCopy(const std::string& cachePath);

inline constexpr std::time_t kDriveOffsetsMaxAge = 30 * 24 * 60 * 60;

}  // namespace sonavel
