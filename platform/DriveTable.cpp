#include "DriveTable.h"

#include <cdio/cdio.h>
#include <cdio/device.h>
#include <cdio/logging.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "CdioHandle.h"

namespace {

void QuietLog(cdio_log_level_t, const char*) {}

struct QuietCdioLog {
  cdio_log_handler_t previous;
  QuietCdioLog() : previous(cdio_log_set_handler(QuietLog)) {}
  ~QuietCdioLog() { cdio_log_set_handler(previous); }
};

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

}  // namespace

CdioPtr OpenCdioSource(const std::string& source, bool isImage) {
  QuietCdioLog quiet;
  if (!isImage) return CdioPtr(cdio_open(source.c_str(), DRIVER_DEVICE));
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
          entry.vendor = hw.psz_vendor;
          entry.product = hw.psz_model;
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
      std::fprintf(stderr, "sonavel: %s: not a disc image (.cue, .toc or .nrg); left out\n", path.c_str());
      continue;
    }
    if (!OpenCdioSource(path, true)) {
      std::fprintf(stderr, "sonavel: %s: cannot open disc image; left out\n", path.c_str());
      continue;
    }
    DriveEntry entry;
    entry.source = path;
    entry.vendor = "Image";
    entry.product = BaseName(path);
    entry.isImage = true;
    if (!table.Add(std::move(entry))) {
      std::fprintf(stderr, "sonavel: %s: more than %d drives; left out\n", path.c_str(), kMaxDrives);
    }
  }
  return table;
}
