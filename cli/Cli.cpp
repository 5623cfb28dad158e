// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"

#include <cstdio>

namespace sonavel {

int CliError(const std::string& message, int status) {
  std::fprintf(stderr, "sonavel-cli: %s\n", message.c_str());
  return status;
}

std::unique_ptr<DiscModel> OpenDiscAt(const std::string& letter) {
  auto doc = std::make_unique<DiscModel>();
  if (letter.size() != 1) {
    CliError("'" + letter + "' is not a drive letter");
    return nullptr;
  }
  const char* letters = doc->GetDriveLetters();
  for (int i = 0; i < DiscModel::kDriveLetters && letters[i]; ++i) {
    if (letters[i] == letter[0]) {
      doc->SelectDrive(i);
      return doc;
    }
  }
  CliError("no drive at letter '" + letter + "' (see 'sonavel-cli drives')");
  return nullptr;
}

int CmdDrives(const CliArgs& args) {
  if (!args.empty()) return CliError("drives takes no arguments", 2);
  DiscModel doc;
  const std::vector<DriveEntry>& drives = doc.GetDrives().Entries();
  if (drives.empty()) {
    std::printf("No CD drive found\n");
    return 0;
  }
  for (const DriveEntry& drive : drives)
    std::printf("%c  %s %s\n", drive.letter, drive.vendor.c_str(), drive.product.c_str());
  return 0;
}

int CmdToc(const CliArgs& args) {
  if (args.size() != 1) return CliError("usage: sonavel-cli toc LETTER", 2);
  auto doc = OpenDiscAt(args[0]);
  if (!doc) return 1;
  if (doc->GetTracks().empty()) return CliError("no disc, or its table of contents cannot be read");
  std::printf("%5s %8s %8s  %s\n", "track", "start", "length", "title");
  for (size_t i = 0; i < doc->GetTracks().size(); ++i) {
    const TrackEntry& t = doc->GetTracks()[i];
    std::printf("%5d %8u %8u  %s\n", doc->GetToc().tracks[i].number, t.start, t.length, t.title.c_str());
  }
  std::printf("%5s %8u\n", "lead-out", doc->GetToc().leadOut);
  return 0;
}

}  // namespace sonavel
