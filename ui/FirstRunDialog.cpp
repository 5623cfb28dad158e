// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/FirstRunDialog.h"

#include "app/Accessible.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/config.h>
#include <wx/filepicker.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>

#include "app/App.h"
#include "model/SettingKeys.h"
#include "model/MetadataLookup.h"
#include "platform/Settings.h"
#include "ui/LookupDialog.h"

namespace sonavel {

namespace {

// value is the text stored in the setting; label is marked with wxTRANSLATE for the catalog and
// translated only when Fill appends it.
struct Option {
  const char* value;  // the setting's text
  const char* label;
};
// The first entry of each list is chosen when the stored text is empty, because Fill then falls
// back to index 0.
constexpr Option kFormats[] = {{"mp3", wxTRANSLATE("MP3")}, {"flac", wxTRANSLATE("FLAC (lossless)")}, {"opus", wxTRANSLATE("Opus")}};
constexpr Option kMp3Levels[] = {{"128", wxTRANSLATE("128 kbit/s")},        {"192", wxTRANSLATE("192 kbit/s")},
                                 {"256", wxTRANSLATE("256 kbit/s")},        {"320", wxTRANSLATE("320 kbit/s")},
                                 {"v0", wxTRANSLATE("Variable, best (V0)")}, {"v2", wxTRANSLATE("Variable, high (V2)")},
                                 {"v4", wxTRANSLATE("Variable, medium (V4)")}};
constexpr Option kFlacLevels[] = {{"0", wxTRANSLATE("Level 0 (fastest)")}, {"5", wxTRANSLATE("Level 5 (default)")}, {"8", wxTRANSLATE("Level 8 (smallest)")}};
constexpr Option kOpusLevels[] = {{"96", wxTRANSLATE("96 kbit/s")},   {"128", wxTRANSLATE("128 kbit/s")}, {"160", wxTRANSLATE("160 kbit/s")},
                                  {"192", wxTRANSLATE("192 kbit/s")}, {"256", wxTRANSLATE("256 kbit/s")}};
constexpr Option kSources[] = {{"musicbrainz,cddb", wxTRANSLATE("MusicBrainz, then CDDB")},
                               {"musicbrainz", wxTRANSLATE("MusicBrainz")},
                               {"cddb", wxTRANSLATE("CDDB")}};

// Maps a format to the key holding its quality; any text other than "flac" or "opus", an empty one
// included, uses the MP3 preset.
const SettingKey& QualityKey(const std::string& format) {
  if (format == "flac") return setting::kFlacLevel;
  if (format == "opus") return setting::kOpusKbps;
  return setting::kMp3Preset;
}

// Fills choice with options, each entry holding its setting's text. A stored
// text the list lacks (a FLAC level 6, an Opus 320 kbit/s) stays as an entry
// of its own and is chosen, so that saving the page never changes a setting
// the user did not touch.
template <size_t N>
void Fill(wxChoice* choice, const Option (&options)[N], const std::string& selected) {
  // Clearing first lets FillQuality refill the same control each time the format changes.
  choice->Clear();
  int at = -1;
  for (const Option& o : options) {
    // Each entry carries its setting's text as client data, which ValueAt reads back instead of
    // the translated label.
    const int added = choice->Append(wxGetTranslation(o.label), new wxStringClientData(o.value));
    if (selected == o.value) at = added;
  }
  // For example, a stored FLAC level "6" matches none of the three entries, so it becomes a fourth
  // entry and is the one selected.
  if (at < 0 && !selected.empty())
    at = choice->Append(wxString::FromUTF8(selected), new wxStringClientData(wxString::FromUTF8(selected)));
  choice->SetSelection(std::max(at, 0));
}

// The setting's text of the chosen entry.
std::string ValueAt(const wxChoice* choice) {
  // With no selection (-1) index 0 is read, and an empty control gives an empty text instead of a
  // read past its end.
  const int i = std::max(0, choice->GetSelection());
  const auto* data = i < int(choice->GetCount()) ? static_cast<wxStringClientData*>(choice->GetClientObject(i)) : nullptr;
  return data ? data->GetData().utf8_string() : std::string();
}


}  // namespace

FirstRunDialog::FirstRunDialog(wxWindow* parent, Settings& settings)
    : wxDialog(parent, wxID_ANY, _("Welcome to Sonavel")), m_settings(settings) {
  auto* intro = new wxStaticText(this, wxID_ANY,
                                 _("Before the first rip, choose where the music goes, how it is encoded and where "
                                   "discs are looked up. Edit > Preferences changes these later."));
  // Each label is made just before its field, so that its mnemonic reaches it.
  auto* grid = new wxFlexGridSizer(2, FromDIP(wxSize(12, 8)));
  // Only the field column grows when the dialog is widened.
  grid->AddGrowableCol(1, 1);
  std::vector<wxStaticText*> labels;
  // Each label goes both into labels and into the grid, so labels[i] later pairs with the i-th
  // field made.
  auto label = [&](const wxString& text) {
    labels.push_back(new wxStaticText(this, wxID_ANY, text));
    grid->Add(labels.back(), 0, wxALIGN_CENTER_VERTICAL);
  };
  label(_("Music &folder:"));
  const std::string musicDir = m_settings.Text(setting::kMusicDir);
  m_musicDir = new wxDirPickerCtrl(this, ID_MUSIC_DIR,
                                   wxString::FromUTF8(musicDir.empty() ? App::DefaultMusicDir() : musicDir),
                                   _("Choose the folder for ripped music"), wxDefaultPosition, wxDefaultSize,
                                   wxDIRP_USE_TEXTCTRL);
  grid->Add(m_musicDir, 1, wxEXPAND);
  label(_("F&ormat:"));
  m_format = new wxChoice(this, ID_FORMAT);
  Fill(m_format, kFormats, m_settings.Text(setting::kFormat));
  grid->Add(m_format, 1, wxEXPAND);
  label(_("&Quality:"));
  m_quality = new wxChoice(this, ID_QUALITY);
  // The quality list is left empty here; FillQuality fills it once the format list has a
  // selection.
  grid->Add(m_quality, 1, wxEXPAND);
  label(_("&Look up names in:"));
  m_sources = new wxChoice(this, ID_SOURCES);
  // A first start is offered MusicBrainz first, whatever the old default.
  Fill(m_sources, kSources,
       m_settings.IsSet(setting::kMetadataSources) ? m_settings.Text(setting::kMetadataSources) : "musicbrainz,cddb");
  grid->Add(m_sources, 1, wxEXPAND);
  label(_("Contact &email:"));
  m_email = new wxTextCtrl(this, ID_EMAIL, wxString::FromUTF8(m_settings.Text(setting::kCddbEmail)));
  m_email->SetHint("name@example.org");
  grid->Add(m_email, 1, wxEXPAND);
  auto* emailNote = new wxStaticText(
      this, wxID_ANY, _("The CDDB service asks for an address to reach you by; it goes with each CDDB lookup."));
  // The empty spacer takes the label column, so the note sits under the email field.
  grid->AddSpacer(0);
  grid->Add(emailNote, 0, wxEXPAND);
  // Each label names its field, in the order they were made.
  wxWindow* const fields[] = {m_musicDir, m_format, m_quality, m_sources, m_email};
  // Five labels and five fields are made above, so each label is tied to one field and the loop
  // stops at the shorter list.
  for (size_t i = 0; i < labels.size() && i < std::size(fields); ++i) LabelControl(labels[i], fields[i]);
  // Must run after m_format is filled, because the quality list depends on the chosen format.
  FillQuality();

  // Keep Defaults closes without storing; OfferFirstRun still marks the page as answered.
  auto* keep = new wxButton(this, wxID_CANCEL, _("&Keep Defaults"));
  auto* save = new wxButton(this, wxID_OK, _("&Save"));
  save->SetDefault();
  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(keep, 0, wxRIGHT, FromDIP(8));
  buttons->Add(save);

  const int margin = FromDIP(18);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(intro, 0, wxEXPAND | wxALL, margin);
  top->Add(grid, 0, wxEXPAND | wxLEFT | wxRIGHT, margin);
  top->Add(buttons, 0, wxEXPAND | wxALL, margin);
  const int width = FromDIP(480);
  intro->Wrap(width);
  emailNote->Wrap(width - FromDIP(160));
  SetSizerAndFit(top);
  CentreOnParent();

  // A field whose setting is overridden is disabled; Apply neither checks nor stores it.
  for (auto [field, key] : {std::pair<wxWindow*, const SettingKey*>{m_musicDir, &setting::kMusicDir},
                            {m_format, &setting::kFormat},
                            {m_sources, &setting::kMetadataSources},
                            {m_email, &setting::kCddbEmail}})
    if (m_settings.IsOverridden(*key)) field->Disable();
  m_format->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { FillQuality(); });
  // Save ends the dialog only when Apply accepts the input; otherwise the dialog stays open.
  save->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
    if (Apply()) EndModal(wxID_OK);
  });
  m_format->SetFocus();
}

