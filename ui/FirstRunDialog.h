// SPDX-License-Identifier: GPL-3.0-or-later
// The page a first start shows once: the music folder, the format and its
// quality, where discs are looked up and the contact address the CDDB
// service asks for. "Save" stores them, "Keep Defaults" stores nothing; either
// answer is remembered in the config, and the page never comes again.
// Preferences changes the same settings later. A value the environment
// decides is shown greyed and never stored. User interface thread only.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxChoice;
class wxDirPickerCtrl;
class wxTextCtrl;

namespace sonavel {

class Settings;

// The config entry that remembers the page was answered.
inline constexpr const char* kFirstRunAnsweredEntry = "/firstrun/answered";

class FirstRunDialog : public wxDialog {
 public:
  enum : int { ID_MUSIC_DIR = 1301, ID_FORMAT, ID_QUALITY, ID_SOURCES, ID_EMAIL };

  // settings must outlive the dialog.
  FirstRunDialog(wxWindow* parent, Settings& settings);

  // What Save does: checks the email and the folder and stores every
  // field, or shows the problem, puts the focus on its field and stores
  // nothing (false).
  bool Apply();

 private:
  // The quality choice lists the levels of the chosen format.
  void FillQuality();
  std::string QualityValue() const;

  Settings& m_settings;
  wxDirPickerCtrl* m_musicDir = nullptr;
  wxChoice* m_format = nullptr;
  wxChoice* m_quality = nullptr;
  wxChoice* m_sources = nullptr;
  wxTextCtrl* m_email = nullptr;
};

// Shows the page modally over `parent` unless it was answered before or
// SONAVEL_FIRST_RUN is "0" (tests and scripts on a fresh config); then
// remembers the answer. True when it was shown.
bool OfferFirstRun(wxWindow* parent, Settings& settings);

}  // namespace sonavel
