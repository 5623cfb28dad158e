// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PreferencesDialog.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filepicker.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <vector>

#include "app/App.h"
#include "app/DluLayout.h"
#include "cddb/CddbSettings.h"
#include "platform/Settings.h"
#include "rip/RipSettings.h"

namespace sonavel {

namespace {

constexpr const char* kTitle = "Sonavel";

// Format choices in list order: the label shown and the setting's text.
struct FormatChoice {
  const char* label;
  const char* name;
};
constexpr FormatChoice kFormats[] = {{"MP3", "mp3"}, {"FLAC", "flac"}, {"Opus", "opus"}};
constexpr const char* kProtocols[] = {"5", "6"};
constexpr const char* kMp3Presets[][2] = {{"128", "128 kbit/s"}, {"192", "192 kbit/s"},
                                          {"256", "256 kbit/s"}, {"320", "320 kbit/s"},
                                          {"v0", "VBR, best (V0)"}, {"v2", "VBR, high (V2)"},
                                          {"v4", "VBR, medium (V4)"}};
// The file names offered; the last entry stands for any other pattern.
constexpr const char* kNamePresets[][2] = {{"Title", "{albumartist}/{album}/{title}"},
                                           {"01 - Title", "{albumartist}/{album}/{track} - {title}"},
                                           {"Artist - 01 - Title", "{albumartist}/{album}/{artist} - {track} - {title}"},
                                           {"Own pattern", ""}};

wxString Utf8Text(const std::string& text) { return wxString::FromUTF8(text); }

std::string Trimmed(const wxString& text) {
  wxString t = text;
  return t.Trim(true).Trim(false).utf8_string();
}

}  // namespace

PreferencesDialog::PreferencesDialog(wxWindow* parent, Settings& settings, const wxString& intro)
    : wxDialog(parent, wxID_ANY, "Preferences"), m_settings(settings) {
  wxString overriddenBy;  // the variables that decide values, comma-separated
  auto overridden = [&](wxWindow* field, const SettingKey& key) {
    if (!m_settings.IsOverridden(key)) return false;
    field->Disable();
    field->SetToolTip(wxString::Format("Set by %s", key.variable));
    overriddenBy += (overriddenBy.empty() ? "" : ", ") + wxString(key.variable);
    return true;
  };
  // A field shows the stored value, or the value in force when the
  // environment decides it.
  auto shown = [&](const SettingKey& key) {
    return m_settings.IsOverridden(key) ? m_settings.Text(key) : m_settings.Stored(key);
  };
  auto number = [&](const SettingKey& key) {
    const std::string text = shown(key);
    return key.Accepts(text) ? std::stoi(text) : std::stoi(key.fallback);
  };
  // A spin control over a number key's whole range.
  auto spin = [&](int id, const SettingKey& key) {
    return new wxSpinCtrl(this, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, int(key.min),
                          int(key.max), number(key));
  };

  wxStaticText* introText = intro.empty() ? nullptr : new wxStaticText(this, wxID_ANY, intro);
  auto* serverLabel = new wxStaticText(this, wxID_ANY, "CDDB &server:");
  m_server = new wxTextCtrl(this, ID_SERVER, Utf8Text(shown(setting::kCddbServer)));
  auto* emailLabel = new wxStaticText(this, wxID_ANY, "Contact &email:");
  m_email = new wxTextCtrl(this, ID_EMAIL, Utf8Text(shown(setting::kCddbEmail)));
  auto* emailNote = new wxStaticText(this, wxID_ANY,
                                     "The CDDB service asks for an address to reach you by; it goes with each lookup.");
  auto* protocolLabel = new wxStaticText(this, wxID_ANY, "&Protocol level:");
  m_protocol = new wxChoice(this, ID_PROTOCOL);
  m_protocol->Append("5");
  m_protocol->Append("6 (UTF-8)");
  auto* formatLabel = new wxStaticText(this, wxID_ANY, "&Format:");
  m_format = new wxChoice(this, ID_FORMAT);
  for (const FormatChoice& f : kFormats) m_format->Append(f.label);
  auto* flacLabel = new wxStaticText(
      this, wxID_ANY, wxString::Format("FLAC &level (%ld-%ld):", setting::kFlacLevel.min, setting::kFlacLevel.max));
  m_flacLevel = spin(ID_FLAC_LEVEL, setting::kFlacLevel);
  auto* opusLabel = new wxStaticText(this, wxID_ANY, "Opus &bitrate (kbit/s):");
  m_opusKbps = spin(ID_OPUS_KBPS, setting::kOpusKbps);
  auto* mp3Label = new wxStaticText(this, wxID_ANY, "&MP3 quality:");
  m_mp3Preset = new wxChoice(this, ID_MP3_PRESET);
  for (const auto& p : kMp3Presets) m_mp3Preset->Append(p[1]);
  for (int i = 0; i < int(std::size(kMp3Presets)); ++i)
    if (shown(setting::kMp3Preset) == kMp3Presets[i][0]) m_mp3Preset->SetSelection(i);
  if (m_mp3Preset->GetSelection() == wxNOT_FOUND) m_mp3Preset->SetSelection(0);
  auto* musicLabel = new wxStaticText(this, wxID_ANY, "Music f&older:");
  const std::string musicDir = shown(setting::kMusicDir);
  m_musicDir = new wxDirPickerCtrl(this, ID_MUSIC_DIR, Utf8Text(musicDir.empty() ? App::DefaultMusicDir() : musicDir),
                                   "Choose the folder for ripped music", wxDefaultPosition, wxDefaultSize,
                                   wxDIRP_USE_TEXTCTRL | wxDIRP_SMALL);
  auto* presetLabel = new wxStaticText(this, wxID_ANY, "File &names:");
  m_namePreset = new wxChoice(this, ID_NAME_PRESET);
  for (const auto& p : kNamePresets) m_namePreset->Append(p[0]);
  auto* patternLabel = new wxStaticText(this, wxID_ANY, "Name pa&ttern:");
  m_namePattern = new wxTextCtrl(this, ID_NAME_PATTERN, Utf8Text(shown(setting::kNamePattern)));
  m_namePattern->SetToolTip("{albumartist}, {artist}, {album}, {title}, {track}, {disc}, {year} and {genre}; "
                            "'/' separates folders");
  m_nameExample = new wxStaticText(this, ID_NAME_EXAMPLE, " ", wxDefaultPosition, wxDefaultSize,
                                   wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
  auto* offsetLabel = new wxStaticText(this, wxID_ANY, "&Read offset (samples):");
  m_readOffset = spin(ID_READ_OFFSET, setting::kReadOffset);

  for (int i = 0; i < int(std::size(kProtocols)); ++i)
    if (shown(setting::kCddbProtocol) == kProtocols[i]) m_protocol->SetSelection(i);
  for (int i = 0; i < int(std::size(kFormats)); ++i)
    if (shown(setting::kFormat) == kFormats[i].name) m_format->SetSelection(i);
  if (m_protocol->GetSelection() == wxNOT_FOUND) m_protocol->SetSelection(0);
  if (m_format->GetSelection() == wxNOT_FOUND) m_format->SetSelection(0);

  bool anyOverridden = false;
  anyOverridden |= overridden(m_server, setting::kCddbServer);
  anyOverridden |= overridden(m_email, setting::kCddbEmail);
  anyOverridden |= overridden(m_protocol, setting::kCddbProtocol);
  anyOverridden |= overridden(m_format, setting::kFormat);
  anyOverridden |= overridden(m_flacLevel, setting::kFlacLevel);
  anyOverridden |= overridden(m_opusKbps, setting::kOpusKbps);
  anyOverridden |= overridden(m_readOffset, setting::kReadOffset);
  anyOverridden |= overridden(m_mp3Preset, setting::kMp3Preset);
  anyOverridden |= overridden(m_musicDir, setting::kMusicDir);
  if (overridden(m_namePattern, setting::kNamePattern)) {
    anyOverridden = true;
    m_namePreset->Disable();
  }
  wxStaticText* overrideNote =
      anyOverridden ? new wxStaticText(this, wxID_ANY, "Set by the environment, not changed here: " + overriddenBy + ".")
                    : nullptr;
  auto* ok = new wxButton(this, wxID_OK, "OK");
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  ok->SetDefault();

  // Template: 260 dialog units across; the fields start at 110.
  constexpr int kWidth = 260, kLabelX = 7, kFieldX = 110, kFieldW = 143, kFullW = 246;
  int y = 7;
  std::vector<DluRow> rows;
  if (introText) {
    introText->Wrap(ConvertDialogToPixels(wxSize(kFullW, 0)).x);
    rows.push_back({{{introText, kLabelX, y, kFullW, 24}}, false});
    y += 30;
  }
  auto field = [&](wxWindow* label, wxWindow* control, int width) {
    rows.push_back({{{label, kLabelX, y + 2, kFieldX - kLabelX - 4, 8}, {control, kFieldX, y, width, 12}}});
    y += 16;
  };
  field(serverLabel, m_server, kFieldW);
  field(emailLabel, m_email, kFieldW);
  emailNote->Wrap(ConvertDialogToPixels(wxSize(kFieldW, 0)).x);
  rows.push_back({{{emailNote, kFieldX, y - 2, kFieldW, 16}}, false});
  y += 18;
  field(protocolLabel, m_protocol, 60);
  field(formatLabel, m_format, 60);
  field(mp3Label, m_mp3Preset, 80);
  field(flacLabel, m_flacLevel, 80);
  field(opusLabel, m_opusKbps, 80);
  field(musicLabel, m_musicDir, kFieldW);
  field(presetLabel, m_namePreset, 100);
  field(patternLabel, m_namePattern, kFieldW);
  rows.push_back({{{m_nameExample, kFieldX, y - 2, kFieldW, 8}}, false});
  y += 12;
  field(offsetLabel, m_readOffset, 80);
  if (overrideNote) {
    overrideNote->Wrap(ConvertDialogToPixels(wxSize(kFullW, 0)).x);
    rows.push_back({{{overrideNote, kLabelX, y, kFullW, 8}}, false});
    y += 12;
  }
  y += 4;
  rows.push_back({{{ok, kWidth - 7 - 50 - 4 - 50, y, 50, 14}, {cancel, kWidth - 7 - 50, y, 50, 14}}});
  y += 14 + 7;
  SetClientSize(LayOutInDialogUnits(this, rows, wxSize(kWidth, y)));
  CentreOnParent();

  UpdateQualityFields();
  UpdateNameExample();
  Bind(wxEVT_BUTTON, &PreferencesDialog::OnOK, this, wxID_OK);
  Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateNameExample(); }, ID_NAME_PATTERN);
  Bind(wxEVT_DIRPICKER_CHANGED, [this](wxFileDirPickerEvent&) { UpdateNameExample(); }, ID_MUSIC_DIR);
  Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    const int i = m_namePreset->GetSelection();
    if (i >= 0 && *kNamePresets[i][1]) m_namePattern->SetValue(kNamePresets[i][1]);  // sends wxEVT_TEXT
  }, ID_NAME_PRESET);
  Bind(wxEVT_CHOICE, &PreferencesDialog::OnFormat, this, ID_FORMAT);
}

