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
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/CdioHandle.h"
#include "platform/System.h"
#include "platform/ImageSheet.h"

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

// The names after FILE and CDTEXTFILE in a cue sheet, and after FILE,
// AUDIOFILE, DATAFILE and CDTEXTFILE in a .toc, quoted or not, each at the
// start of a line. Reads at most the first megabyte of the regular file
// `path`, without waiting on a FIFO.
std::vector<std::string> NamedFiles(const std::string& path) {
  std::vector<std::string> names;
  StatusOr<std::string> text = sys::ReadRegularFile(path, size_t(1) << 20, true);
  if (!text.ok()) return names;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find_first_not_of(" \t");
    if (at == std::string::npos) continue;
    const size_t space = line.find_first_of(" \t", at);
    if (space == std::string::npos) continue;
    std::string keyword = line.substr(at, space - at);
    for (char& c : keyword) c = char(std::toupper(static_cast<unsigned char>(c)));
    if (keyword != "FILE" && keyword != "CDTEXTFILE" && keyword != "AUDIOFILE" && keyword != "DATAFILE") continue;
    at = line.find_first_not_of(" \t", space);
    if (at == std::string::npos) continue;
    size_t end;
    if (line[at] == '"') {
      end = line.find('"', ++at);
      if (end == std::string::npos) continue;
    } else {
      end = line.find_first_of(" \t\r", at);
      if (end == std::string::npos) end = line.size();
    }
    if (end > at) names.push_back(line.substr(at, end - at));
  }
  return names;
}

std::string SameNamedBin(const std::string& cuePath) { return CueFileName(cuePath, {}); }

// Writes `sheet`'s text (without its mark) to image.<suffix> in a new
// private temporary folder, with image.bin beside it linked to `data` when
// that is given; the folder, or empty when it cannot be made.
std::string StageSheet(const ImageSheet& sheet, const std::string& suffix, const std::string& data) {
  std::error_code error;
  std::string pattern = (std::filesystem::temp_directory_path(error) / "sonavel-image-XXXXXX").string();
  if (error || !mkdtemp(pattern.data())) return "";
  const std::string folder = pattern;
  bool ok = true;
  {
    std::ofstream out(folder + "/image." + suffix, std::ios::binary);
    out.write(sheet.text.data(), std::streamsize(sheet.text.size()));
    out.close();
    ok = bool(out);
  }
  if (ok && !data.empty()) {
    std::filesystem::create_symlink(std::filesystem::absolute(data, error), folder + "/image.bin", error);
    ok = !error;
  }
  if (!ok) {
    std::filesystem::remove_all(folder, error);
    return "";
  }
  return folder;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

std::string NamedFileProblem(const std::string& image) {
  const std::string suffix = Suffix(image);
  if (suffix != "cue" && suffix != "toc") return "";
  const size_t slash = image.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : image.substr(0, slash + 1);
  for (const std::string& name : NamedFiles(image)) {
    // libcdio may take a name as it stands or beside the sheet: whichever
    // of them is there must be a regular file.
    std::vector<std::string> places{name};
    if (name.front() != '/' && !folder.empty()) places.push_back(folder + name);
    for (const std::string& place : places) {
      struct stat st;
      if (stat(place.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return BaseName(name) + ": not a regular file";
    }
  }
  return "";
}

std::string CueDataFile(const std::string& path) {
  if (Suffix(path) != "cue") return "";
  StatusOr<ImageSheet> sheet = ReadImageSheet(path);
  return sheet.ok() ? CueFileName(path, sheet->text) : std::string();
}

void CdioDeleter::operator()(CdIo_t* p) const {
  cdio_destroy(p);
  if (!staged.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(staged, ignored);
  }
}

std::string ImageProblem(const std::string& path) {
  if (std::string why = FileProblem(path); !why.empty()) return why;
  if (std::string why = NamedFileProblem(path); !why.empty()) return why;
  std::vector<std::string> data;
  const std::string suffix = Suffix(path);
  if (suffix == "cue") {
    const std::string file = CueDataFile(path);
    if (file.empty()) return "cannot be read";
    data.push_back(file);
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
  if (suffix == "cue" || suffix == "toc") {
    StatusOr<ImageSheet> sheet = ReadImageSheet(source);
    if (!sheet.ok()) return nullptr;
    const bool cue = suffix == "cue";
    std::string data = cue ? CueFileName(source, sheet->text) : std::string();
    if (!sheet->byteOrderMark && (!cue || data == SameNamedBin(source)))
      return CdioPtr(cue ? cdio_open_cue(source.c_str()) : cdio_open_cdrdao(source.c_str()));
    std::string staged = StageSheet(*sheet, suffix, data);
    if (staged.empty()) return nullptr;
    const std::string copy = staged + "/image." + suffix;
    CdioPtr cdio(cue ? cdio_open_cue(copy.c_str()) : cdio_open_cdrdao(copy.c_str()), CdioDeleter{staged});
    if (!cdio) CdioDeleter{staged}(nullptr);
    return cdio;
  }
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