void FirstRunDialog::FillQuality() {
  const std::string format = ValueAt(m_format);
  // Reads the quality stored for the selected format, so switching from MP3 to FLAC shows the
  // stored FLAC level, not the MP3 choice.
  const std::string now = m_settings.Text(QualityKey(format));
  if (format == "flac") Fill(m_quality, kFlacLevels, now);
  else if (format == "opus") Fill(m_quality, kOpusLevels, now);
  else Fill(m_quality, kMp3Levels, now);
  m_quality->Enable(!m_settings.IsOverridden(QualityKey(format)));
}

std::string FirstRunDialog::QualityValue() const { return ValueAt(m_quality); }

// Checks the email, then the folder, stopping at the first problem; on a problem nothing is
// stored, false is returned and focus moves to that field.
bool FirstRunDialog::Apply() {
  wxString email = m_email->GetValue();
  email.Trim(true).Trim(false);
  wxString music = m_musicDir->GetPath();
  music.Trim(true).Trim(false);
  wxWindow* focus = nullptr;
  wxString problem;
  if (m_email->IsEnabled() && !setting::kCddbEmail.Accepts(email.utf8_string())) {
    focus = m_email;
    problem = _("The contact email must have the form name@domain, for example ann.lee@example.org, or be left "
                "empty.");
  } else if (m_musicDir->IsEnabled() && music.empty()) {
    focus = m_musicDir;
    problem = _("Choose a music folder for the ripped files.");
  }
  if (focus) {
    wxMessageBox(problem, "Sonavel", wxOK | wxICON_EXCLAMATION, this);
    focus->SetFocus();
    return false;
  }
  auto store = [&](const SettingKey& key, const std::string& text) {
    // Overridden keys are skipped, so a value set from outside is never written into the store.
    if (!m_settings.IsOverridden(key)) m_settings.Store(key, text);
  };
  // The desktop's own folder is stored as none, so that it follows the desktop.
  store(setting::kMusicDir, music.utf8_string() == App::DefaultMusicDir() ? std::string() : music.utf8_string());
  const std::string format = ValueAt(m_format);
  store(setting::kFormat, format);
  // Only the chosen format's quality key is written; the other formats keep what they had.
  store(QualityKey(format), QualityValue());
  store(setting::kMetadataSources, ValueAt(m_sources));
  store(setting::kCddbEmail, email.utf8_string());
  return true;
}

// Returns true only when the dialog was shown; SONAVEL_FIRST_RUN=0, no config object, or an
// earlier answer skip it.
bool OfferFirstRun(wxWindow* parent, Settings& settings) {
  const char* env = std::getenv("SONAVEL_FIRST_RUN");
  if (env && std::strcmp(env, "0") == 0) return false;
  // Get(false) does not create a config, so with none in place the page is not offered.
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config || config->ReadBool(kFirstRunAnsweredEntry, false)) return false;
  FirstRunDialog dialog(parent, settings);
  dialog.ShowModal();
  // Either answer counts: the page does not come again, nor does the note
  // that asks for the contact address at the first lookup.
  config->Write(kFirstRunAnsweredEntry, true);
  config->Write(kEmailAskedEntry, true);
  // Flush writes both flags out now, not at a later save.
  config->Flush();
  return true;
}

}  // namespace sonavel
