// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/PreferencesDialog.h"

#include "app/Accessible.h"
#include "ui/LookupDialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/display.h>
#include <wx/scrolwin.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/filepicker.h>
#include <wx/msgdlg.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <wx/utils.h>

#include <algorithm>
#include <span>
#include <atomic>
#include <ctime>
#include <string_view>
#include <vector>

#include "model/DiscModel.h"
#include "model/DriveSettings.h"
#include "model/ReadOffset.h"

#include "app/App.h"
#include "app/DluLayout.h"
#include "app/WxText.h"
#include "model/MetadataLookup.h"
#include "platform/Settings.h"
#include "model/SettingKeys.h"

namespace sonavel {

namespace {

// The title of the message box Apply shows when a field is refused; it is not translated.
constexpr const char* kTitle = "Sonavel";

// The lists of the choice settings, as their keys declare them: the
// setting's text and the label shown, in list order.
using Choices = std::span<const SettingChoice>;
// Views of the keys' own lists: the position of an entry in a wxChoice is its index here, so the
// entries must be appended in this order.
constexpr Choices kFormats = setting::kFormat.choices;
constexpr Choices kProtocols = setting::kCddbProtocol.choices;
constexpr Choices kReadModes = setting::kReadMode.choices;
constexpr Choices kMp3Presets = setting::kMp3Preset.choices;
constexpr Choices kLayouts = setting::kLayout.choices;
// The file names offered; the last entry stands for any other pattern.
constexpr const char* kNamePresets[][2] = {
    {wxTRANSLATE("Title"), "{albumartist}/{album}/{title}"},
    {wxTRANSLATE("01 - Title"), "{albumartist}/{album}/{track} - {title}"},
    {wxTRANSLATE("Artist - 01 - Title"), "{albumartist}/{album}/{artist} - {track} - {title}"},
    {wxTRANSLATE("Own pattern"), ""}};

// The labels of the settings' choices, declared in English beside the keys
// (see model/SettingsRegistry.h); listed here so that the catalogs carry
// them, and translated where they are shown (Label).
[[maybe_unused]] constexpr const char* kChoiceLabels[] = {
    wxTRANSLATE("MP3"), wxTRANSLATE("FLAC"), wxTRANSLATE("Opus"),
    wxTRANSLATE("6 (UTF-8)"),
    wxTRANSLATE("Secure (read twice unless AccurateRip proves it)"), wxTRANSLATE("Burst (read once)"),
    wxTRANSLATE("128 kbit/s"), wxTRANSLATE("192 kbit/s"), wxTRANSLATE("256 kbit/s"), wxTRANSLATE("320 kbit/s"),
    wxTRANSLATE("VBR, best (V0)"), wxTRANSLATE("VBR, high (V2)"), wxTRANSLATE("VBR, medium (V4)"),
    wxTRANSLATE("One file per track"), wxTRANSLATE("One FLAC image of the whole disc"),
    wxTRANSLATE("CDDB"), wxTRANSLATE("MusicBrainz"), wxTRANSLATE("MusicBrainz, then CDDB"),
    wxTRANSLATE("Fetch, embed and save"), wxTRANSLATE("Leave out"),
    wxTRANSLATE("Ask which"), wxTRANSLATE("Take the first"),
    wxTRANSLATE("As the drive chooses"), wxTRANSLATE("As fast as it can"),
    wxTRANSLATE("4x"), wxTRANSLATE("8x"), wxTRANSLATE("16x"), wxTRANSLATE("24x"), wxTRANSLATE("32x"), wxTRANSLATE("48x"),
};

// A choice's label in the user's language.
wxString Label(const SettingChoice& choice) { return wxGetTranslation(choice.label); }

// Settings hold UTF-8, so their text is decoded as such for display.
wxString Utf8Text(const std::string& text) { return wxString::FromUTF8(text); }

// Where the offset in force comes from, for the note under the field; the
// drive list only from the copy kept, so that opening the dialog never waits.
wxString OffsetNote(const Settings& settings, const DiscModel* disc) {
  // Checked in order: no disc or no drive index, then an image drive; the drive's identity is read
  // only after both checks pass.
  if (!disc || disc->Disc().GetDriveIndex() < 0) return _("Detect needs a disc in a drive.");
  if (disc->Disc().IsImageDrive()) return _("The current drive is a disc image, which reads with 0.");
  StatusOr<DriveIdentity> id = disc->Disc().GetDrive().Identity();
  const DriveOffsetEntry* listed = nullptr;
  // Only the kept copy of the list is read. When either the identity or the list fails, listed
  // stays null and the offset is chosen without the list.
  StatusOr<std::vector<DriveOffsetEntry>> list = ReadDriveOffsetsCopy(DriveOffsetsCachePath());
  if (id.ok() && list.ok()) listed = FindDriveOffset(*list, id->vendor, id->model);
  const ReadOffsetChoice choice = ChooseReadOffset(settings, false, listed);
  wxString note;
  switch (choice.source) {
    case ReadOffsetChoice::Source::kDriveList:
      note = wxString::Format(_("%s from the AccurateRip drive list (%s), not yet confirmed by a disc."),
                              Utf8Text(SignedOffsetText(choice.samples)), Utf8Text(choice.detail));
      break;
    case ReadOffsetChoice::Source::kFound:
      note = wxString::Format(_("found from a disc on %s."), Utf8Text(choice.detail));
      break;
    // A hand-set offset also names the listed value when the drive is in the list, so the two can
    // be compared.
    case ReadOffsetChoice::Source::kUser:
      note = listed ? wxString::Format(_("set by hand; the AccurateRip drive list gives %s."),
                                       Utf8Text(SignedOffsetText(listed->offset)))
                    : _("set by hand.");
      break;
    default: note = _("unknown. Detect finds it from a disc AccurateRip knows."); break;
  }
  // Without an identity the note stands alone; otherwise the vendor and model come first.
  if (!id.ok()) return note;
  // TRANSLATORS: the drive's vendor and model, then what is known of its read offset
  return wxString::Format(_("%s %s: %s"), ForDisplay(id->vendor), ForDisplay(id->model), note);
}

}  // namespace

namespace {

// The copy is needed because Trim changes the string it is called on; both ends are trimmed.
std::string Trimmed(const wxString& text) {
  wxString t = text;
  return t.Trim(true).Trim(false).utf8_string();
}

}  // namespace

PreferencesDialog::PreferencesDialog(wxWindow* parent, Settings& settings, const wxString& intro,
                                     const DiscModel* disc)
    : wxDialog(parent, wxID_ANY, _("Preferences"), wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_settings(settings),
      m_disc(disc) {
  // Every field lies in one scrolling column; OK and Cancel stay below it,
  // always on screen. A field added to the column needs no other layout.
  m_body = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxTAB_TRAVERSAL);
  wxWindow* const page = m_body;
  wxString overriddenBy;  // the variables that decide values, comma-separated
  // Disables the field, names the variable in its tooltip and adds the variable to the list for
  // the note; it returns whether the key is overridden, so callers can OR the results together.
  auto overridden = [&](wxWindow* field, const SettingKey& key) {
    if (!m_settings.IsOverridden(key)) return false;
    field->Disable();
    field->SetToolTip(wxString::Format(_("Set by %s"), key.variable));
    overriddenBy += (overriddenBy.empty() ? "" : ", ") + wxString(key.variable);
    return true;
  };
  // A field shows the stored value, or the value in force when the
  // environment decides it.
  auto shown = [&](const SettingKey& key) {
    // An overridden key shows the value in force; any other key shows what is stored, which may be
    // empty.
    return m_settings.IsOverridden(key) ? m_settings.Text(key) : m_settings.Stored(key);
  };
  auto number = [&](const SettingKey& key) {
    const std::string text = shown(key);
    // Stored text the key does not accept, such as an empty or out-of-range number, is replaced by
    // the key's default before it reaches stoi.
    return key.Accepts(text) ? std::stoi(text) : std::stoi(key.fallback);
  };
  // A spin control over a number key's whole range.
  auto spin = [&](int id, const SettingKey& key) {
    // The control's range is the key's own min to max, so Apply stores only numbers inside it.
    return new wxSpinCtrl(page, id, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS, int(key.min),
                          int(key.max), number(key));
  };

  // The intro appears only when a caller passes one, as AskForEmailOnce does.
  wxStaticText* introText = intro.empty() ? nullptr : new wxStaticText(page, wxID_ANY, intro);
  auto* serverLabel = new wxStaticText(page, wxID_ANY, _("CDDB &server:"));
  m_server = new wxTextCtrl(page, ID_SERVER, Utf8Text(shown(setting::kCddbServer)));
  auto* emailLabel = new wxStaticText(page, wxID_ANY, _("Contact &email:"));
  m_email = new wxTextCtrl(page, ID_EMAIL, Utf8Text(shown(setting::kCddbEmail)));
  auto* emailNote = new wxStaticText(page, wxID_ANY,
                                     _("The CDDB service asks for an address to reach you by; it goes with each lookup."));
  auto* protocolLabel = new wxStaticText(page, wxID_ANY, _("&Protocol level:"));
  m_protocol = new wxChoice(page, ID_PROTOCOL);
  for (const SettingChoice& p : kProtocols) m_protocol->Append(Label(p));
  auto* formatLabel = new wxStaticText(page, wxID_ANY, _("&Format:"));
  m_format = new wxChoice(page, ID_FORMAT);
  for (const SettingChoice& f : kFormats) m_format->Append(Label(f));
  auto* flacLabel = new wxStaticText(
      page, wxID_ANY, wxString::Format(_("FLAC &level (%ld-%ld):"), setting::kFlacLevel.min, setting::kFlacLevel.max));
  m_flacLevel = spin(ID_FLAC_LEVEL, setting::kFlacLevel);
  auto* opusLabel = new wxStaticText(page, wxID_ANY, _("Opus &bitrate (kbit/s):"));
  m_opusKbps = spin(ID_OPUS_KBPS, setting::kOpusKbps);
  auto* mp3Label = new wxStaticText(page, wxID_ANY, _("MP3 &quality:"));
  m_mp3Preset = new wxChoice(page, ID_MP3_PRESET);
  for (const SettingChoice& p : kMp3Presets) m_mp3Preset->Append(Label(p));
  // Matched by the stored value; with no match the selection stays wxNOT_FOUND, and the next line
  // falls back to the first entry.
  for (int i = 0; i < int(std::size(kMp3Presets)); ++i)
    if (shown(setting::kMp3Preset) == kMp3Presets[i].value) m_mp3Preset->SetSelection(i);
  if (m_mp3Preset->GetSelection() == wxNOT_FOUND) m_mp3Preset->SetSelection(0);
  auto* musicLabel = new wxStaticText(page, wxID_ANY, _("Mus&ic folder:"));
  const std::string musicDir = shown(setting::kMusicDir);
  // An empty stored folder shows the desktop's folder; Apply turns that folder back into an empty
  // value.
  m_musicDir = new wxDirPickerCtrl(page, ID_MUSIC_DIR, Utf8Text(musicDir.empty() ? App::DefaultMusicDir() : musicDir),
                                   _("Choose the folder for ripped music"), wxDefaultPosition, wxDefaultSize,
                                   wxDIRP_USE_TEXTCTRL);
  auto* presetLabel = new wxStaticText(page, wxID_ANY, _("File &names:"));
  m_namePreset = new wxChoice(page, ID_NAME_PRESET);
  for (const auto& p : kNamePresets) m_namePreset->Append(wxGetTranslation(p[0]));
  auto* patternLabel = new wxStaticText(page, wxID_ANY, _("Name pattern (no e&xtension):"));
  m_namePattern = new wxTextCtrl(page, ID_NAME_PATTERN, Utf8Text(shown(setting::kNamePattern)));
  // The placeholders are the label's tooltip, which never covers the
  // example below the field while the user types.
  patternLabel->SetToolTip(_("{albumartist}, {artist}, {album}, {title}, {track}, {disc}, {year} and {genre}; "
                             "'/' separates folders"));
  // Its laid-out width stays; the text wraps inside it.
  m_nameExample = new wxStaticText(page, ID_NAME_EXAMPLE, " ", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  auto* offsetLabel = new wxStaticText(page, wxID_ANY, _("&Read offset (samples):"));
  m_readOffset = spin(ID_READ_OFFSET, setting::kReadOffset);
  // The value the dialog opened with; Apply compares against it to tell whether the user changed
  // the offset.
  m_shownOffset = m_readOffset->GetValue();
  m_detect = new wxButton(page, ID_DETECT_OFFSET, _("&Detect"));
  m_detect->SetToolTip(_("Find the read offset from the disc in the drive; AccurateRip must know the disc"));
  // Detect needs a disc with tracks and an offset the environment does not decide.
  m_detect->Enable(m_disc && !m_disc->Tracks().empty() && !m_settings.IsOverridden(setting::kReadOffset));
  m_offsetNote = new wxStaticText(page, ID_OFFSET_NOTE, OffsetNote(m_settings, m_disc));
  auto* readModeLabel = new wxStaticText(page, wxID_ANY, _("Re&ad mode:"));
  m_readMode = new wxChoice(page, ID_READ_MODE);
  for (const SettingChoice& m : kReadModes) m_readMode->Append(Label(m));
  for (int i = 0; i < int(std::size(kReadModes)); ++i)
    if (shown(setting::kReadMode) == kReadModes[i].value) m_readMode->SetSelection(i);
  if (m_readMode->GetSelection() == wxNOT_FOUND) m_readMode->SetSelection(0);

  // Builds a list from the key's choices, selects entry 0 first, then the entry whose value
  // matches what is shown.
  auto choice = [&](int id, const SettingKey& key) {
    auto* control = new wxChoice(page, id);
    for (const SettingChoice& c : key.choices) control->Append(Label(c));
    control->SetSelection(0);
    for (int i = 0; i < int(key.choices.size()); ++i)
      if (shown(key) == key.choices[i].value) control->SetSelection(i);
    return control;
  };
  auto* metadataLabel = new wxStaticText(page, wxID_ANY, _("Loo&k up in:"));
  m_metadata = choice(ID_METADATA, setting::kMetadataSources);
  auto* releaseLabel = new wxStaticText(page, wxID_ANY, _("When several releases &match:"));
  m_releaseChoice = choice(ID_RELEASE_CHOICE, setting::kReleaseChoice);
  auto* coverLabel = new wxStaticText(page, wxID_ANY, _("Fron&t cover:"));
  m_coverArt = choice(ID_COVER_ART, setting::kCoverArt);
  auto* layoutLabel = new wxStaticText(page, wxID_ANY, _("La&yout:"));
  m_layout = choice(ID_LAYOUT, setting::kLayout);
  m_layoutNote = new wxStaticText(page, ID_LAYOUT_NOTE, " ");

  // A check box for an on|off key; a value the key does not accept shows as
  // its default, as the rip reads it.
  auto check = [&](int id, const SettingKey& key, const wxString& label, const wxString& tip) {
    auto* box = new wxCheckBox(page, id, label);
    const std::string text = shown(key);
    // Example: a stored "yes" that the key does not accept is replaced by the key's default; the
    // box is ticked only when the resulting text is "on".
    box->SetValue((key.Accepts(text) ? text : std::string(key.fallback)) == "on");
    box->SetToolTip(tip);
    return box;
  };
  m_cueSheet = check(ID_CUE_SHEET, setting::kCueSheet, _("Write a cue s&heet"),
                     _("A .cue file beside the files of a whole disc, with the tracks' places on the disc"));
  m_replayGain = check(ID_REPLAYGAIN, setting::kReplayGain, _("Replay&Gain tags"),
                       _("Tag each file with the loudness of its track and of the album, so that players can even "
                         "them out"));
  m_hiddenTrack = check(ID_HIDDEN_TRACK, setting::kHiddenTrack, _("Rip the hidden track before track &1"),
                        _("Audio before track 1 is listed and ripped as track 0, unless it is digital silence; the "
                          "track list follows when the disc is read again"));
  auto* speedLabel = new wxStaticText(page, wxID_ANY, _("Dri&ve speed:"));
  m_driveSpeed = choice(ID_DRIVE_SPEED, setting::kDriveSpeed);
  m_driveSpeed->SetToolTip(_("The speed the drive reads at while it rips, where the drive accepts it; disc images "
                             "ignore it"));
  m_ejectAfterRip = check(ID_EJECT_AFTER_RIP, setting::kEjectAfterRip, _("E&ject the disc when the rip ends"),
                          _("Opens the tray once the rip has finished; a rip you cancel leaves the disc in"));
  m_autoLookup = check(ID_AUTO_LOOKUP, setting::kAutoLookup, _("Look &up new discs automatically"),
                       _("A disc put into the drive is read and looked up without a click"));
  m_autoRip = check(ID_AUTO_RIP, setting::kAutoRip, _("Rip ne&w discs automatically"),
                    _("Once the lookup has named a new disc, its ticked tracks are ripped, unless another disc's "
                      "files are in the folder they would go to"));
  m_deemphasis = check(ID_DEEMPHASIS, setting::kDeemphasis, _("Undo pre-emphasis in MP&3 and Opus files"),
                       _("Tracks mastered with pre-emphasis are marked in the track list; FLAC files keep the disc's "
                         "samples as they are"));

  for (int i = 0; i < int(std::size(kProtocols)); ++i)
    if (shown(setting::kCddbProtocol) == kProtocols[i].value) m_protocol->SetSelection(i);
  for (int i = 0; i < int(std::size(kFormats)); ++i)
    if (shown(setting::kFormat) == kFormats[i].value) m_format->SetSelection(i);
  // A value the list does not contain leaves no selection, so the first entry is taken.
  if (m_protocol->GetSelection() == wxNOT_FOUND) m_protocol->SetSelection(0);
  if (m_format->GetSelection() == wxNOT_FOUND) m_format->SetSelection(0);

  // The results are joined with |= rather than ||, so that every call runs and every overridden
  // field is disabled, not just the first.
  bool anyOverridden = false;
  anyOverridden |= overridden(m_server, setting::kCddbServer);
  anyOverridden |= overridden(m_email, setting::kCddbEmail);
  anyOverridden |= overridden(m_protocol, setting::kCddbProtocol);
  anyOverridden |= overridden(m_format, setting::kFormat);
  anyOverridden |= overridden(m_flacLevel, setting::kFlacLevel);
  anyOverridden |= overridden(m_opusKbps, setting::kOpusKbps);
  anyOverridden |= overridden(m_readOffset, setting::kReadOffset);
  anyOverridden |= overridden(m_readMode, setting::kReadMode);
  anyOverridden |= overridden(m_metadata, setting::kMetadataSources);
  anyOverridden |= overridden(m_releaseChoice, setting::kReleaseChoice);
  anyOverridden |= overridden(m_coverArt, setting::kCoverArt);
  anyOverridden |= overridden(m_mp3Preset, setting::kMp3Preset);
  anyOverridden |= overridden(m_musicDir, setting::kMusicDir);
  anyOverridden |= overridden(m_layout, setting::kLayout);
  anyOverridden |= overridden(m_cueSheet, setting::kCueSheet);
  anyOverridden |= overridden(m_replayGain, setting::kReplayGain);
  anyOverridden |= overridden(m_hiddenTrack, setting::kHiddenTrack);
  anyOverridden |= overridden(m_deemphasis, setting::kDeemphasis);
  anyOverridden |= overridden(m_driveSpeed, setting::kDriveSpeed);
  anyOverridden |= overridden(m_ejectAfterRip, setting::kEjectAfterRip);
  anyOverridden |= overridden(m_autoLookup, setting::kAutoLookup);
  anyOverridden |= overridden(m_autoRip, setting::kAutoRip);
  // The preset list writes the pattern, so an overridden pattern disables the list too.
  if (overridden(m_namePattern, setting::kNamePattern)) {
    anyOverridden = true;
    m_namePreset->Disable();
  }
  // The note exists only when at least one key is overridden; it lists the variables in the order
  // they were checked.
  wxStaticText* overrideNote =
      anyOverridden ? new wxStaticText(page, wxID_ANY,
                                         wxString::Format(_("Set by the environment, not changed here: %s."), overriddenBy))
                    : nullptr;
  auto* ok = new wxButton(this, wxID_OK, _("OK"));
  auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
  ok->SetDefault();

  // Template: one column of 260 dialog units, the fields 110 units in;
  // the sections follow one another.
  constexpr int kWidth = 260, kLabelX = 7, kFieldX = 110, kFieldW = 143, kFullW = 246;
  int y = 7;
  // LayOutInDialogUnits adds to this the pixels that wrapped rows grew by; the content height
  // below adds them to the total.
  int grown = 0;  // pixels the rows laid out so far grew by
  std::vector<DluRow> rows;
  if (introText) {
    // Wrapped before the layout, so that its height counts the wrapped lines.
    introText->Wrap(ConvertDialogToPixels(wxSize(kFullW, 0)).x);
    rows.push_back({{{introText, kLabelX, y, kFullW, 32}}, false});
    y += 38;
  }
  auto heading = [&](const wxString& text) {
    auto* label = new wxStaticText(page, wxID_ANY, text);
    label->SetFont(label->GetFont().Bold());
    rows.push_back({{{label, kLabelX, y, kFullW, 8}}, false});
    y += 12;
  };
  // A label wider than the labels' column (as a translation may be) stands
  // on a line of its own above its field.
  auto fitsBeside = [&](wxWindow* label) {
    // The labels' column is 110 − 7 − 4 = 99 units wide, which leaves a 4-unit gap before the
    // field.
    return label->GetBestSize().x <= ConvertDialogToPixels(wxSize(kFieldX - kLabelX - 4, 0)).x;
  };
  auto field = [&](wxWindow* label, wxWindow* control, int width) {
    LabelControl(dynamic_cast<wxStaticText*>(label), control);
    // A list widens to its longest entry, within the fields' column.
    if (dynamic_cast<wxChoice*>(control))
      width = std::clamp(ConvertPixelsToDialog(control->GetBestSize()).x + 1, width, kFieldW);
    if (fitsBeside(label)) {
      // The label sits 2 units lower than its field, which is 12 units tall.
      rows.push_back({{{label, kLabelX, y + 2, kFieldX - kLabelX - 4, 8}, {control, kFieldX, y, width, 12}}});
    } else {
      rows.push_back({{{label, kLabelX, y, kFullW, 8}}, false});
      y += 10;
      rows.push_back({{{control, kFieldX, y, width, 12}}});
    }
    // Each field row advances y by 16 units; a label on its own line adds another 10.
    y += 16;
  };
  // A field whose texts are long: its label, and the field below it across the column.
  auto wideField = [&](wxWindow* label, wxWindow* control) {
    LabelControl(dynamic_cast<wxStaticText*>(label), control);
    rows.push_back({{{label, kLabelX, y, kFullW, 8}}, false});
    y += 10;
    rows.push_back({{{control, kLabelX, y, kFullW, 12}}});
    y += 16;
  };
  auto note = [&](wxWindow* text, int height) {
    // A note is tucked 2 units up under the field above it, and y then advances by its height plus
    // 2.
    rows.push_back({{{text, kFieldX, y - 2, kFieldW, height}}, false});
    y += height + 2;
  };

  heading(_("Looking up the disc"));
  field(serverLabel, m_server, kFieldW);
  field(emailLabel, m_email, kFieldW);
  emailNote->Wrap(ConvertDialogToPixels(wxSize(kFieldW, 0)).x);
  note(emailNote, 16);
  field(protocolLabel, m_protocol, 60);
  field(metadataLabel, m_metadata, kFieldW);
  field(releaseLabel, m_releaseChoice, 80);
  field(coverLabel, m_coverArt, 100);
  // A 6-unit gap separates the sections.
  y += 6;
  heading(_("Reading"));
  // The spin control is 80 units wide; Detect starts 4 units after it, is 14 units tall and sits 1
  // unit higher so that both are centred on one line.
  if (fitsBeside(offsetLabel)) {
    rows.push_back({{{offsetLabel, kLabelX, y + 2, kFieldX - kLabelX - 4, 8},
                     {m_readOffset, kFieldX, y, 80, 12},
                     {m_detect, kFieldX + 84, y - 1, 50, 14}}});
  } else {
    rows.push_back({{{offsetLabel, kLabelX, y, kFullW, 8}}, false});
    y += 10;
    rows.push_back({{{m_readOffset, kFieldX, y, 80, 12}, {m_detect, kFieldX + 84, y - 1, 50, 14}}});
  }
  y += 16;
  m_offsetNote->Wrap(ConvertDialogToPixels(wxSize(kFieldW, 0)).x);
  note(m_offsetNote, 16);
  wideField(readModeLabel, m_readMode);
  field(speedLabel, m_driveSpeed, 80);
  rows.push_back({{{m_autoLookup, kLabelX, y, kFullW, 10}}});
  y += 13;
  rows.push_back({{{m_autoRip, kLabelX, y, kFullW, 10}}});
  y += 13;
  y += 6;
  heading(_("Files"));
  field(musicLabel, m_musicDir, kFieldW);
  field(presetLabel, m_namePreset, 100);
  field(patternLabel, m_namePattern, kFieldW);
  note(m_nameExample, 16);
  field(formatLabel, m_format, 60);
  field(mp3Label, m_mp3Preset, 80);
  field(flacLabel, m_flacLevel, 80);
  field(opusLabel, m_opusKbps, 80);
  field(layoutLabel, m_layout, kFieldW);
  note(m_layoutNote, 16);
  // The short check boxes share a line, the label's column and the field's.
  if (m_cueSheet->GetBestSize().x <= ConvertDialogToPixels(wxSize(kFieldX - kLabelX - 4, 0)).x) {
    rows.push_back({{{m_cueSheet, kLabelX, y, kFieldX - kLabelX - 4, 10}, {m_replayGain, kFieldX, y, kFieldW, 10}}});
  } else {
    rows.push_back({{{m_cueSheet, kLabelX, y, kFullW, 10}}});
    y += 13;
    rows.push_back({{{m_replayGain, kLabelX, y, kFullW, 10}}});
  }
  y += 13;
  rows.push_back({{{m_hiddenTrack, kLabelX, y, kFullW, 10}}});
  y += 13;
  rows.push_back({{{m_deemphasis, kLabelX, y, kFullW, 10}}});
  y += 13;
  rows.push_back({{{m_ejectAfterRip, kLabelX, y, kFullW, 10}}});
  y += 13;
  if (overrideNote) {
    y += 4;
    overrideNote->Wrap(ConvertDialogToPixels(wxSize(kFullW, 0)).x);
    rows.push_back({{{overrideNote, kLabelX, y, kFullW, 16}}, false});
    y += 20;
  }
  y += 3;
  // Places every row on the scrolled page and adds to grown the pixels that the rows grew by.
  LayOutInDialogUnits(page, rows, grown);
  // Example: y of 400 units is converted at the window's font scale, and the pixels that wrapped
  // text grew by are added on top.
  const wxSize content = ConvertDialogToPixels(wxSize(kWidth, y)) + wxSize(0, grown);
  m_body->SetVirtualSize(content);
  // Scrolls one character height per step; max keeps the rate at least 1.
  m_body->SetScrollRate(0, std::max(1, GetCharHeight()));

  auto* buttons = new wxBoxSizer(wxHORIZONTAL);
  buttons->AddStretchSpacer();
  buttons->Add(ok, 0, wxRIGHT, ConvertDialogToPixels(wxSize(4, 0)).x);
  buttons->Add(cancel);
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(m_body, 1, wxEXPAND);
  top->Add(new wxStaticLine(this), 0, wxEXPAND);
  const int border = ConvertDialogToPixels(wxSize(7, 0)).x;
  top->Add(buttons, 0, wxEXPAND | wxALL, border);
  SetSizer(top);
  // The space below the column is the button row's height, a border above and below it, and 2
  // pixels for the line.
  FitToScreen(content, buttons->GetMinSize().y + 2 * border + 2);

  // The first field takes the focus, none of its text selected.
  for (wxWindow* child : m_body->GetChildren())
    if (child->IsEnabled() && child->AcceptsFocus() && !dynamic_cast<wxStaticText*>(child)) {
      child->SetFocus();
      break;
    }

  // The dependent fields are set only now, once every control they read exists.
  UpdateQualityFields();
  UpdateLayoutNote();
  UpdateNameExample();
  Bind(wxEVT_BUTTON, &PreferencesDialog::OnOK, this, wxID_OK);
  Bind(wxEVT_TEXT, [this](wxCommandEvent&) { UpdateNameExample(); }, ID_NAME_PATTERN);
  Bind(wxEVT_DIRPICKER_CHANGED, [this](wxFileDirPickerEvent&) { UpdateNameExample(); }, ID_MUSIC_DIR);
  Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    const int i = m_namePreset->GetSelection();
    // "Own pattern" holds an empty pattern, so choosing it keeps the typed text. A preset sets the
    // pattern, whose wxEVT_TEXT runs UpdateNameExample, and that selects the matching preset
    // again.
    if (i >= 0 && *kNamePresets[i][1]) m_namePattern->SetValue(kNamePresets[i][1]);  // sends wxEVT_TEXT
  }, ID_NAME_PRESET);
  Bind(wxEVT_CHOICE, &PreferencesDialog::OnFormat, this, ID_FORMAT);
  Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
    UpdateLayoutNote();
    UpdateNameExample();
  }, ID_LAYOUT);
  // DetectReadOffset's result is not used here; it reports through the note and the spin control.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DetectReadOffset(); }, ID_DETECT_OFFSET);
}

