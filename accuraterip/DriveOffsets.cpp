// SPDX-License-Identifier: GPL-3.0-or-later
#include "accuraterip/DriveOffsets.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/CancelToken.h"
#include "net/HttpClient.h"

namespace sonavel {

namespace {

constexpr size_t kNameBytes = 32;

Status FileError(const std::string& what, const std::string& path) {
  return Status::IoError(what + " " + path + ": " + std::strerror(errno));
}

// Makes `dir` and its missing parents.
bool MakeFolders(const std::string& dir) {
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    const std::string part = dir.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

// Replaces `path` with `bytes` so that a reader sees the old file or the
// new one, never a part.
Status WriteAtomically(const std::string& path, std::string_view bytes) {
  const std::string dir = path.substr(0, path.rfind('/'));
  if (!dir.empty() && !MakeFolders(dir)) return FileError("cannot make the folder", dir);
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return FileError("cannot create", temp);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Status why = FileError("cannot write", temp);
      close(fd);
      unlink(temp.c_str());
      return why;
    }
    done += size_t(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    Status why = FileError("cannot write", temp);
    unlink(temp.c_str());
    return why;
  }
  if (rename(temp.c_str(), path.c_str()) != 0) {
    Status why = FileError("cannot rename over", path);
    unlink(temp.c_str());
    return why;
  }
  return Status::Ok();
}

bool ReadFile(const std::string& path, std::string& bytes, std::time_t& modified) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= (off_t(1) << 24);
  if (ok) {
    modified = st.st_mtime;
    bytes.resize(size_t(st.st_size));
    size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += size_t(n);
    }
  }
  close(fd);
  return ok;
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
      Status saved = WriteAtomically(cachePath, bytes);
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
