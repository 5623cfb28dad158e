// The modal "Track Title Editor": one edit (1021) with the title, OK and
// Cancel. Any text is accepted, the empty text included.
#pragma once

#include <wx/dialog.h>

#include <string>

class wxTextCtrl;

class TrackEditorDialog : public wxDialog {
 public:
  explicit TrackEditorDialog(wxWindow* parent = nullptr);

  // m_title into the edit when the dialog opens, and back when OK is pressed.
  bool TransferDataToWindow() override;
  bool TransferDataFromWindow() override;

  wxTextCtrl* GetTitleEdit() const { return m_edit; }

  std::string m_title;  // UTF-8

 private:
  wxTextCtrl* m_edit;
};