void PreferencesDialog::FitToScreen(const wxSize& content, int below) {
  // The whole column where the screen allows it; otherwise as much as fits,
  // the rest reached by scrolling, with room left for a title bar and a panel.
  const int display = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
  // A window on no display falls back to display 0.
  const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : unsigned(display)).GetClientArea();
  const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, this);
  // The column plus room for a vertical scroll bar (a negative metric counts as 0) and 4 DIP.
  const wxSize want(content.x + std::max(scrollBar, 0) + FromDIP(4), content.y + below);
  // Room is left for a frame and a panel: 16 DIP of width and 64 of height.
  const wxSize most(area.width - FromDIP(16), area.height - FromDIP(64));
  SetClientSize(wxSize(std::min(want.x, most.x), std::min(want.y, most.y)));
  // The minimum height keeps the buttons and about six lines of the column visible.
  SetMinClientSize(wxSize(std::min(want.x, most.x), std::min(below + 6 * GetCharHeight(), most.y)));
  CentreOnParent();
  // Centred on a window near the edge, it is moved back inside the screen.
  wxRect rect = GetScreenRect();
  // max keeps the upper bound of the clamp from falling below area.x when the dialog is wider than
  // the area. Example: area 0–1919, width 500: x is held between 0 and 1420.
  rect.x = std::clamp(rect.x, area.x, std::max(area.x, area.GetRight() - rect.width + 1));
  rect.y = std::clamp(rect.y, area.y, std::max(area.y, area.GetBottom() - rect.height + 1));
  Move(rect.GetPosition());
}

