// SPDX-License-Identifier: GPL-3.0-or-later
// Edit > Preferences...: the lookup's server, contact address and protocol
// level, the format of the ripped files with its quality, the layout (a file
// per track or one FLAC image of the whole disc) and the files beside the
// tracks (cue sheet, ReplayGain tags, the hidden track, pre-emphasis undone),
// the music folder and the name pattern of the files (with a live example),
// and the drive's read offset, with a note on where the offset in force comes
// from and a Detect button that finds it from the disc in the current drive.
// OK checks every field and stores them in the program's settings (the read
// offset only when it was changed or detected); Cancel stores nothing. A
// value decided by the environment is shown greyed and is never stored. The
// image layout is never stored beside MP3 or Opus, which cannot make it. User
// interface thread only.
#pragma once

#include "model/NameExample.h"

#include <wx/dialog.h>

#include <string>

class wxButton;
class wxCheckBox;
class wxChoice;
class wxDirPickerCtrl;
class wxScrolledWindow;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

namespace sonavel {

class DiscModel;
class Settings;

class PreferencesDialog : public wxDialog {
 public:
  // The scrolling column that holds every field.
  wxScrolledWindow* GetBody() const { return m_body; }

  // Control identifiers, for tests and help.
  enum : int {
    ID_SERVER = 1101,
    ID_EMAIL,
    ID_PROTOCOL,
    ID_FORMAT,
    ID_FLAC_LEVEL,
    ID_OPUS_KBPS,
    ID_READ_OFFSET,
    ID_DETECT_OFFSET,
    ID_OFFSET_NOTE,
    ID_READ_MODE,
    ID_METADATA = 1120,
    ID_RELEASE_CHOICE,
    ID_COVER_ART,
    ID_MP3_PRESET,
    ID_MUSIC_DIR,
    ID_NAME_PRESET,
    ID_NAME_PATTERN,
    ID_NAME_EXAMPLE,
    ID_LAYOUT = 1140,
    ID_LAYOUT_NOTE,
    ID_CUE_SHEET,
    ID_REPLAYGAIN,
    ID_HIDDEN_TRACK,
    ID_DEEMPHASIS,
    ID_DRIVE_SPEED = 1160,
    ID_EJECT_AFTER_RIP,
    ID_AUTO_LOOKUP,
    ID_AUTO_RIP,
  };

  // settings must outlive the dialog. intro: a paragraph shown above the
  // fields (why the dialog came up), or empty for none. disc: the disc of
  // the current drive, which Detect reads; null: Detect is disabled. Not
  // owned; must outlive the dialog.
  PreferencesDialog(wxWindow* parent, Settings& settings, const wxString& intro = wxString(),
                    const DiscModel* disc = nullptr);

  // Detect: finds the read offset from the disc behind a progress dialog
  // with Cancel, and fills the field when found; the note says what
  // happened. True when an offset was found.
  bool DetectReadOffset();

  // What OK does before the dialog closes: checks the fields in order and
  // stores them all, or shows the first problem in a message box, puts the
  // focus on its field and stores nothing (false).
  bool Apply();

 private:
  void OnOK(wxCommandEvent& event);
  // Sizes the dialog to show `content` (the column's pixels) and `below`
  // (the pixels of the buttons' row) where the screen allows, and places it
  // inside the screen.
  void FitToScreen(const wxSize& content, int below);
  void OnFormat(wxCommandEvent& event);
  // The quality field and the pre-emphasis of the chosen format can be edited.
  void UpdateQualityFields();
  // The note under the layout: what the layout makes, or why it cannot.
  void UpdateLayoutNote();
  // Why the format and layout shown cannot go together, or empty; focus is
  // the one of them to change.
  std::string LayoutProblem(wxWindow** focus = nullptr) const;
  // The example below the name pattern, and the preset that matches it.
  void UpdateNameExample();
  // The problem with the field texts, or empty; focus is the field to fix.
  std::string Check(wxWindow*& focus) const;

  Settings& m_settings;
  wxScrolledWindow* m_body = nullptr;  // the scrolling column of fields
  wxTextCtrl* m_server = nullptr;
  wxTextCtrl* m_email = nullptr;
  wxChoice* m_protocol = nullptr;
  wxChoice* m_format = nullptr;
  wxSpinCtrl* m_flacLevel = nullptr;
  wxSpinCtrl* m_opusKbps = nullptr;
  wxSpinCtrl* m_readOffset = nullptr;
  wxStaticText* m_offsetNote = nullptr;
  wxButton* m_detect = nullptr;
  const DiscModel* m_disc = nullptr;
  int m_shownOffset = 0;         // the field's value when the dialog opened
  bool m_detected = false;       // m_detectedOffset was found from a drive's disc
  int m_detectedOffset = 0;
  wxChoice* m_readMode = nullptr;
  wxChoice* m_driveSpeed = nullptr;
  wxCheckBox* m_ejectAfterRip = nullptr;
  wxCheckBox* m_autoLookup = nullptr;
  wxCheckBox* m_autoRip = nullptr;
  wxChoice* m_metadata = nullptr;       // where to look up
  wxChoice* m_releaseChoice = nullptr;  // several releases: ask or take the first
  wxChoice* m_coverArt = nullptr;       // fetch the front cover or not
  wxChoice* m_mp3Preset = nullptr;
  wxDirPickerCtrl* m_musicDir = nullptr;
  wxChoice* m_namePreset = nullptr;
  wxTextCtrl* m_namePattern = nullptr;
  wxStaticText* m_nameExample = nullptr;
  wxChoice* m_layout = nullptr;
  wxStaticText* m_layoutNote = nullptr;
  wxCheckBox* m_cueSheet = nullptr;
  wxCheckBox* m_replayGain = nullptr;
  wxCheckBox* m_hiddenTrack = nullptr;
  wxCheckBox* m_deemphasis = nullptr;
};


// Shows the dialog modally; true when the user pressed OK (the values are
// then stored).
bool ShowPreferences(wxWindow* parent, Settings& settings, const wxString& intro = wxString(),
                     const DiscModel* disc = nullptr);

}  // namespace sonavel
