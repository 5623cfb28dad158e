// SPDX-License-Identifier: GPL-3.0-or-later
#include "accuraterip/DriveOffsets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/CancelToken.h"
#include "net/HttpClient.h"
#include "platform/File.h"

namespace sonavel {

namespace {

constexpr size_t kNameBytes = 32;

// Reads the regular file at `path` (at most 16 MiB): never through a link,
// and never waiting on a FIFO, which is checked with fstat before any read.
bool ReadFile(const std::string& path, std::string& bytes, std::time_t& modified) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.Valid()) return false;
  struct stat st;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > (off_t(1) << 24)) return false;
  modified = st.st_mtime;
  bytes.resize(size_t(st.st_size));
  return ReadExactly(fd.Get(), bytes.data(), bytes.size()).ok();
}

}  // namespace

StatusOr<std::vector<DriveOffsetEntry>> ParseDriveOffsets(std::string_view bytes) {
  if (bytes.empty()) return Status::ProtocolError("the drive list is empty");
  if (bytes.size() % kDriveOffsetRecordBytes != 0)
    return Status::ProtocolError("the drive list ends inside a record");
  std::vector<DriveOffsetEntry> list;
  for (size_t at = 0; at < bytes.size(); at += kDriveOffsetRecordBytes) {
    const auto* record = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    DriveOffsetEntry entry;
    entry.offset = int16_t(uint16_t(record[0] | record[1] << 8));
    std::string_view name(bytes.data() + at + 2, kNameBytes);
    name = name.substr(0, std::min(name.find('\0'), name.size()));
    const bool printable = std::all_of(name.begin(), name.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
    if (!printable || NormalizeDriveName(name).empty()) continue;
    entry.name = std::string(name);
    list.push_back(std::move(entry));
  }
  if (list.empty()) return Status::ProtocolError("the drive list names no drive");
  return list;
}

std::string NormalizeDriveName(std::string_view name) {
  std::string out;
  bool space = false;
  for (char c : name) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  return out;
}

const DriveOffsetEntry* FindDriveOffset(const std::vector<DriveOffsetEntry>& list, std::string_view vendor,
                                        std::string_view model) {
  const std::string wanted = NormalizeDriveName(std::string(vendor) + " - " + std::string(model));
  const DriveOffsetEntry* found = nullptr;
  for (const DriveOffsetEntry& entry : list) {
    if (NormalizeDriveName(entry.name) != wanted) continue;
    if (found && found->offset != entry.offset) return nullptr;
    if (!found) found = &entry;
  }
  return found;
}

std::string DriveOffsetsCachePath() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string base;
  if (cache && cache[0] == '/') {
    base = cache;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.cache";
  }
  return base + "/sonavel/DriveOffsets.bin";
}

StatusOr<std::vector<DriveOffsetEntry>> FetchDriveOffsets(const AccurateRipServer& server,
                                                          const AccurateRipLookupLimits& limits, std::string* bytes) {
  StatusOr<HttpResponse> reply = AccurateRipGet(server, "/accuraterip/DriveOffsets.bin", limits);
  if (!reply.ok()) return reply.status();
  if (reply->status != 200) {
    std::string answer = "the server answered " + std::to_string(reply->status);
    if (!reply->reason.empty()) answer += " " + reply->reason;
    return Status::Unavailable(answer + " for the drive list");
  }
  StatusOr<std::vector<DriveOffsetEntry>> list = ParseDriveOffsets(reply->body);
  if (list.ok() && bytes) *bytes = std::move(reply->body);
  return list;
}

StatusOr<std::vector<DriveOffsetEntry>> ReadDriveOffsetsCopy(const std::string& cachePath) {
  std::string bytes;
  std::time_t modified = 0;
  if (cachePath.empty() || !ReadFile(cachePath, bytes, modified)) return Status::NotFound("no copy of the drive list");
  return ParseDriveOffsets(bytes);
}

StatusOr<std::vector<DriveOffsetEntry>> LoadDriveOffsets(const AccurateRipServer& server,
                                                         const AccurateRipLookupLimits& limits,
                                                         const std::string& cachePath, std::time_t now,
                                                         std::string* warning) {
  std::string cached;
  std::time_t modified = 0;
  StatusOr<std::vector<DriveOffsetEntry>> copy = Status::NotFound("no copy of the drive list");
  if (!cachePath.empty() && ReadFile(cachePath, cached, modified)) copy = ParseDriveOffsets(cached);
  // A copy dated in the future counts as old.
  if (copy.ok() && modified <= now && now - modified < kDriveOffsetsMaxAge) return copy;

  std::string bytes;
  StatusOr<std::vector<DriveOffsetEntry>> fetched = FetchDriveOffsets(server, limits, &bytes);
  if (fetched.ok()) {
    if (!cachePath.empty()) {
      Status saved = MakeFolders(FolderOf(cachePath), 0700);
      if (saved.ok()) saved = WriteFileAtomically(cachePath, bytes, 0600);
      if (!saved.ok() && warning) *warning = "the drive list could not be kept: " + saved.message();
    }
    return fetched;
  }
  if (copy.ok()) {
    if (warning) *warning = "the drive list could not be renewed (" + fetched.status().message() + "); using the copy from " + cachePath;
    return copy;
  }
  return fetched.status();
}

}  // namespace sonavel