bool PreferencesDialog::DetectReadOffset() {
  // The same precondition that enables the Detect button.
  if (!m_disc || m_disc->Tracks().empty()) return false;
  // The worker reads through a handle of its own on the model's drive, so
  // that nothing the window does to the model meanwhile can pull it away,
  // behind the busy dialog; it shares only the dialog's progress and cancel
  // and the outcome, read after the join.
  StatusOr<CdDrive> drive = CurrentCdSystem()->Open(size_t(m_disc->Disc().GetDriveIndex()));
  if (!drive.ok()) {
    // The note says why, and the spin control keeps its value.
    m_offsetNote->SetLabel(
        wxString::Format(_("Not found: the drive cannot be opened (%s)."), Utf8Text(drive.status().message())));
    m_offsetNote->Wrap(ConvertDialogToPixels(wxSize(143, 0)).x);
    return false;
  }
  // The table of contents, the server and the limits are copied before the worker starts, so the
  // worker never reads the model or the settings.
  const Toc toc = m_disc->Disc().GetToc();
  const AccurateRipServer server = AccurateRipServerSetting(m_settings);
  const AccurateRipLookupLimits settingLimits = AccurateRipLimitsSetting(m_settings);
  LookupDialog busy(this, _("Finding the drive's read offset..."));
  // Forwards the read's progress to busy.Progress, the one member of LookupDialog that may be
  // called from the worker.
  struct Counter final : OffsetFindProgress {
    LookupDialog& busy;
    explicit Counter(LookupDialog& b) : busy(b) {}
    void Reading(uint64_t done, uint64_t total) override { busy.Progress(done, total); }
  } counter(busy);
  OffsetFindOutcome outcome;
  if (!busy.RunWork([&](const CancelToken& cancel) {
        // A copy that carries the cancel token; the token belongs to busy, which outlives RunWork.
        AccurateRipLookupLimits limits = settingLimits;
        limits.cancel = &cancel;
        outcome = FindReadOffset(*drive, toc, server, limits, &counter);
      })) {
    // A cancelled search leaves the spin control as it was.
    m_offsetNote->SetLabel(_("Not found: the search was cancelled."));
    m_offsetNote->Wrap(ConvertDialogToPixels(wxSize(143, 0)).x);
    return false;
  }
  wxString note;
  if (outcome.kind == OffsetFindOutcome::Kind::kFound) {
    const int32_t offset = outcome.finding.offset;
    // Shown only in the field; nothing is stored until OK.
    m_readOffset->SetValue(offset);
    note = wxString::Format(_("Found %s from this disc (tracks %s agree)."), Utf8Text(SignedOffsetText(offset)),
                            Utf8Text(AgreeingTracks(outcome, false)));
    // A disc image's offset is not remembered as detected, so if the user keeps it, Apply treats
    // it as an offset typed by hand.
    m_detected = !m_disc->Disc().IsImageDrive();
    m_detectedOffset = offset;
    if (!m_detected) note += " " + _("A disc image reads with 0 whatever is kept here.");
  } else {
    note = wxString::Format(_("Not found: %s."), Utf8Text(outcome.reason));
  }
  m_offsetNote->SetLabel(note);
  m_offsetNote->Wrap(ConvertDialogToPixels(wxSize(143, 0)).x);
  // True only when an offset was found and put in the field.
  return outcome.kind == OffsetFindOutcome::Kind::kFound;
}

