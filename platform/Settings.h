// SPDX-License-Identifier: GPL-3.0-or-later
// The program's settings in one place: each key has a name in the settings
// store, an environment variable that overrides the stored value, a default
// and a check. Adding a key is one line in namespace setting below.
//
// Precedence, highest first: a value given on the command line (Override),
// the environment variable when set and not empty, the stored value, the
// default. A Settings object is used by one thread at a time; callers that
// run work on another thread copy the values they need first.
#pragma once

#include <functional>
#include <map>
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

struct SettingKey {
  const char* name;      // key in the store
  const char* variable;  // environment variable that overrides it
  const char* fallback;  // default text; always passes the check
  bool (*check)(std::string_view text);
};

// Checks, usable by the window's input fields too.
// "host" or "host:port" with port 1-65535; no spaces, "/", "?", "#", "@", "[", "]".
bool IsHostPort(std::string_view text);
// Empty, or local@domain: one "@", a local part of printable non-space bytes,
// a domain of dot-separated non-empty labels of letters, digits, "-" or
// non-ASCII bytes; valid UTF-8, at most 254 bytes.
bool IsContactEmail(std::string_view text);
// "5" or "6".
bool IsProtocolLevel(std::string_view text);
// Decimal milliseconds from 100 to 600000.
bool IsDeadlineMs(std::string_view text);
// "mp3", "flac" or "opus".
bool IsFormatName(std::string_view text);
// A FLAC compression level, "0" to "8".
bool IsFlacLevel(std::string_view text);
// An Opus bitrate in kbit/s, "6" to "512".
bool IsOpusKbps(std::string_view text);
// A drive's read offset in samples, "-44100" to "44100" (a leading "+" allowed).
bool IsReadOffset(std::string_view text);

namespace setting {
inline constexpr SettingKey kCddbServer{"cddb/server", "SONAVEL_CDDB_SERVER", "gnudb.gnudb.org:80", IsHostPort};
inline constexpr SettingKey kCddbEmail{"cddb/email", "SONAVEL_CDDB_EMAIL", "", IsContactEmail};
inline constexpr SettingKey kCddbProtocol{"cddb/protocol", "SONAVEL_CDDB_PROTO", "5", IsProtocolLevel};
inline constexpr SettingKey kCddbDeadlineMs{"cddb/deadline_ms", "SONAVEL_CDDB_DEADLINE_MS", "20000", IsDeadlineMs};
inline constexpr SettingKey kAccurateRipServer{"accuraterip/server", "SONAVEL_ACCURATERIP_SERVER",
                                               "www.accuraterip.com:80", IsHostPort};
inline constexpr SettingKey kFormat{"rip/format", "SONAVEL_FORMAT", "mp3", IsFormatName};
inline constexpr SettingKey kFlacLevel{"rip/flac_level", "SONAVEL_FLAC_LEVEL", "5", IsFlacLevel};
inline constexpr SettingKey kOpusKbps{"rip/opus_kbps", "SONAVEL_OPUS_KBPS", "160", IsOpusKbps};
inline constexpr SettingKey kReadOffset{"rip/read_offset", "SONAVEL_READ_OFFSET", "0", IsReadOffset};
}  // namespace setting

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
  // A command-line value that wins over everything; false when it fails the check.
  bool Override(const SettingKey& key, std::string_view text);

  // A host[:port] key; an invalid value gives an empty host, which no
  // exchange can reach (it fails with 10022), so a mistyped setting never
  // sends requests to some other server.
  HostPort Server(const SettingKey& key) const;

  // Typed values of the current keys.
  HostPort CddbServer() const { return Server(setting::kCddbServer); }
  std::string CddbEmail() const;  // empty when unset or invalid
  int CddbProtocol() const;
  unsigned CddbDeadlineMs() const;

 private:
  enum class Source { Default, Store, Environment, CommandLine };
  std::string Lookup(const SettingKey& key, Source& source) const;

  SettingsStore& m_store;
  Environment m_env;
  std::map<std::string, std::string> m_overrides;
};

}  // namespace sonavel