void PreferencesDialog::OnFormat(wxCommandEvent&) { UpdateQualityFields(); }

// The quality field of the chosen format is the one that can be edited.
void PreferencesDialog::UpdateQualityFields() {
  const std::string format = kFormats[std::max(0, m_format->GetSelection())].name;
  m_flacLevel->Enable(format == "flac" && !m_settings.IsOverridden(setting::kFlacLevel));
  m_opusKbps->Enable(format == "opus" && !m_settings.IsOverridden(setting::kOpusKbps));
  m_mp3Preset->Enable(format == "mp3" && !m_settings.IsOverridden(setting::kMp3Preset));
}

void PreferencesDialog::UpdateNameExample() {
  const std::string pattern = Trimmed(m_namePattern->GetValue());
  int preset = int(std::size(kNamePresets)) - 1;
  for (int i = 0; i < preset; ++i)
    if (pattern == kNamePresets[i][1]) preset = i;
  m_namePreset->SetSelection(preset);
  TrackNameValues example;
  example.albumArtist = "Ann Lee";
  example.album = "Blue Rooms";
  example.title = "Morning";
  example.track = 1;
  example.disc = 1;
  example.year = "2024";
  example.genre = "Jazz";
  const StatusOr<std::string> path = ExpandNamePattern(pattern, example, ".mp3");
  const wxString text = path.ok() ? "Example: " + Utf8Text(*path) : "Not usable: " + Utf8Text(path.status().message());
  m_nameExample->SetLabel(text);
  m_nameExample->SetToolTip(text);
}