void PreferencesDialog::OnFormat(wxCommandEvent&) {
  UpdateQualityFields();
  UpdateLayoutNote();
  UpdateNameExample();
}

void PreferencesDialog::UpdateQualityFields() {
  // max guards against wxNOT_FOUND (−1) as an index; it means the first entry.
  const std::string format = kFormats[std::max(0, m_format->GetSelection())].value;
  m_flacLevel->Enable(format == "flac" && !m_settings.IsOverridden(setting::kFlacLevel));
  m_opusKbps->Enable(format == "opus" && !m_settings.IsOverridden(setting::kOpusKbps));
  m_mp3Preset->Enable(format == "mp3" && !m_settings.IsOverridden(setting::kMp3Preset));
  // Pre-emphasis can be undone only for formats other than FLAC, since FLAC keeps the disc's
  // samples.
  m_deemphasis->Enable(format != "flac" && !m_settings.IsOverridden(setting::kDeemphasis));
}

std::string PreferencesDialog::LayoutProblem(wxWindow** focus) const {
  const SettingChoice& format = kFormats[std::max(0, m_format->GetSelection())];
  // There is no problem unless the layout is the image and the format is not FLAC.
  if (std::string_view(kLayouts[std::max(0, m_layout->GetSelection())].value) != "image" ||
      std::string_view(format.value) == "flac")
    return "";
  const bool formatSet = m_settings.IsOverridden(setting::kFormat);
  const bool layoutSet = m_settings.IsOverridden(setting::kLayout);
  // The focus goes to the field the user can change: the format when the environment decides the
  // layout, otherwise the layout.
  if (focus) *focus = layoutSet ? m_format : m_layout;
  const wxString text =
      wxString::Format(_("%s cannot make one image of the whole disc: the image is FLAC only."), Label(format)) + " ";
  wxString advice;
  if (formatSet && layoutSet)
    advice = wxString::Format(_("%s and %s decide both."), setting::kFormat.variable, setting::kLayout.variable);
  else if (formatSet)
    advice = wxString::Format(_("%s decides the format; choose one file per track."), setting::kFormat.variable);
  else if (layoutSet)
    advice = wxString::Format(_("%s decides the layout; choose FLAC as the format."), setting::kLayout.variable);
  else
    advice = _("Choose FLAC as the format, or one file per track.");
  return (text + advice).utf8_string();
}

