#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Cli.h"

namespace {

const CliCommand kCommands[] = {
    {"drives", "", "list the drives: letter, vendor and product", CmdDrives},
    {"toc", "LETTER", "print the table of contents of the disc in a drive", CmdToc},
    {"rip", "LETTER [OPTIONS]", "rip tracks to tagged MP3 files; 'sonavel-cli rip --help' for the options",
     CmdRip},
    {"discid", "LETTER", "print the CDDB disc identifier, track offsets and length of a disc", CmdDiscId},
    {"lookup", "LETTER", "look the disc up in the CDDB server and print the first match's record", CmdLookup},
};

void Usage(FILE* out) {
  std::fprintf(out,
               "usage: sonavel-cli COMMAND [ARGS]\n\n"
               "Reads audio CDs and disc images as Sonavel does. Disc images named in\n"
               "SONAVEL_DISC_IMAGES (paths separated by ':') appear as drives after the\n"
               "real ones, lettered from 'd'.\n\ncommands:\n");
  for (const CliCommand& c : kCommands) {
    std::string head = std::string(c.name) + (*c.usage ? " " : "") + c.usage;
    std::fprintf(out, "  %-44s %s\n", head.c_str(), c.summary);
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
  CliError(std::string("cannot write the output: ") + (error ? std::strerror(error) : "write error"));
  return status != 0 ? status : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return 2;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") || !std::strcmp(argv[1], "help")) {
    Usage(stdout);
    return FinishOutput(0);
  }
  CliArgs args(argv + 2, argv + argc);
  for (const CliCommand& c : kCommands)
    if (!std::strcmp(argv[1], c.name)) return FinishOutput(c.run(args));
  CliError(std::string("unknown command '") + argv[1] + "'; try 'sonavel-cli --help'");
  return 2;
}
