// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ConfigSettingsStore.h"

#include <wx/config.h>

namespace sonavel {

namespace {

wxString EntryPath(const std::string& key) { return "/" + wxString::FromUTF8(key); }

}  // namespace

wxConfigBase* ConfigSettingsStore::Config() const { return m_config ? m_config : wxConfigBase::Get(false); }

bool ConfigSettingsStore::Read(const std::string& key, std::string& value) const {
  wxConfigBase* config = Config();
  if (!config) return false;
  // Stored texts are taken as they are: no "$NAME" is expanded.
  const bool expanding = config->IsExpandingEnvVars();
  config->SetExpandEnvVars(false);
  wxString text;
  const bool found = config->Read(EntryPath(key), &text);
  config->SetExpandEnvVars(expanding);
  if (!found) return false;
  value = text.utf8_string();
  return true;
}

void ConfigSettingsStore::Write(const std::string& key, const std::string& value) {
  wxConfigBase* config = Config();
  if (!config) return;
  config->Write(EntryPath(key), wxString::FromUTF8(value));
  config->Flush();
}

}  // namespace sonavel