void PreferencesDialog::UpdateLayoutNote() {
  wxString note;
  // Called without a focus pointer, only to know whether the pair conflicts.
  if (!LayoutProblem().empty())
    note = wxString::Format(_("%s cannot make the image: it is FLAC only."),
                            Label(kFormats[std::max(0, m_format->GetSelection())]));
  else if (std::string_view(kLayouts[std::max(0, m_layout->GetSelection())].value) == "image")
    note = _("The disc becomes one FLAC file, with a cue sheet that marks its tracks.");
  else
    note = _("Each track becomes a file of its own.");
  m_layoutNote->SetLabel(note);
  m_layoutNote->Wrap(ConvertDialogToPixels(wxSize(143, 0)).x);
}

void PreferencesDialog::UpdateNameExample() {
  const std::string pattern = Trimmed(m_namePattern->GetValue());
  // The last entry, "Own pattern", is the default. The loop bound shrinks to i on a match, so the
  // loop stops at the first preset whose pattern equals the trimmed text.
  int preset = int(std::size(kNamePresets)) - 1;
  for (int i = 0; i < preset; ++i)
    if (pattern == kNamePresets[i][1]) preset = i;
  m_namePreset->SetSelection(preset);
  // The example is built from the current disc, which may be null, and from the format and layout
  // currently chosen, not the stored ones.
  const NameExample example = MakeNameExample(
      m_disc, pattern, kFormats[size_t(std::max(0, m_format->GetSelection()))].value,
      std::string_view(kLayouts[size_t(std::max(0, m_layout->GetSelection()))].value) == "image");
  // SetLabelText does not treat '&' as a mnemonic marker.
  m_nameExample->SetLabelText(Utf8Text(example.text));  // names may hold '&'
  // Before the first layout the width is 0, so it wraps at 143 units instead.
  m_nameExample->Wrap(m_nameExample->GetSize().x > 0 ? m_nameExample->GetSize().x
                                                       : ConvertDialogToPixels(wxSize(143, 0)).x);
}

