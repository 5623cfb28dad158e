// SPDX-License-Identifier: GPL-3.0-or-later
// The window's one way to work off the user interface thread: the work runs
// on a worker while a small dialog with Cancel ("Looking up the disc…" for
// Query CD Info, the read of the disc for Detect) pulses or shows how far the
// work is, and the windows keep repainting; what the work gives is used on
// the user interface thread after the join. User interface thread only,
// except Progress.
#pragma once

#include <wx/dialog.h>

#include <atomic>
#include <cstdint>
#include <functional>

#include "model/LookupDisc.h"

class wxGauge;
class wxGUIEventLoop;
class wxTimer;

namespace sonavel {

class Doc;
class Settings;

class LookupDialog : public wxDialog {
 public:
  // `text` says what the work does.
  // An empty `text` says "Looking up the disc...".
  explicit LookupDialog(wxWindow* parent, const wxString& text = wxString());
  ~LookupDialog() override;

  // Runs `work` on a worker with the dialog up and the other windows
  // disabled, until it ends or the user cancels. The work gets the dialog's
  // token and must share nothing with this thread but what it is given and
  // its own results (read after the join). False after Cancel: the token
  // is then cancelled and the worker joined before returning. Does not use
  // ShowModal: the dialog is shown, the parent disabled, and a local event
  // loop runs.
  bool RunWork(std::function<void(const CancelToken&)> work);

  // The same as pressing Cancel; safe to call more than once.
  void Cancel();

  // How far the work is; the bar shows it from the next tick on instead of
  // pulsing. Any thread, the worker's included.
  void Progress(uint64_t done, uint64_t total);

 private:
  void Finish();

  wxGauge* m_bar = nullptr;
  wxTimer* m_pulse = nullptr;
  wxGUIEventLoop* m_loop = nullptr;  // while RunWork runs
  CancelToken m_cancel;
  bool m_cancelled = false;
  bool m_done = false;
  std::atomic<uint64_t> m_progressDone{0}, m_progressTotal{0};
};

// The text of the note shown when the first lookup finds no contact address.
extern const char* const kAskForEmailIntro;
// The config entry that remembers the note was shown.
inline constexpr const char* kEmailAskedEntry = "/cddb/email_asked";

// The window's Query CD Info: on the first lookup that would go to the
// default server with no contact address, the Preferences dialog once, with
// an explanation; then LookupDisc, with this dialog while the network is
// asked and, with several releases (or CDDB matches) and "ask" in the
// settings, the release list (Cancel there applies nothing). A failure shows
// its sentence, the server and the reason through the model's user notice;
// an applied release is named in the status bar with the warnings (a front
// cover that could not be fetched) and the sources that failed before it.
// parent: the main frame.
void QueryCdInfoInWindow(Doc& doc, Settings& settings, wxWindow* parent);

}  // namespace sonavel
