// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Settings.h"

#include <cstdlib>

#include "platform/Translate.h"

namespace sonavel {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Strict UTF-8 structure: lead bytes C2-F4 with the right number of
// continuation bytes; enough to keep broken text out of a setting.
bool LooksUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // more is the count of continuation bytes the lead byte announces; 9 marks a byte that cannot
    // lead (80-C1, F5-FF).
    size_t more = c < 0x80 ? 0 : (c >= 0xC2 && c <= 0xDF) ? 1 : (c >= 0xE0 && c <= 0xEF) ? 2 : (c >= 0xF0 && c <= 0xF4) ? 3 : 9;
    // Fails when fewer than more bytes follow the lead, so a sequence cut off at the end is
    // rejected.
    if (more == 9 || text.size() - i <= more) return false;
    for (size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += more + 1;
  }
  return true;
}

// Decimal digits only, without sign; false when empty or above limit.
bool ReadUnsigned(std::string_view text, unsigned long limit, unsigned long& value) {
  // At most nine digits keeps value * 10 + digit within even a 32-bit unsigned long (999999999 at
  // most).
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return false;
    value = value * 10 + unsigned(c - '0');
  }
  return value <= limit;
}

}  // namespace

bool MemorySettingsStore::Read(const std::string& key, std::string& value) const {
  auto it = m_values.find(key);
  if (it == m_values.end()) return false;
  value = it->second;
  return true;
}

void MemorySettingsStore::Write(const std::string& key, const std::string& value) { m_values[key] = value; }

bool ParseHostPort(std::string_view text, HostPort& out) {
  size_t colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  // Without a colon, substr takes the whole text as the name.
  if (name.empty() || name.find_first_of(" \t\r\n/?#@[]") != std::string_view::npos) return false;
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  // With no colon the port stays 80. "host:" fails in ReadUnsigned, and "host:0" fails on port <
  // 1.
  unsigned long port = 80;
  // The length test rejects a zero-padded port such as 000080, which ReadUnsigned alone would read
  // as 80.
  if (colon != std::string_view::npos && (!ReadUnsigned(text.substr(colon + 1), 65535, port) || port < 1 ||
                                          text.size() - colon - 1 > 5))
    return false;
  // out is written only after every check passes, so a failure leaves it untouched.
  out.host = std::string(name);
  out.port = int(port);
  return true;
}

bool IsHostPort(std::string_view text) {
  HostPort ignored;
  return ParseHostPort(text, ignored);
}

bool IsContactEmail(std::string_view text) {
  // An empty address is accepted as no address at all.
  if (text.empty()) return true;
  if (text.size() > 254 || !LooksUtf8(text)) return false;
  size_t at = text.find('@');
  if (at == std::string_view::npos || text.find('@', at + 1) != std::string_view::npos) return false;
  std::string_view local = text.substr(0, at), domain = text.substr(at + 1);
  if (local.empty() || domain.empty()) return false;
  for (char c : local) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  size_t label = 0;  // length of the current label
  for (char c : domain) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
    } else if (IsAlnum(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80) {
      ++label;
    } else {
      return false;
    }
  }
  return label != 0;
}

bool SettingKey::Accepts(std::string_view text) const {
  if (check) return check(text);
  bool negative = false;
  // A sign is taken only when min < 0. Otherwise "+5" keeps its '+' and fails in ReadUnsigned.
  if (min < 0 && !text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  unsigned long magnitude = 0;
  // Magnitudes above 999999999 fail here before the range test; "-7" with min -10 gives -7, which
  // is then checked against min and max.
  if (!ReadUnsigned(text, 999999999, magnitude)) return false;
  const long value = negative ? -long(magnitude) : long(magnitude);
  return value >= min && value <= max;
}

std::string SettingKey::Expectation() const {
  if (check) return Tr(expected);
  const std::string low = std::to_string(min), high = std::to_string(max);
  // Two neighbouring limits read better as a choice, e.g. min 5, max 6 gives "5 or 6".
  if (max == min + 1) return Tr("{min} or {max}", {{"min", low}, {"max", high}});
  return Tr("a number from {min} to {max}", {{"min", low}, {"max", high}});
}

Settings::Settings(SettingsStore& store, Environment env) : m_store(store), m_env(std::move(env)) {
  // An empty Environment is replaced by getenv, so m_env can always be called.
  if (!m_env) m_env = [](const char* name) -> const char* { return std::getenv(name); };
}

std::string Settings::Lookup(const SettingKey& key, Source& source) const {
  if (auto it = m_overrides.find(key.name); it != m_overrides.end()) {
    source = Source::CommandLine;
    return it->second;
  }
  if (key.variable) {
    const char* value = m_env(key.variable);
    // An environment variable set to the empty string counts as unset, and the store is consulted
    // next.
    if (value && *value) {
      source = Source::Environment;
      return value;
    }
  }
  std::string stored;
  if (m_store.Read(key.name, stored)) {
    source = Source::Store;
    return stored;
  }
  source = Source::Default;
  return key.fallback;
}

std::string Settings::Raw(const SettingKey& key) const {
  Source source;
  return Lookup(key, source);
}

std::string Settings::Text(const SettingKey& key) const {
  std::string value = Raw(key);
  // The check runs on every read, so a bad override or stored value silently yields the default
  // here; Problem reports why.
  return key.Accepts(value) ? value : std::string(key.fallback);
}

long Settings::Number(const SettingKey& key) const { return std::strtol(Text(key).c_str(), nullptr, 10); }

std::string Settings::Problem(const SettingKey& key) const {
  Source source;
  std::string value = Lookup(key, source);
  if (key.Accepts(value)) return std::string();
  // The message names where the value came from: the variable, the option or the store key.
  if (source == Source::Environment) return Tr("{name}={value} is not valid", {{"name", key.variable}, {"value", value}});
  if (source == Source::CommandLine) return Tr("{name} {value} is not valid", {{"name", key.option}, {"value", value}});
  return Tr("the stored {name}={value} is not valid", {{"name", key.name}, {"value", value}});
}

std::string Settings::Stored(const SettingKey& key) const {
  std::string stored;
  // Reads the store alone, skipping m_overrides and the environment.
  return m_store.Read(key.name, stored) ? stored : std::string(key.fallback);
}

bool Settings::Store(const SettingKey& key, std::string_view text) {
  if (!key.Accepts(text)) return false;
  m_store.Write(key.name, std::string(text));
  return true;
}

bool Settings::IsOverridden(const SettingKey& key) const {
  Source source;
  Lookup(key, source);
  return source == Source::Environment || source == Source::CommandLine;
}

bool Settings::IsSet(const SettingKey& key) const {
  Source source;
  Lookup(key, source);
  return source != Source::Default;
}

bool Settings::IsFromCommandLine(const SettingKey& key) const {
  Source source;
  Lookup(key, source);
  return source == Source::CommandLine;
}

bool Settings::Override(const SettingKey& key, std::string_view text) {
  if (!key.Accepts(text)) return false;
  // A later Override of the same key replaces the earlier value.
  m_overrides[key.name] = std::string(text);
  return true;
}

HostPort Settings::Server(const SettingKey& key) const {
  HostPort server;
  // An invalid value yields an empty host with port 80 rather than a partly parsed one.
  if (!ParseHostPort(Raw(key), server)) server = HostPort{std::string(), 80};
  return server;
}

}  // namespace sonavel