// Checked in order: server, email, layout, pattern, folder. The first problem is returned and
// focus names its field. Disabled (overridden) fields are skipped, since Apply does not store
// them.
std::string PreferencesDialog::Check(wxWindow*& focus) const {
  if (m_server->IsEnabled() && !setting::kCddbServer.Accepts(Trimmed(m_server->GetValue()))) {
    focus = m_server;
    return _("The CDDB server must be a host name, optionally followed by \":\" and a port from 1 to 65535.")
        .utf8_string();
  }
  if (m_email->IsEnabled() && !setting::kCddbEmail.Accepts(Trimmed(m_email->GetValue()))) {
    focus = m_email;
    return _("The contact email must have the form name@domain, for example ann.lee@example.org, or be left "
             "empty.")
        .utf8_string();
  }
  // Only the environment can ask for both; the window stores neither then.
  if (!(m_settings.IsOverridden(setting::kFormat) && m_settings.IsOverridden(setting::kLayout))) {
    const std::string problem = LayoutProblem(&focus);
    if (!problem.empty()) return problem;
  }
  if (m_namePattern->IsEnabled()) {
    const std::string problem = NamePatternProblem(Trimmed(m_namePattern->GetValue()));
    if (!problem.empty()) {
      focus = m_namePattern;
      return wxString::Format(_("The name pattern cannot name the files: %s."), Utf8Text(problem)).utf8_string();
    }
  }
  // An empty folder is refused; the desktop's folder is still accepted and is later stored as
  // empty.
  if (m_musicDir->IsEnabled() && Trimmed(m_musicDir->GetPath()).empty()) {
    focus = m_musicDir;
    return _("Choose a music folder for the ripped files.").utf8_string();
  }
  return "";
}

