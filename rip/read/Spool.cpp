// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/read/Spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>

namespace sonavel {

// Chooses the spool folder, makes unnamed spool files there, and judges whether more audio may be
// spooled. Make prefers an O_TMPFILE file and otherwise unlinks a fresh mkostemp file at once.
// HasRoom also holds back the unsettled audio when the folder's file system is one that
// AddMusicFile recorded.
std::string SpoolFolder() {
  const char* folder = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  return folder && *folder ? folder : "/tmp";
}

std::shared_ptr<SpoolFile> SpoolFile::Make(const std::string& dir, size_t recordBytes) {
  UniqueFd fd;
#ifdef O_TMPFILE
  fd.Reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
#endif
  // Taken when O_TMPFILE is not defined or the open of the folder with it fails.
  if (!fd.Valid()) {
    std::string path = dir + "/.sonavel-spool-XXXXXX";
    fd.Reset(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd.Valid()) return nullptr;
    ::unlink(path.c_str());
  }
  return std::shared_ptr<SpoolFile>(new SpoolFile(std::move(fd), recordBytes));
}

void SpoolRoom::AddMusicFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  // A path without a slash lies in the current folder.
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) {
    m_musicDevices.insert(st.st_dev);
  } else {
    m_musicDeviceUnknown = true;
  }
}

bool SpoolRoom::HasRoom(const std::string& folder, uint64_t bytes, uint64_t spooled, uint64_t unsettled) const {
  if (spooled + bytes > kMaxSpoolBytes) return false;
  struct statvfs fs;
  struct stat st;
  if (statvfs(folder.c_str(), &fs) != 0 || stat(folder.c_str(), &st) != 0) return false;
  const uint64_t free = uint64_t(fs.f_bavail) * fs.f_frsize;
  uint64_t keep = kSpoolReserve + bytes;
  // A music folder that could not be looked at counts as sharing every file system.
  if (m_musicDeviceUnknown || m_musicDevices.count(st.st_dev)) keep += unsettled;
  return free > keep;
}

}  // namespace sonavel
