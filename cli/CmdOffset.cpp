// SPDX-License-Identifier: GPL-3.0-or-later
// sonavel-cli offset find: the command line's side of FindReadOffset. The
// offset alone on stdout (or one JSON object), the details on stderr.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <string>

#include "cli/Cli.h"
#include "cli/Json.h"
#include "model/ReadOffset.h"
#include "model/SettingKeys.h"
#include "model/SettingsFile.h"
#include "platform/Settings.h"

namespace sonavel {

namespace {

// Shared by the help text and every usage error of the offset command.
constexpr const char* kUsageArguments = "offset find LETTER [--save] [--json] [--accuraterip-server HOST[:PORT]]";

std::string Help() {
  return UsageText(kUsageArguments) + "\n\n" +
         Tr("Finds the read offset of the drive LETTER from the disc in it, which the\n"
         "AccurateRip database must know: every audio track is read once and every\n"
         "offset from -2940 to +2940 samples is tried against the database.\n\n"
         "  --save                keep the offset as the drive's read offset, with\n"
         "                        today's date, in Sonavel's settings (not for an image)\n"
         "  --json                print one JSON object instead of the offset\n"
         "  --accuraterip-server HOST[:PORT]\n"
         "                        the AccurateRip server (SONAVEL_ACCURATERIP_SERVER)\n\n"
         "stdout holds the offset alone (\"+667\"); stderr the tracks that agree, their\n"
         "confidence and the drive. Exit status: 0 found, 1 not found (the reason is on\n"
         "stderr), 2 bad usage.\n");
}

// Shows the reading percentage in place on stderr; when `shown` is false it draws nothing and
// clears nothing.
class TerminalProgress final : public OffsetFindProgress {
 public:
  explicit TerminalProgress(bool shown) : m_shown(shown) {}
  ~TerminalProgress() override {
    // On destruction, a carriage return and an erase-to-end-of-line remove the drawn line, but
    // only if something was drawn.
    if (m_drawn) std::fputs("\r\033[K", stderr);
  }
  void Reading(uint64_t done, uint64_t total) override {
    if (!m_shown) return;
    // A total of 0 counts as 100%; for example, 1500 of 3000 gives 50.
    const int percent = int(total ? done * 100 / total : 100);
    // A redraw happens only when the whole percent changes, so at most 101 draws are made.
    if (percent == m_last) return;
    m_last = percent;
    m_drawn = true;
    const std::string text = Tr("reading the disc: {percent}", {{"percent", std::to_string(percent) + "%"}});
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
  }

 private:
  // m_last starts at -1 so that even a first report of 0% is drawn.
  bool m_shown, m_drawn = false;
  int m_last = -1;
};

// Prefers the drive's own identity, "vendor model (revision)"; if it cannot be read, falls back to
// the drive table entry at the disc's drive index.
std::string DriveText(const DiscModel& doc) {
  StatusOr<DriveIdentity> id = doc.Disc().GetDrive().Identity();
  if (id.ok()) return id->vendor + " " + id->model + (id->revision.empty() ? "" : " (" + id->revision + ")");
  const DriveEntry& e = doc.Disc().GetDrives().Entries()[size_t(doc.Disc().GetDriveIndex())];
  // Also the JSON's "drive": the same words in every language.
  return e.isImage ? "disc image " + e.source : e.vendor + " " + e.product;
}

// Settings come from the user's settings file, so --save writes to it; a new letter argument after
// the first, or a dash argument other than the three options, is an unknown argument.
int CmdOffsetFind(const CliArgs& args) {
  std::string letter;
  bool save = false, json = false;
  SettingsFileStore store(UserSettingsFilePath());
  Settings settings(store);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--save") save = true;
    else if (args[i] == "--json") json = true;
    else if (args[i] == setting::kAccurateRipServer.option && i + 1 < args.size()) {
      if (!settings.Override(setting::kAccurateRipServer, args[i + 1]))
        return CliError(Tr("{option} '{value}' is not {expected}",
                           {{"option", setting::kAccurateRipServer.option},
                            {"value", args[i + 1]},
                            {"expected", setting::kAccurateRipServer.Expectation()}}),
                        2);
      // Skips the value just applied.
      ++i;
    } else if (letter.empty() && args[i].rfind("-", 0) != 0) letter = args[i];
    else
      return CliError(Tr("unknown argument '{argument}'", {{"argument", args[i]}}) + "\n" + UsageText(kUsageArguments),
                      2);
  }
  if (letter.empty()) return CliError(std::string(Tr("missing drive letter")) + "\n" + UsageText(kUsageArguments), 2);
  // An invalid server is only reported here; the search itself then decides what happens.
  if (std::string warning = SettingWarning(settings, setting::kAccurateRipServer); !warning.empty())
    CliError(warning, 0);