bool PreferencesDialog::Apply() {
  wxWindow* focus = nullptr;
  const std::string problem = Check(focus);
  if (!problem.empty()) {
    wxMessageBox(Utf8Text(problem), kTitle, wxOK | wxICON_EXCLAMATION, this);
    // Every branch of Check that returns a problem also sets focus, so it is not null here.
    focus->SetFocus();
    if (auto* text = dynamic_cast<wxTextCtrl*>(focus)) text->SelectAll();
    return false;
  }
  auto store = [&](const SettingKey& key, const std::string& text) {
    // Overridden keys are never written, so the environment's value stays out of the config.
    if (!m_settings.IsOverridden(key)) m_settings.Store(key, text);
  };
  store(setting::kCddbServer, Trimmed(m_server->GetValue()));
  store(setting::kCddbEmail, Trimmed(m_email->GetValue()));
  store(setting::kCddbProtocol, kProtocols[std::max(0, m_protocol->GetSelection())].value);
  store(setting::kFormat, kFormats[std::max(0, m_format->GetSelection())].value);
  store(setting::kFlacLevel, std::to_string(m_flacLevel->GetValue()));
  store(setting::kOpusKbps, std::to_string(m_opusKbps->GetValue()));
  store(setting::kMp3Preset, kMp3Presets[std::max(0, m_mp3Preset->GetSelection())].value);
  store(setting::kNamePattern, Trimmed(m_namePattern->GetValue()));
  // The desktop's own folder is stored as none, so that it follows the desktop.
  const std::string music = Trimmed(m_musicDir->GetPath());
  // Example: a path equal to App::DefaultMusicDir() is stored as "".
  store(setting::kMusicDir, music == App::DefaultMusicDir() ? std::string() : music);
  // An offset left as it was is not made the user's: a listed one keeps
  // applying until the user or a disc decides.
  const int offset = m_readOffset->GetValue();
  // A detected offset kept as found is saved as found, with the current time. Otherwise it is
  // stored only when changed or already set by the user. Example: an untouched listed offset of 6
  // stores nothing.
  if (!m_settings.IsOverridden(setting::kReadOffset)) {
    if (m_detected && offset == m_detectedOffset)
      SaveFoundReadOffset(m_settings, offset, std::time(nullptr));
    else if (offset != m_shownOffset || m_settings.IsSet(setting::kReadOffset))
      m_settings.Store(setting::kReadOffset, std::to_string(offset));
  }
  store(setting::kReadMode, kReadModes[std::max(0, m_readMode->GetSelection())].value);
  store(setting::kMetadataSources, setting::kMetadataSources.choices[std::max(0, m_metadata->GetSelection())].value);
  store(setting::kReleaseChoice, setting::kReleaseChoice.choices[std::max(0, m_releaseChoice->GetSelection())].value);
  store(setting::kCoverArt, setting::kCoverArt.choices[std::max(0, m_coverArt->GetSelection())].value);
  store(setting::kLayout, kLayouts[std::max(0, m_layout->GetSelection())].value);
  // Check boxes store the texts "on" and "off", which check() reads back.
  auto onOff = [](const wxCheckBox* box) { return box->GetValue() ? "on" : "off"; };
  store(setting::kCueSheet, onOff(m_cueSheet));
  store(setting::kReplayGain, onOff(m_replayGain));
  store(setting::kHiddenTrack, onOff(m_hiddenTrack));
  store(setting::kDeemphasis, onOff(m_deemphasis));
  store(setting::kDriveSpeed, setting::kDriveSpeed.choices[size_t(std::max(0, m_driveSpeed->GetSelection()))].value);
  store(setting::kEjectAfterRip, onOff(m_ejectAfterRip));
  store(setting::kAutoLookup, onOff(m_autoLookup));
  store(setting::kAutoRip, onOff(m_autoRip));
  return true;
}

void PreferencesDialog::OnOK(wxCommandEvent&) {
  // A refused field keeps the dialog open.
  if (Apply()) EndModal(wxID_OK);
}

bool ShowPreferences(wxWindow* parent, Settings& settings, const wxString& intro, const DiscModel* disc) {
  PreferencesDialog dialog(parent, settings, intro, disc);
  // True only after OK, when Apply has stored the fields.
  return dialog.ShowModal() == wxID_OK;
}

}  // namespace sonavel
