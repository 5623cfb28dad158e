// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/DriveTable.h"

#include <cdio/cdio.h>
#include <cdio/device.h>
#include <cdio/logging.h>

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/CdioHandle.h"

namespace sonavel {

namespace {

std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Suffix(const std::string& path) {
  std::string base = BaseName(path);
  size_t dot = base.find_last_of('.');
  if (dot == std::string::npos) return "";
  std::string s = base.substr(dot + 1);
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "no such file", "not a regular file" or the system's text; empty for a
// regular file.
std::string FileProblem(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  return S_ISREG(st.st_mode) ? "" : "not a regular file";
}

// The quoted names after FILE, AUDIOFILE and DATAFILE in a cdrdao .toc file,
// which libcdio opens as they stand (relative to the current folder). Reads
// at most the first megabyte; the caller has checked it is a regular file.
std::vector<std::string> TocDataFiles(const std::string& path) {
  std::vector<std::string> names;
  std::ifstream in(path, std::ios::binary);
  std::string text(1 << 20, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(size_t(in.gcount()));
  for (const char* keyword : {"FILE", "AUDIOFILE", "DATAFILE"}) {
    const size_t n = std::strlen(keyword);
    for (size_t at = text.find(keyword); at != std::string::npos; at = text.find(keyword, at + n)) {
      if (at > 0 && !std::isspace(static_cast<unsigned char>(text[at - 1]))) continue;
      size_t q = text.find_first_not_of(" \t", at + n);
      if (q == at + n || q == std::string::npos || text[q] != '"') continue;
      size_t end = text.find('"', q + 1);
      if (end != std::string::npos) names.push_back(text.substr(q + 1, end - q - 1));
    }
  }
  return names;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string CueDataFile(const std::string& path) {
  // libcdio reads the audio from the .bin of the same name, whatever FILE says.
  if (Suffix(path) != "cue") return "";
  const bool upper = path.compare(path.size() - 3, 3, "CUE") == 0;
  return path.substr(0, path.size() - 3) + (upper ? "BIN" : "bin");
}

std::string ImageProblem(const std::string& path) {
  if (std::string why = FileProblem(path); !why.empty()) return why;
  std::vector<std::string> data;
  const std::string suffix = Suffix(path);
  if (suffix == "cue") {
    data.push_back(CueDataFile(path));
  } else if (suffix == "toc") {
    data = TocDataFiles(path);
  }
  for (const std::string& file : data)
    if (std::string why = FileProblem(file); !why.empty()) return BaseName(file) + ": " + why;
  return "";
}

CdioPtr OpenCdioSource(const std::string& source, bool isImage) {
  QuietCdioLog quiet;
  if (!isImage) return CdioPtr(cdio_open(source.c_str(), DRIVER_DEVICE));
  if (!ImageProblem(source).empty()) return nullptr;
  std::string suffix = Suffix(source);
  if (suffix == "cue") return CdioPtr(cdio_open_cue(source.c_str()));
  if (suffix == "toc") return CdioPtr(cdio_open_cdrdao(source.c_str()));
  if (suffix == "nrg") return CdioPtr(cdio_open_nrg(source.c_str()));
  return nullptr;
}

bool DriveTable::Add(DriveEntry entry) {
  if (int(m_entries.size()) >= kMaxDrives) return false;
  entry.letter = char(kFirstLetter + m_entries.size());
  m_entries.push_back(std::move(entry));
  return true;
}

const DriveEntry* DriveTable::ByLetter(char letter) const {
  for (const DriveEntry& e : m_entries)
    if (e.letter == letter) return &e;
  return nullptr;
}

DriveTable DriveTable::FromSystem() {
  DriveTable table;
  {
    QuietCdioLog quiet;
    char** devices = cdio_get_devices(DRIVER_DEVICE);
    for (char** d = devices; d && *d; ++d) {
      DriveEntry entry;
      entry.source = *d;
      entry.vendor = "";
      entry.product = BaseName(*d);
      if (CdioPtr cdio{cdio_open(*d, DRIVER_DEVICE)}) {
        cdio_hwinfo_t hw{};
        if (cdio_get_hwinfo(cdio.get(), &hw)) {
          // Inquiry data pads its fields with blanks.
          entry.vendor = Trimmed(hw.psz_vendor);
          entry.product = Trimmed(hw.psz_model);
        }
      }
      if (!table.Add(std::move(entry))) break;
    }
    if (devices) cdio_free_device_list(devices);
  }

  const char* images = std::getenv("SONAVEL_DISC_IMAGES");
  std::stringstream list(images ? images : "");
  std::string path;
  while (std::getline(list, path, ':')) {
    if (path.empty()) continue;
    std::string suffix = Suffix(path);
    if (suffix != "cue" && suffix != "toc" && suffix != "nrg") {
      table.m_problems.push_back("sonavel: " + path + ": not a disc image (.cue, .toc or .nrg); left out");
      continue;
    }
    if (std::string why = ImageProblem(path); !why.empty()) {
      table.m_problems.push_back("sonavel: " + path + ": " + why + "; left out");
      continue;
    }
    if (!OpenCdioSource(path, true)) {
      table.m_problems.push_back("sonavel: " + path + ": libcdio cannot read it; left out");
      continue;
    }
    DriveEntry entry;
    entry.source = path;
    entry.vendor = "Image";
    entry.product = BaseName(path);
    entry.isImage = true;
    if (!table.Add(std::move(entry))) {
      table.m_problems.push_back("sonavel: " + path + ": more than " + std::to_string(kMaxDrives) + " drives; left out");
    }
  }
  return table;
}

}  // namespace sonavel
