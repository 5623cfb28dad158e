// SPDX-License-Identifier: GPL-3.0-or-later
// The modal "Track Title Editor": an edit (1021) with the title, one with
// the track's own artist (empty: the disc's), OK and Cancel. Any text is
// accepted, the empty text included.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;

namespace sonavel {


class TrackEditorDialog : public wxDialog {
 public:
  explicit TrackEditorDialog(wxWindow* parent = nullptr);

  // m_title into the edit when the dialog opens, and back when OK is pressed.
  // A text the user left as it was shown leaves m_title exactly as it was,
  // also where the edit could not hold all of it (bytes that are not UTF-8,
  // more characters than the edit takes).
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  wxTextCtrl* GetTitleEdit() const { return m_edit; }
  wxTextCtrl* GetArtistEdit() const { return m_artistEdit; }

  std::string m_title;   // UTF-8
  std::string m_artist;  // UTF-8; the same rules as m_title

 private:
  wxTextCtrl* m_edit;
  wxTextCtrl* m_artistEdit;
  wxString m_shown;        // what the edit held when the dialog opened
  wxString m_artistShown;
};

}  // namespace sonavel