  auto doc = OpenDiscAt(letter);
  // OpenDiscAt has already printed the error.
  if (!doc) return 1;
  // An empty track list means there is no disc, or its table of contents could not be read.
  if (doc->Tracks().empty()) return CliError(Tr("no disc, or its table of contents cannot be read"));
  // The progress line is drawn only when JSON is off and stderr is a terminal.
  TerminalProgress progress(!json && isatty(STDERR_FILENO) == 1);
  const OffsetFindOutcome out = FindReadOffset(doc->Disc().GetDrive(), doc->Disc().GetToc(), AccurateRipServerSetting(settings),
                                               AccurateRipLimitsSetting(settings), &progress);
  const std::string drive = DriveText(*doc);
  const std::string agree = AgreeingTracks(out, true);
  Json numbers = Json::array();
  // Each agreeing track's position is mapped to its disc track number through out.trackNumbers.
  for (const OffsetTrackMatch& m : out.finding.tracks)
    numbers.push_back({{"number", out.trackNumbers.at(m.position)}, {"confidence", m.confidence}});
  const bool found = out.kind == OffsetFindOutcome::Kind::kFound;
  std::string saved;
  bool savedOk = false;
  // Nothing is saved unless an offset was found and --save was given, so `saved` stays empty
  // otherwise.
  if (found && save) {
    if (doc->Disc().IsImageDrive()) {
      saved = Tr("not saved: a disc image has no read offset to keep");
    } else if (!SaveFoundReadOffset(settings, out.finding.offset, std::time(nullptr)) ||
               !store.LastError().empty()) {
      // A save counts as failed when SaveFoundReadOffset refuses or the file store reports an
      // error; with no store error, the refusal is put down to the range.
      const std::string why =
          store.LastError().empty() ? std::string(Tr("the offset is out of range")) : store.LastError();
      saved = Tr("not saved: {reason}", {{"reason", why}});
    } else {
      saved = Tr("saved as the drive's read offset");
      savedOk = true;
    }
  }
  if (json) {
    // "offset" is null when nothing was found, "reason" is null when it was, and "saved" is false
    // unless the save succeeded.
    const Json document = {{"found", found},
                           {"offset", found ? Json(out.finding.offset) : Json(nullptr)},
                           {"tracks", numbers},
                           {"drive", JsonText(drive)},
                           {"sectors_read", out.sectorsRead},
                           {"reason", found ? Json(nullptr) : Json(JsonText(out.reason))},
                           {"saved", savedOk}};
    std::fputs(DumpJson(document).c_str(), stdout);
  } else if (found) {
    // In text mode stdout holds only the signed offset, such as "+667", and nothing when none was
    // found.
    std::printf("%s\n", SignedOffsetText(out.finding.offset).c_str());
  }
  // The drive line always goes to stderr, found or not.
  std::fprintf(stderr, "%s\n", Tr("drive: {drive}", {{"drive", drive}}).c_str());
  // Not finding an offset is exit status 1, with the reason on stderr.
  if (!found) return CliError(Tr("no read offset found: {reason}", {{"reason", out.reason}}));
  std::fprintf(stderr, "%s\n%s\n", Tr("tracks that agree: {tracks}", {{"tracks", agree}}).c_str(),
               Tr("{count} sectors read", {{"count", std::to_string(out.sectorsRead)}}).c_str());
  if (!saved.empty()) std::fprintf(stderr, "%s\n", saved.c_str());
  // Saving for an image has no effect by design; a failed save is a failure.
  return !saved.empty() && !savedOk && !doc->Disc().IsImageDrive() ? 1 : 0;
}

}  // namespace

// "find" is the only subcommand; --help or -h in first place prints the help.
int CmdOffset(const CliArgs& args) {
  if (args.empty()) return CliError(std::string(Tr("missing command")) + "\n" + UsageText(kUsageArguments), 2);
  if (args[0] == "--help" || args[0] == "-h") {
    std::printf("%s", Help().c_str());
    return 0;
  }
  if (args[0] == "find") {
    const CliArgs rest(args.begin() + 1, args.end());
    // "find --help" alone prints the help; with other arguments, --help is rejected as an unknown
    // argument.
    if (rest.size() == 1 && (rest[0] == "--help" || rest[0] == "-h")) {
      std::printf("%s", Help().c_str());
      return 0;
    }
    return CmdOffsetFind(rest);
  }
  // Any other first word is a usage error with status 2.
  return CliError(Tr("unknown offset command '{command}'", {{"command", args[0]}}) + "\n" + UsageText(kUsageArguments), 2);
}

}  // namespace sonavel
