// SPDX-License-Identifier: GPL-3.0-or-later
// sonavel-cli: the command-line front end. Each command is one function that
// takes its arguments (after the command name) and returns the exit status.
// Commands share the disc model and the layers with the window program.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/DiscModel.h"

namespace sonavel {

using CliArgs = std::vector<std::string>;

struct CliCommand {
  const char* name;
  const char* usage;    // arguments, e.g. "LETTER"
  const char* summary;  // one line for --help
  int (*run)(const CliArgs& args);
};

// Prints "sonavel-cli: <message>" to stderr and returns 2 (usage) or 1.
int CliError(const std::string& message, int status = 1);

// A disc model with the drive at that letter selected and its table of
// contents read, or null after printing an error (unknown drive).
std::unique_ptr<DiscModel> OpenDiscAt(const std::string& letter);

int CmdDrives(const CliArgs& args);
int CmdToc(const CliArgs& args);
int CmdRip(const CliArgs& args);
int CmdDiscId(const CliArgs& args);
int CmdLookup(const CliArgs& args);

}  // namespace sonavel