std::string PreferencesDialog::Check(wxWindow*& focus) const {
  if (m_server->IsEnabled() && !setting::kCddbServer.Accepts(Trimmed(m_server->GetValue()))) {
    focus = m_server;
    return "The CDDB server must be a host name, optionally followed by \":\" and a port from 1 to 65535.";
  }
  if (m_email->IsEnabled() && !setting::kCddbEmail.Accepts(Trimmed(m_email->GetValue()))) {
    focus = m_email;
    return "The contact email must have the form name@domain, for example ann.lee@example.org, or be left empty.";
  }
  if (m_namePattern->IsEnabled()) {
    const std::string problem = NamePatternProblem(Trimmed(m_namePattern->GetValue()));
    if (!problem.empty()) {
      focus = m_namePattern;
      std::string text = "The name pattern cannot name the files: " + problem + ".";
      return text;
    }
  }
  if (m_musicDir->IsEnabled() && Trimmed(m_musicDir->GetPath()).empty()) {
    focus = m_musicDir;
    return "Choose a music folder for the ripped files.";
  }
  return "";
}

bool PreferencesDialog::Apply() {
  wxWindow* focus = nullptr;
  const std::string problem = Check(focus);
  if (!problem.empty()) {
    wxMessageBox(Utf8Text(problem), kTitle, wxOK | wxICON_EXCLAMATION, this);
    focus->SetFocus();
    if (auto* text = dynamic_cast<wxTextCtrl*>(focus)) text->SelectAll();
    return false;
  }
  auto store = [&](const SettingKey& key, const std::string& text) {
    if (!m_settings.IsOverridden(key)) m_settings.Store(key, text);
  };
  store(setting::kCddbServer, Trimmed(m_server->GetValue()));
  store(setting::kCddbEmail, Trimmed(m_email->GetValue()));
  store(setting::kCddbProtocol, kProtocols[std::max(0, m_protocol->GetSelection())]);
  store(setting::kFormat, kFormats[std::max(0, m_format->GetSelection())].name);
  store(setting::kFlacLevel, std::to_string(m_flacLevel->GetValue()));
  store(setting::kOpusKbps, std::to_string(m_opusKbps->GetValue()));
  store(setting::kReadOffset, std::to_string(m_readOffset->GetValue()));
  store(setting::kMp3Preset, kMp3Presets[std::max(0, m_mp3Preset->GetSelection())][0]);
  store(setting::kNamePattern, Trimmed(m_namePattern->GetValue()));
  // The desktop's own folder is stored as none, so that it follows the desktop.
  const std::string music = Trimmed(m_musicDir->GetPath());
  store(setting::kMusicDir, music == App::DefaultMusicDir() ? std::string() : music);
  return true;
}

void PreferencesDialog::OnOK(wxCommandEvent&) {
  if (Apply()) EndModal(wxID_OK);
}

bool ShowPreferences(wxWindow* parent, Settings& settings, const wxString& intro) {
  PreferencesDialog dialog(parent, settings, intro);
  return dialog.ShowModal() == wxID_OK;
}

}  // namespace sonavel
