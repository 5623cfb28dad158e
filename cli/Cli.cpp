#include "Cli.h"

#include <cstdio>

int CliError(const std::string& message, int status) {
  std::fprintf(stderr, "sonavel-cli: %s\n", message.c_str());
  return status;
}

std::unique_ptr<Doc> OpenDocAt(const std::string& letter) {
  auto doc = std::make_unique<Doc>();
  if (letter.size() != 1) {
    CliError("'" + letter + "' is not a drive letter");
    return nullptr;
  }
  for (int i = 0; i < int(sizeof doc->m_driveLetters) && doc->m_driveLetters[i]; ++i) {
    if (doc->m_driveLetters[i] == letter[0]) {
      doc->SelectDrive(i);
      return doc;
    }
  }
  CliError("no drive at letter '" + letter + "' (see 'sonavel-cli drives')");
  return nullptr;
}

int CmdDrives(const CliArgs& args) {
  if (!args.empty()) return CliError("drives takes no arguments", 2);
  Doc doc;
  if (doc.m_cdList.count == 0) {
    std::printf("No CD drive found\n");
    return 0;
  }
  for (int i = 0; i < doc.m_cdList.count; ++i) {
    const CdDriveRecord& r = doc.m_cdList.drives[i];
    std::printf("%c  %s %s\n", doc.m_driveLetters[i] ? doc.m_driveLetters[i] : '?', r.vendor, r.product);
  }
  return 0;
}

int CmdToc(const CliArgs& args) {
  if (args.size() != 1) return CliError("usage: sonavel-cli toc LETTER", 2);
  auto doc = OpenDocAt(args[0]);
  if (!doc) return 1;
  if (doc->m_tracks.empty()) return CliError("no disc, or its table of contents cannot be read");
  std::printf("%5s %8s %8s  %s\n", "track", "start", "length", "title");
  for (size_t i = 0; i < doc->m_tracks.size(); ++i) {
    const TrackEntry& t = doc->m_tracks[i];
    std::printf("%5d %8u %8u  %s\n", int(doc->m_toc.firstTrack + i), t.start, t.length, t.title.c_str());
  }
  // The descriptor after the last track's is the lead-out.
  std::printf("%5s %8u\n", "lead-out", TocAddress(doc->m_toc.descriptors[doc->m_tracks.size()]));
  return 0;
}
