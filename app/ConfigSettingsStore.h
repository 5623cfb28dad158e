// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store of the window program: the program's config file
// (wxConfigBase::Get(), <user configuration folder>/Sonavel/Sonavel.conf),
// where a key "cddb/server" is the entry "server" in the group "cddb". Every
// write is flushed at once. User interface thread only.
#pragma once

#include "platform/Settings.h"

class wxConfigBase;

namespace sonavel {


class ConfigSettingsStore final : public SettingsStore {
 public:
  // config: the config to use, or null for the one wxConfigBase::Get() gives
  // at each call (which survives the application replacing it). Not owned.
  explicit ConfigSettingsStore(wxConfigBase* config = nullptr) : m_config(config) {}

  // False when nothing is stored, or there is no config.
  bool Read(const std::string& key, std::string& value) const override;
  // Does nothing when there is no config.
  void Write(const std::string& key, const std::string& value) override;

 private:
  wxConfigBase* Config() const;
  wxConfigBase* m_config;
};

}  // namespace sonavel
