// SPDX-License-Identifier: GPL-3.0-or-later
// Edit > Preferences...: the lookup's server, contact address and protocol
// level, the format of the ripped files with its quality, the music folder
// and the name pattern of the files (with a live example), and the drive's
// read offset. OK checks every field and stores them in the program's
// settings; Cancel stores nothing. A value decided by the environment is
// shown greyed and is never stored. User interface thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxChoice;
class wxDirPickerCtrl;
class wxStaticText;
class wxSpinCtrl;
class wxTextCtrl;

namespace sonavel {

class Settings;

class PreferencesDialog : public wxDialog {
 public:
  // Control identifiers, for tests and help.
  enum : int {
    ID_SERVER = 1101,
    ID_EMAIL,
    ID_PROTOCOL,
    ID_FORMAT,
    ID_FLAC_LEVEL,
    ID_OPUS_KBPS,
    ID_READ_OFFSET,
    ID_MP3_PRESET,
    ID_MUSIC_DIR,
    ID_NAME_PRESET,
    ID_NAME_PATTERN,
    ID_NAME_EXAMPLE,
  };

  // settings must outlive the dialog. intro: a paragraph shown above the
  // fields (why the dialog came up), or empty for none.
  PreferencesDialog(wxWindow* parent, Settings& settings, const wxString& intro = wxString());

  // What OK does before the dialog closes: checks the fields in order and
  // stores them all, or shows the first problem in a message box, puts the
  // focus on its field and stores nothing (false).
  bool Apply();

 private:
  void OnOK(wxCommandEvent& event);
  void OnFormat(wxCommandEvent& event);
  void UpdateQualityFields();
  // The example below the name pattern, and the preset that matches it.
  void UpdateNameExample();
  // The problem with the field texts, or empty; focus is the field to fix.
  std::string Check(wxWindow*& focus) const;

  Settings& m_settings;
  wxTextCtrl* m_server = nullptr;
  wxTextCtrl* m_email = nullptr;
  wxChoice* m_protocol = nullptr;
  wxChoice* m_format = nullptr;
  wxSpinCtrl* m_flacLevel = nullptr;
  wxSpinCtrl* m_opusKbps = nullptr;
  wxSpinCtrl* m_readOffset = nullptr;
  wxChoice* m_mp3Preset = nullptr;
  wxDirPickerCtrl* m_musicDir = nullptr;
  wxChoice* m_namePreset = nullptr;
  wxTextCtrl* m_namePattern = nullptr;
  wxStaticText* m_nameExample = nullptr;
};

// Shows the dialog modally; true when the user pressed OK (the values are
// then stored).
bool ShowPreferences(wxWindow* parent, Settings& settings, const wxString& intro = wxString());

}  // namespace sonavel
