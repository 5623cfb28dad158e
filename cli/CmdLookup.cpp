// SPDX-License-Identifier: GPL-3.0-or-later
// sonavel-cli discid and lookup: the disc identifier of a drive, and the
// lookup of its disc in the CDDB server of the settings.
#include <cstdio>
#include <string>
#include <vector>

#include "cddb/CDDB.h"
#include "cddb/CDDBLookup.h"
#include "net/CancelToken.h"
#include "cddb/CddbSettings.h"
#include "cli/Cli.h"
#include "platform/CdDrive.h"
#include "platform/Settings.h"

namespace sonavel {

namespace {

std::string Usage(const char* command) {
  return std::string("usage: sonavel-cli ") + command + " LETTER " + SettingOptionsUsage(setting::kCddbKeys);
}

// Server text made safe for a terminal: C0 controls other than tab, DEL and
// the C1 controls are written as \xNN (C1 as the bytes of their UTF-8 form).
std::string Printable(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      escape(c);
      escape(static_cast<unsigned char>(text[++i]));
    } else {
      out += char(c);
    }
  }
  return out;
}

// The table of contents of the disc in the drive at `letter`; empty when
// there is no such drive or no readable disc.
Toc TocAt(char letter) {
  CdSystem& cd = CurrentCdSystem();
  const std::vector<DriveEntry>& drives = CliDrives().Entries();
  for (size_t i = 0; i < drives.size(); ++i) {
    if (drives[i].letter != letter) continue;
    StatusOr<CdDrive> drive = cd.Open(i);
    if (!drive.ok()) return {};
    StatusOr<Toc> toc = drive->ReadToc();
    return toc.ok() ? std::move(*toc) : Toc{};
  }
  return {};
}

// A failed query or read: its message, code and the code's words.
int Failure(const CddbLookupResult& r) { return CliError(r.ToStatus().message()); }

// The drive letter and the lookup options, or false after printing why.
bool ParseArguments(const CliArgs& args, const char* command, Settings& settings, std::string& drive,
                    int& status) {
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const SettingKey* found = FindSettingOption(setting::kCddbKeys, args[i]);
    if (!found) {
      if (args[i].size() > 1 && args[i][0] == '-') {
        status = CliError("unknown option '" + Printable(args[i]) + "'; " + Usage(command), 2);
        return false;
      }
      positional.push_back(args[i]);
      continue;
    }
    if (i + 1 >= args.size()) {
      status = CliError(std::string(found->option) + " needs a value: " + found->Expectation(), 2);
      return false;
    }
    if (!settings.Override(*found, args[++i])) {
      status =
          CliError(std::string(found->option) + " '" + Printable(args[i]) + "' is not " + found->Expectation(), 2);
      return false;
    }
  }
  if (positional.size() != 1) {
    status = CliError(Usage(command), 2);
    return false;
  }
  if (positional[0].size() != 1 || !CliDrives().ByLetter(positional[0][0])) {
    status = CliError("no drive at letter '" + Printable(positional[0]) + "' (see 'sonavel-cli drives')");
    return false;
  }
  for (const SettingKey* key : setting::kCddbKeys) {
    // Reported, not fatal: an invalid server fails the lookup with 10022,
    // the others fall back to their defaults.
    std::string warning = SettingWarning(settings, *key);
    if (!warning.empty()) CliError(Printable(warning), 0);
  }
  drive = positional[0];
  return true;
}

}  // namespace

int CmdDiscId(const CliArgs& args) {
  MemorySettingsStore store;
  Settings settings(store);
  std::string drive;
  int status = 0;
  if (!ParseArguments(args, "discid", settings, drive, status)) return status;
  CCDDBTrackPositions positions;
  if (!CCDDB::GetTrackPositions(TocAt(drive[0]), positions))
    return CliError("An error occurred while retrieving the DISC ID");
  const uint32_t discId = CCDDB::ComputeDiscIdFromPositions(positions);
  std::printf("id       %08x\n", discId);
  std::printf("tracks   %zu\n", positions.size() - 1);
  std::printf("offsets ");
  for (size_t i = 0; i + 1 < positions.size(); ++i) std::printf(" %d", positions[i].FrameAddress());
  std::printf("\nlength   %d\n", positions.back().WholeSeconds());
  return 0;
}

int CmdLookup(const CliArgs& args) {
  MemorySettingsStore store;
  Settings settings(store);
  std::string drive;
  int status = 0;
  if (!ParseArguments(args, "lookup", settings, drive, status)) return status;

  CancelToken never;
  CddbLookupResult r = LookupCdInfo(TocAt(drive[0]), CddbLookupSettings::From(settings), never);
  switch (r.outcome) {
    case CddbLookupOutcome::kNoDiscId: return CliError("An error occurred while retrieving the DISC ID");
    case CddbLookupOutcome::kQueryFailed: return Failure(r);
    case CddbLookupOutcome::kNoMatch: return CliError(r.Message());
    case CddbLookupOutcome::kCancelled: return CliError("cancelled");
    case CddbLookupOutcome::kReadFailed:
    case CddbLookupOutcome::kFound: break;
  }

  std::printf("matches:\n");
  for (const CCDDBQueryResult& m : r.matches)
    std::printf("  %s %08x  %s / %s\n", Printable(m.category).c_str(), m.discId, Printable(m.artist).c_str(),
                Printable(m.title).c_str());
  if (r.matches.size() == CCDDB::kMaxMatches)
    std::printf("  (only the first %zu matches are kept)\n", CCDDB::kMaxMatches);
  std::fflush(stdout);
  if (r.outcome == CddbLookupOutcome::kReadFailed) return Failure(r);
  if (!r.entryRead)
    return CliError("no entry: the server's reply to the read held no database entry for " +
                    Printable(r.matches.front().category) + " " + [&] {
                      char id[9];
                      std::snprintf(id, sizeof id, "%08x", r.matches.front().discId);
                      return std::string(id);
                    }());

  const CCDDBDiscRecord& record = r.record;
  std::printf("artist:  %s\nalbum:   %s\nyear:    %d\ngenre:   %s\n", Printable(record.artist).c_str(),
              Printable(record.title).c_str(), record.year, Printable(record.genre).c_str());
  for (size_t i = 0; i < record.trackTitles.size(); ++i)
    std::printf("  %2zu  %s\n", i + 1, Printable(record.trackTitles[i]).c_str());
  return 0;
}

}  // namespace sonavel
