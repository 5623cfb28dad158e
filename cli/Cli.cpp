// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Cli.h"

#include <cstdio>
#include <ctime>
#include <optional>

#include "model/ReadOffset.h"
#include "model/SettingKeys.h"

namespace sonavel {

const SettingKey* FindSettingOption(SettingOptions options, std::string_view flag) {
  // Exact match on the option text. The first matching key wins, and nullptr is returned when none
  // matches.
  for (const SettingKey* key : options)
    if (flag == key->option) return key;
  return nullptr;
}

std::string SettingOptionsUsage(SettingOptions options) {
  std::string usage;
  for (const SettingKey* key : options)
    usage += std::string(usage.empty() ? "" : " ") + "[" + key->option + " " + key->valueName + "]";
  return usage;
}

std::string SettingOptionsHelp(SettingOptions options) {
  // Description text starts at column 24 and wraps so that no line passes column 79.
  constexpr size_t kTextColumn = 24, kWidth = 79;
  std::string help;
  for (const SettingKey* key : options) {
    std::string line = std::string("  ") + key->option + " " + key->valueName;
    std::string text = std::string(Tr(key->help)) + " (";
    if (key->IsNumber()) {
      const std::string low = std::to_string(key->min), high = std::to_string(key->max);
      // Two neighbouring values, as with protocol 5 and 6, read "5 or 6". A wider range reads "100
      // to 600000".
      text += (key->max == key->min + 1 ? Tr("{min} or {max}", {{"min", low}, {"max", high}})
                                        : Tr("{min} to {max}", {{"min", low}, {"max", high}})) +
              "; ";
    }
    // An empty fallback leaves out the default clause.
    if (*key->fallback) text += Tr("default {value}", {{"value", key->fallback}}) + "; ";
    text += std::string(key->variable) + ")";
    // The text starts on the option's line when there is room, else below it.
    if (line.size() + 2 > kTextColumn) {
      help += line + "\n";
      line.clear();
    }
    // Pads to the text column; after an option that took its own line, this gives 24 spaces.
    line.resize(kTextColumn, ' ');
    size_t lineStart = help.size();
    help += line;
    size_t from = 0;
    bool first = true;
    while (from < text.size()) {
      size_t end = text.find(' ', from);
      if (end == std::string::npos) end = text.size();
      const std::string word = text.substr(from, end - from);
      // help.size() - lineStart is the width of the current output line. A word that would take it
      // past 79 starts a new line indented to column 24. The first word on a line is never moved,
      // so an overlong word overflows instead of looping forever.
      if (!first && help.size() - lineStart + 1 + word.size() > kWidth) {
        help += "\n";
        lineStart = help.size();
        help += std::string(kTextColumn, ' ');
        first = true;
      }
      help += (first ? "" : " ") + word;
      first = false;
      from = end + 1;
    }
    help += "\n";
  }
  return help;
}

std::string SettingWarning(const Settings& settings, const SettingKey& key) {
  const std::string problem = settings.Problem(key);
  // A valid setting gives an empty string, meaning no warning.
  if (problem.empty()) return problem;
  // A host[:port] key is read by Settings::Server, which gives no server at
  // all for an invalid value rather than the default one.
  const std::string instead = key.check == IsHostPort ? std::string(Tr("nothing is sent to a server of this setting"))
                              : *key.fallback ? Tr("the default {value} is used", {{"value", key.fallback}})
                                              : std::string(Tr("it is left out"));
  return Tr("warning: {problem} (it must be {expected}); {instead}",
            {{"problem", problem}, {"expected", key.Expectation()}, {"instead", instead}});
}

std::string UsageText(const std::string& arguments) { return std::string(Tr("usage:")) + " sonavel-cli " + arguments; }

// Prints to stderr and returns status, so callers can return it directly; status 0 is passed for
// warnings.
int CliError(const std::string& message, int status) {
  std::fprintf(stderr, "sonavel-cli: %s\n", message.c_str());
  return status;
}

const DriveTable& CliDrives() {
  // Drive problems are printed on the first call only; later calls return the same table without
  // printing.
  static bool shown = false;
  // Held for the life of the program, so that the table outlives any change.
  static const std::shared_ptr<CdSystem> system = CurrentCdSystem();
  const DriveTable& drives = system->Drives();
  if (!shown) {
    shown = true;
    for (const std::string& line : drives.Problems()) std::fprintf(stderr, "%s\n", line.c_str());
  }
  return drives;
}

std::unique_ptr<DiscModel> OpenDiscAt(const std::string& letter) {
  // Called here for its one-time report of drive problems.
  CliDrives();
  auto doc = std::make_unique<DiscModel>();
  if (letter.size() != 1) {
    CliError(Tr("'{letter}' is not a drive letter", {{"letter", letter}}));
    return nullptr;
  }
  const char* letters = doc->Disc().GetDriveLetters();
  // The letters stop at the first 0 or at kDriveLetters. The index of the match is the drive index
  // given to SelectDrive.
  for (int i = 0; i < DriveDisc::kDriveLetters && letters[i]; ++i) {
    if (letters[i] == letter[0]) {
      doc->SelectDrive(i);
      for (const std::string& line : doc->Disc().GetTocWarnings()) std::fprintf(stderr, "%s\n", line.c_str());
      return doc;
    }
  }
  CliError(Tr("no drive at letter '{letter}' (see 'sonavel-cli drives')", {{"letter", letter}}));
  return nullptr;
}

int CmdDrives(const CliArgs& args) {
  if (!args.empty()) return CliError(Tr("drives takes no arguments"), 2);
  CliDrives();
  DiscModel doc;
  const std::vector<DriveEntry>& drives = doc.Disc().GetDrives().Entries();
  if (drives.empty()) {
    std::printf("No CD drive found\n");
    return 0;
  }
  // A drive that says what it is shows its listed offset; the list is
  // fetched only for such a drive.
  MemorySettingsStore store;
  Settings settings(store);
  // Empty until the first drive that reports its identity, so the offset list is loaded at most
  // once, and not at all when no drive identifies itself.
  std::optional<StatusOr<std::vector<DriveOffsetEntry>>> list;
  for (size_t i = 0; i < drives.size(); ++i) {
    const DriveEntry& drive = drives[i];
    // An image entry is never opened. It prints like a drive without an identity, with its listed
    // vendor and product.
    StatusOr<CdDrive> open = drive.isImage ? StatusOr<CdDrive>(Status::NotFound("image")) : CurrentCdSystem()->Open(i);
    StatusOr<DriveIdentity> id = open.ok() ? open->Identity() : StatusOr<DriveIdentity>(open.status());
    if (!id.ok()) {
      std::printf("%c  %s %s\n", drive.letter, drive.vendor.c_str(), drive.product.c_str());
      continue;
    }
    if (!list) {
      std::string warning;
      list = LoadDriveOffsets(AccurateRipServerSetting(settings), AccurateRipLimitsSetting(settings),
                              DriveOffsetsCachePath(), std::time(nullptr), &warning);
      if (!warning.empty()) CliError(Tr("warning: {message}", {{"message", warning}}), 0);
      // A list that failed to load is warned about once; every drive after that shows the "not in
      // the list" text.
      if (!list->ok())
        CliError(Tr("warning: the AccurateRip drive list is not available: {reason}",
                    {{"reason", list->status().message()}}),
                 0);
    }
    const DriveOffsetEntry* listed = list->ok() ? FindDriveOffset(**list, id->vendor, id->model) : nullptr;
    const std::string offset = listed ? "read offset " + SignedOffsetText(listed->offset) +
                                            " (AccurateRip drive list: " + listed->name + ")"
                                      : "read offset not in the AccurateRip drive list";
    std::printf("%c  %s %s  %s\n", drive.letter, id->vendor.c_str(), id->model.c_str(), offset.c_str());
  }
  return 0;
}

int CmdEject(const CliArgs& args) {
  if (args.size() != 1) return CliError(UsageText("eject LETTER"), 2);
  // Only a one-character argument is looked up as a letter.
  const DriveEntry* entry = args[0].size() == 1 ? CliDrives().ByLetter(args[0][0]) : nullptr;
  if (!entry) return CliError(Tr("no drive at letter '{letter}' (see 'sonavel-cli drives')", {{"letter", args[0]}}), 2);
  if (entry->isImage) return CliError(Tr("{letter} is a disc image: it has no tray to eject", {{"letter", args[0]}}));
  // The drive index is the letter's distance from the table's first letter.
  StatusOr<CdDrive> drive = CurrentCdSystem()->Open(size_t(entry->letter - DriveTable::kFirstLetter));
  if (!drive.ok()) return CliError(drive.status().message());
  if (Status ejected = drive->Eject(); !ejected.ok()) return CliError(ejected.message());
  return 0;
}

int CmdToc(const CliArgs& args) {
  if (args.size() != 1) return CliError(UsageText("toc LETTER"), 2);
  auto doc = OpenDiscAt(args[0]);
  if (!doc) return 1;
  const std::vector<TrackEntry> tracks = doc->Tracks();
  if (tracks.empty()) return CliError(Tr("no disc, or its table of contents cannot be read"));
  std::printf("%5s %8s %8s  %s\n", "track", "start", "length", "title");
  for (size_t i = 0; i < tracks.size(); ++i) {
    const TrackEntry& t = tracks[i];
    // The track number comes from the TOC entry at the same index as the row.
    std::printf("%5d %8u %8u  %s%s\n", doc->Disc().GetToc().tracks[i].number, t.start, t.length, t.title.c_str(),
                t.PreEmphasis() ? "  (pre-emphasis)" : "");
  }
  std::printf("%5s %8u\n", "lead-out", doc->Disc().GetToc().leadOut);
  return 0;
}

}  // namespace sonavel
