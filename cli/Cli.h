// SPDX-License-Identifier: GPL-3.0-or-later
// sonavel-cli: the command-line front end. Each command is one function that
// takes its arguments (after the command name) and returns the exit status.
// Commands share the disc model and the layers with the window program.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/DiscModel.h"
#include "platform/Settings.h"
#include "platform/Translate.h"

namespace sonavel {

using CliArgs = std::vector<std::string>;
// Settings a command offers as options, as their layers declare them.
using SettingOptions = std::span<const SettingKey* const>;

struct CliCommand {
  const char* name;
  const char* usage;    // arguments, e.g. "LETTER"
  const char* summary;  // one line for --help
  int (*run)(const CliArgs& args);
  SettingOptions options = {};  // listed by "sonavel-cli NAME --help"
};

// The key in options whose option is flag, or null.
const SettingKey* FindSettingOption(SettingOptions options, std::string_view flag);
// "[--server HOST[:PORT]] [--email LOCAL@DOMAIN] ..." for a usage line.
std::string SettingOptionsUsage(SettingOptions options);
// One entry per option for --help: the option and its value, its help, then
// in brackets the limits, the default and the environment variable; wrapped
// at 79 columns with the text from column 24.
std::string SettingOptionsHelp(SettingOptions options);
// Empty when the value in force of key is valid; otherwise a warning that
// says what was wrong and what happens instead: the default is used, or, for
// a server, nothing is sent anywhere.
std::string SettingWarning(const Settings& settings, const SettingKey& key);

// What people read (stderr, --help) is in the user's language; the results
// on stdout are read by scripts and stay as they are in every language.

// "usage: sonavel-cli <arguments>", its first word translated.
std::string UsageText(const std::string& arguments);

// Prints "sonavel-cli: <message>" to stderr and returns 2 (usage) or 1.
int CliError(const std::string& message, int status = 1);

// The drive table of the run. The first call prints to stderr, once, the
// lines of the images left out of it.
const DriveTable& CliDrives();

// A disc model with the drive at that letter selected and its table of
// contents read, or null after printing an error (unknown drive). Prints the
// table's warnings to stderr.
std::unique_ptr<DiscModel> OpenDiscAt(const std::string& letter);

struct MetadataLookupResult;
// The index of the release `mbid` names in `result` (0 for an empty mbid):
// 0, or after printing that there is no such release, 1.
int FindRelease(const MetadataLookupResult& result, const std::string& mbid, size_t& index);

int CmdDrives(const CliArgs& args);
int CmdToc(const CliArgs& args);
// sonavel-cli eject LETTER: opens the tray; 1 when the drive refuses or is a disc image.
int CmdEject(const CliArgs& args);
int CmdRip(const CliArgs& args);
int CmdDiscId(const CliArgs& args);
int CmdLookup(const CliArgs& args);
int CmdOffset(const CliArgs& args);

}  // namespace sonavel
