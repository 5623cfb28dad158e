// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store of the window program: the program's config file
// (wxConfigBase::Get(), <user configuration folder>/Sonavel/Sonavel.conf),
// where a key "cddb/server" is the entry "server" in the group "cddb". Every
// write is flushed at once. User interface thread only.
#pragma once

#include <wx/fileconf.h>

#include <set>
#include <string>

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

// The window program's config file, which `sonavel-cli offset find --save`
// writes too. wxFileConfig keeps the whole file in memory and writes all of
// it back at each flush, which would put back the read offset it read at
// start-up over the one the command line saved since. So the read offset's
// keys (setting::kReadOffset and kReadOffsetFound) are read from the file
// itself where it holds them, and taken from it before each flush, unless
// written here since the last one. User interface thread only, as any
// wxConfig.
class SharedFileConfig final : public wxFileConfig {
 public:
  SharedFileConfig(const wxString& app, const wxString& vendor, const wxString& path);
  ~SharedFileConfig() override;
  bool Flush(bool currentOnly = false) override;

 protected:
  bool DoReadString(const wxString& key, wxString* value) const override;
  bool DoWriteString(const wxString& key, const wxString& value) override;

 private:
  // "rip/read_offset" for a shared key (as written from the current path),
  // else empty.
  std::string SharedKey(const wxString& key) const;
  void TakeSharedKeys();
  std::string m_path;
  std::set<std::string> m_written;  // shared keys written here since the last flush
};

}  // namespace sonavel
