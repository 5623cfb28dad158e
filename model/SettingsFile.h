// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's settings file (<XDG_CONFIG_HOME>/Sonavel/Sonavel.conf,
// "[group]" headings and "name=value" lines) as a settings store without a
// GUI toolkit, so that the command line reads and saves the settings the
// window keeps there. Key "rip/read_offset" is the entry "read_offset" in
// the group "rip". Only plain values are understood: no escapes.
#pragma once

#include <string>

#include "platform/Settings.h"

namespace sonavel {

// "<XDG_CONFIG_HOME or $HOME/.config>/Sonavel/Sonavel.conf"; empty when
// neither names an absolute folder.
std::string UserSettingsFilePath();

class SettingsFileStore final : public SettingsStore {
 public:
  explicit SettingsFileStore(std::string path) : m_path(std::move(path)) {}
  // Reads the file at each call; false when it or the entry is missing.
  bool Read(const std::string& key, std::string& value) const override;
  // Replaces the entry (or adds it, and its group), writing a temporary
  // file beside the old one, syncing it and renaming it over; the other
  // lines stay as they were. A failure leaves the old file and is kept in
  // LastError().
  void Write(const std::string& key, const std::string& value) override;
  const std::string& LastError() const { return m_error; }

 private:
  std::string m_path;
  std::string m_error;
};

}  // namespace sonavel
