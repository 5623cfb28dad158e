// SPDX-License-Identifier: GPL-3.0-or-later
// The settings engine: each key (SettingKey, declared by the layer that reads
// it) has a name in the settings store, an environment variable that
// overrides the stored value, a default and a check.
//
// Precedence, highest first: a value given on the command line (Override),
// the environment variable when set and not empty, the stored value, the
// default. A Settings object is used by one thread at a time; callers that
// run work on another thread copy the values they need first.
#pragma once

#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

namespace sonavel {

// Where stored values live: the window program backs it with its config file,
// the command line and the tests with MemorySettingsStore.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // False when nothing is stored under key.
  virtual bool Read(const std::string& key, std::string& value) const = 0;
  virtual void Write(const std::string& key, const std::string& value) = 0;
};

class MemorySettingsStore final : public SettingsStore {
 public:
  bool Read(const std::string& key, std::string& value) const override;
  void Write(const std::string& key, const std::string& value) override;

 private:
  std::map<std::string, std::string> m_values;
};

// Where a setting is offered: its group in the command line's help and in
// Preferences.
enum class SettingGroup {
  kCddb,      // the CDDB lookup: sonavel-cli lookup, discid and rip
  kMetadata,  // the lookup beyond CDDB: MusicBrainz, the cover
  kFiles,     // what a rip's files hold and where they go
  kReading,   // how a rip reads the disc and proves its tracks
  kWindow,    // the window program only (Preferences), no option
  kKept,      // kept by the program itself, offered nowhere
};

// One value of a setting that offers a list: its text and the label
// Preferences shows for it.
struct SettingChoice {
  const char* value;
  const char* label;
};

// One setting. Each layer declares the keys it reads beside its own code
// (cddb/CddbSettings.h, accuraterip/AccurateRipSettings.h, rip/RipSettings.h), with
// what the front ends need to offer it: the command-line option, a line of
// help, its group, for numbers the limits that input fields take over, and
// for a list its choices. model/SettingsRegistry.h lists every key once.
struct SettingKey {
  const char* name;       // key in the store
  const char* variable;   // environment variable that overrides it
  const char* fallback;   // default text; always accepted
  const char* option;     // command-line option, e.g. "--server"
  const char* valueName;  // what follows the option in help texts, e.g. "HOST[:PORT]"
  const char* help;       // one line for --help, lower case, no full stop; a number's unit in it
  const char* expected = nullptr;  // for messages: what a valid value is ("HOST or HOST:PORT"); null for a number
  // Null for a number: decimal digits, a sign only when min < 0, from min to max.
  bool (*check)(std::string_view text) = nullptr;
  long min = 0, max = 0;
  SettingGroup group = SettingGroup::kKept;
  // The values a list offers, in its order; each is one the key accepts.
  // Empty for free text, a number's range or on|off (a check box).
  std::span<const SettingChoice> choices = {};

  bool IsNumber() const { return check == nullptr; }
  // Whether text is a valid value of this key.
  bool Accepts(std::string_view text) const;
  // What a valid value is, in words: expected, or for a number "5 or 6",
  // "a number from 100 to 600000".
  std::string Expectation() const;
};

// Checks for keys that are not numbers, usable by the window's input fields too.
// "host" or "host:port" with port 1-65535; no spaces, "/", "?", "#", "@", "[", "]".
bool IsHostPort(std::string_view text);
// Empty, or local@domain: one "@", a local part of printable non-space bytes,
// a domain of dot-separated non-empty labels of letters, digits, "-" or
// non-ASCII bytes; valid UTF-8, at most 254 bytes.
bool IsContactEmail(std::string_view text);

// A host and port read from a "host[:port]" setting.
struct HostPort {
  std::string host;
  int port = 80;
};
// Reads "host" or "host:port" (port 1-65535, 80 when left out); false for
// anything else, leaving out untouched.
bool ParseHostPort(std::string_view text, HostPort& out);

class Settings {
 public:
  // Reads an environment variable; null when it is not set.
  using Environment = std::function<const char*(const char*)>;

  // store must outlive the object. env defaults to the process environment.
  explicit Settings(SettingsStore& store, Environment env = {});

  // The value in force, by precedence, whether or not it passes the check.
  std::string Raw(const SettingKey& key) const;
  // The value in force when it passes the check, otherwise the default.
  std::string Text(const SettingKey& key) const;
  // Text read as a decimal number.
  long Number(const SettingKey& key) const;
  // Empty when the value in force passes the check, otherwise one line that
  // names where it came from and what is wrong.
  std::string Problem(const SettingKey& key) const;

  // The stored value or the default, ignoring overrides: what a settings
  // dialog shows and edits.
  std::string Stored(const SettingKey& key) const;
  // Checks text and stores it; false (store untouched) when it fails the check.
  bool Store(const SettingKey& key, std::string_view text);
  // True when the environment or the command line decides the value.
  bool IsOverridden(const SettingKey& key) const;
  // True when a value other than the default is in force: the command line,
  // the environment or the store gives one.
  bool IsSet(const SettingKey& key) const;
  // True when the command line decides the value.
  bool IsFromCommandLine(const SettingKey& key) const;
  // A command-line value that wins over everything; false when it fails the check.
  bool Override(const SettingKey& key, std::string_view text);

  // A host[:port] key; an invalid value gives an empty host, which no
  // exchange can reach (it fails with 10022), so a mistyped setting never
  // sends requests to some other server.
  HostPort Server(const SettingKey& key) const;

 private:
  enum class Source { Default, Store, Environment, CommandLine };
  std::string Lookup(const SettingKey& key, Source& source) const;

  SettingsStore& m_store;
  Environment m_env;
  std::map<std::string, std::string> m_overrides;
};

}  // namespace sonavel
