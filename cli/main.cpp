// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "cli/Cli.h"
#include "model/MetadataLookup.h"
#include "model/SettingsRegistry.h"
#include "platform/Translate.h"
#include "platform/Version.h"

using namespace sonavel;

namespace {

const CliCommand kCommands[] = {
    {"drives", "", N_("list the drives: letter, vendor and product"), CmdDrives},
    {"toc", "LETTER", N_("print the table of contents of the disc in a drive"), CmdToc},
    {"eject", "LETTER", N_("open the drive's tray"), CmdEject},
    {"rip", "LETTER [OPTIONS]", N_("rip tracks to tagged MP3, FLAC or Opus files; 'sonavel-cli rip --help' for the options"),
     CmdRip},
    {"discid", "LETTER [--musicbrainz] [OPTIONS]",
     N_("print the CDDB disc ID, offsets and length, or the MusicBrainz disc ID"),
     CmdDiscId, setting::kCddbKeys},
    {"lookup", "LETTER [--release MBID] [--json] [OPTIONS]",
     N_("look the disc up (see --metadata); --json lists every release found"),
     CmdLookup, setting::kLookupKeys},
    {"offset", "find LETTER [OPTIONS]", N_("find the drive's read offset from a disc AccurateRip knows"), CmdOffset},
};

// "sonavel-cli COMMAND --help" for the commands without a help of their own.
bool CommandHelp(const CliCommand& c, const CliArgs& args) {
  if (args.size() != 1 || (args[0] != "--help" && args[0] != "-h") || !std::strcmp(c.name, "rip") ||
      !std::strcmp(c.name, "offset"))
    return false;
  std::printf("%s\n\n%s\n", UsageText(std::string(c.name) + (*c.usage ? " " : "") + c.usage).c_str(), Tr(c.summary));
  if (!c.options.empty())
    std::printf("\n%s\n%s", Tr("options (each wins over its environment variable):"),
                SettingOptionsHelp(c.options).c_str());
  std::printf("\n%s\n", Tr("Exit status: 0 success, 1 failure, 2 bad usage."));
  return true;
}

void Usage(FILE* out) {
  std::fprintf(out, "%s\n\n%s", UsageText("COMMAND [ARGS]").c_str(),
               Tr("Reads audio CDs and disc images as Sonavel does. Disc images named in\n"
                  "SONAVEL_DISC_IMAGES (paths separated by ':') appear as drives after the\n"
                  "real ones, lettered from 'd'. 'sonavel-cli COMMAND --help' describes a\n"
                  "command; 'sonavel-cli --version' prints the version.\n\ncommands:\n"));
  for (const CliCommand& c : kCommands) {
    std::string head = std::string(c.name) + (*c.usage ? " " : "") + c.usage;
    std::fprintf(out, "  %-44s %s\n", head.c_str(), Tr(c.summary));
  }
}

// Flushes stdout and turns a failed write of the output (a full disk, a closed
// pipe) into a message on stderr and status 1; a command's own failure status
// is kept.
int FinishOutput(int status) {
  const bool failedBefore = std::ferror(stdout) != 0;
  errno = 0;
  if (std::fflush(stdout) == 0 && !failedBefore) return status;
  const int error = errno;
  // A reader that stopped reading (`| head`) is the end of the output, not an error to report.
  if (error == EPIPE) return status != 0 ? status : 1;
  CliError(Tr("cannot write the output: {reason}", {{"reason", error ? std::strerror(error) : Tr("write error")}}));
  return status != 0 ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Messages in the user's language; numbers, dates and sorting stay in the C
  // locale, since machine-read output and settings' values depend on them.
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  BindMessageCatalogs();
  // A closed stdout shows as EPIPE from writes, which FinishOutput handles.
  signal(SIGPIPE, SIG_IGN);
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    Usage(stdout);
    return FinishOutput(0);
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("sonavel-cli %s\n", kVersion);
    return FinishOutput(0);
  }
  CliArgs args(argv + 2, argv + argc);
  for (const CliCommand& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return FinishOutput(CommandHelp(c, args) ? 0 : c.run(args));
  CliError(Tr("unknown command '{command}'; try 'sonavel-cli --help'", {{"command", argv[1]}}));
  return 2;
}
