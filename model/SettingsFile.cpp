// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/SettingsFile.h"

#include "platform/File.h"
#include "platform/Translate.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace sonavel {

namespace {

std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

void SplitKey(const std::string& key, std::string& group, std::string& entry) {
  const size_t slash = key.rfind('/');
  group = slash == std::string::npos ? std::string() : key.substr(0, slash);
  entry = slash == std::string::npos ? key : key.substr(slash + 1);
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The group a heading line opens, or false for another line.
bool Heading(const std::string& line, std::string& group) {
  const std::string t = Trim(line);
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  group = t.substr(1, t.size() - 2);
  return true;
}

bool EntryLine(const std::string& line, const std::string& entry, std::string* value) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos || Trim(line.substr(0, eq)) != entry) return false;
  if (value) *value = Trim(line.substr(eq + 1));
  return true;
}

}  // namespace

std::string UserSettingsFilePath() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (config && config[0] == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return {};
    base = std::string(home) + "/.config";
  }
  return base + "/Sonavel/Sonavel.conf";
}

bool SettingsFileStore::Read(const std::string& key, std::string& value) const {
  std::string group, entry, current;
  SplitKey(key, group, entry);
  for (const std::string& line : Lines(m_path)) {
    if (Heading(line, current)) continue;
    if (current == group && EntryLine(line, entry, &value)) return true;
  }
  return false;
}

void SettingsFileStore::Write(const std::string& key, const std::string& value) {
  std::string group, entry, current;
  SplitKey(key, group, entry);
  std::vector<std::string> lines = Lines(m_path);
  const std::string newLine = entry + "=" + value;
  bool done = false;
  size_t groupEnd = std::string::npos;  // after the group's last line
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    if (Heading(lines[i], current)) continue;
    if (current != group) continue;
    groupEnd = i + 1;
    if (EntryLine(lines[i], entry, nullptr)) lines[i] = newLine, done = true;
  }
  if (!done && groupEnd == std::string::npos && group.empty()) lines.insert(lines.begin(), newLine), done = true;
  if (!done) {
    // An empty group has its heading only.
    for (size_t i = 0; i < lines.size() && groupEnd == std::string::npos; ++i)
      if (Heading(lines[i], current) && current == group) groupEnd = i + 1;
    if (groupEnd == std::string::npos) {
      lines.push_back("[" + group + "]");
      groupEnd = lines.size();
    }
    lines.insert(lines.begin() + long(groupEnd), newLine);
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\n";

  m_error.clear();
  Status saved = MakeFolders(FolderOf(m_path), 0700);
  if (saved.ok()) saved = WriteFileAtomically(m_path, text, 0600);
  if (!saved.ok()) m_error = Tr("cannot save the setting: {reason}", {{"reason", saved.message()}});
}

}  // namespace sonavel
