// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ConfigSettingsStore.h"

#include <wx/config.h>

#include "model/ReadOffset.h"
#include "model/SettingsFile.h"
#include "model/SettingKeys.h"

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

SharedFileConfig::SharedFileConfig(const wxString& app, const wxString& vendor, const wxString& path)
    : wxFileConfig(app, vendor, path, "", wxCONFIG_USE_LOCAL_FILE), m_path(path.utf8_string()) {}

// wxFileConfig's destructor flushes, and by then only its own Flush is called.
SharedFileConfig::~SharedFileConfig() { TakeSharedKeys(); }

bool SharedFileConfig::Flush(bool currentOnly) {
  TakeSharedKeys();
  const bool ok = wxFileConfig::Flush(currentOnly);
  if (ok) m_written.clear();
  return ok;
}

std::string SharedFileConfig::SharedKey(const wxString& key) const {
  wxString full = key.StartsWith("/") ? key : GetPath() + "/" + key;
  while (full.StartsWith("/")) full.Remove(0, 1);
  const std::string name = full.utf8_string();
  return name == setting::kReadOffset.name || name == setting::kReadOffsetFound.name ? name : std::string();
}

bool SharedFileConfig::DoReadString(const wxString& key, wxString* value) const {
  const std::string shared = SharedKey(key);
  if (shared.empty() || m_written.count(shared)) return wxFileConfig::DoReadString(key, value);
  std::string text;
  if (!SettingsFileStore(m_path).Read(shared, text)) return wxFileConfig::DoReadString(key, value);
  *value = wxString::FromUTF8(text);
  return true;
}

bool SharedFileConfig::DoWriteString(const wxString& key, const wxString& value) {
  if (const std::string shared = SharedKey(key); !shared.empty()) m_written.insert(shared);
  return wxFileConfig::DoWriteString(key, value);
}

void SharedFileConfig::TakeSharedKeys() {
  const SettingsFileStore file(m_path);
  for (const std::string& name : {std::string(setting::kReadOffset.name), std::string(setting::kReadOffsetFound.name)}) {
    if (m_written.count(name)) continue;
    const wxString entry = "/" + wxString::FromUTF8(name);
    std::string text;
    if (!file.Read(name, text)) continue;  // as it was read here, or as written here
    wxString here;
    if (!wxFileConfig::DoReadString(entry, &here) || here.utf8_string() != text)
      wxFileConfig::DoWriteString(entry, wxString::FromUTF8(text));
  }
}

}  // namespace sonavel
