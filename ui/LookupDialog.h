// SPDX-License-Identifier: GPL-3.0-or-later
// Query CD Info from the window: the exchange runs on a worker thread while a
// small modal "Looking up the disc…" dialog pulses and the windows keep
// repainting; the result is applied to the document on the user interface
// thread. User interface thread only.
#pragma once

#include <wx/dialog.h>

#include <functional>
#include <optional>

#include "cddb/CDDBLookup.h"
#include "platform/CancelToken.h"

class wxGauge;
class wxGUIEventLoop;
class wxTimer;

namespace sonavel {

class Doc;
class Settings;

class LookupDialog : public wxDialog {
 public:
  explicit LookupDialog(wxWindow* parent);
  ~LookupDialog() override;

  // Runs LookupCdInfo(toc, settings) on a worker, with the dialog up
  // and the other windows disabled, until it ends or the user cancels.
  // Returns the result, or nothing after Cancel (the exchange is then
  // stopped and the worker joined before returning). Does not use
  // ShowModal: the dialog is shown, the parent disabled, and a local event
  // loop runs.
  std::optional<CddbLookupResult> Run(const Toc& toc, const CddbLookupSettings& settings);

  // The same for any `work`, which runs on the worker with the dialog's
  // token and must share nothing with this thread but what it is given and
  // its own results (read after the join). False after Cancel.
  bool RunWork(std::function<void(const CancelToken&)> work);

  // The same as pressing Cancel; safe to call more than once.
  void Cancel();

 private:
  void Finish();

  wxGauge* m_bar = nullptr;
  wxTimer* m_pulse = nullptr;
  wxGUIEventLoop* m_loop = nullptr;  // while Run runs
  CancelToken m_cancel;
  bool m_cancelled = false;
  bool m_done = false;
};

// The text of the note shown when the first lookup finds no contact address.
extern const char* const kAskForEmailIntro;
// The config entry that remembers the note was shown.
inline constexpr const char* kEmailAskedEntry = "/cddb/email_asked";

// The window's Query CD Info: on the first lookup that would go to the
// default server with no contact address, the Preferences dialog once, with
// an explanation; then the lookup on a worker with the busy dialog, and the
// result applied through DiscModel::ApplyMetadataLookup (same messages,
// same changes as the synchronous command). With several releases (or CDDB
// matches) and "ask" in the settings, the release list first: Cancel there
// applies nothing. A MusicBrainz release with a front cover then has it
// fetched, with the busy dialog again; a cover that cannot be had is left
// out without a message. parent: the main frame.
void QueryCdInfoInWindow(Doc& doc, Settings& settings, wxWindow* parent);

}  // namespace sonavel
