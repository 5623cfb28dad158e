// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/LookupDialog.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <algorithm>
#include <thread>

#include "app/Doc.h"
#include "app/DluLayout.h"
#include "app/WxText.h"
#include "model/LookupDisc.h"
#include "model/RipSummary.h"
#include "ui/PreferencesDialog.h"
#include "ui/ReleaseTableDialog.h"
#include "platform/Settings.h"

namespace sonavel {

// Marked for the catalogs only, so it stays a plain English string here; AskForEmailOnce
// translates it with wxGetTranslation when the Preferences dialog shows it.
const char* const kAskForEmailIntro =
    wxTRANSLATE("The CDDB service asks every program that looks discs up for a contact email address, and may "
                "refuse programs that send none. Please enter yours below. To look up without one, press Cancel.");

LookupDialog::LookupDialog(wxWindow* parent, const wxString& what)
    : wxDialog(parent, wxID_ANY, "Sonavel", wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  auto* text = new wxStaticText(this, wxID_ANY, what.empty() ? _("Looking up the disc...") : what);
  m_bar = new wxGauge(this, wxID_ANY, 100);
  auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
  // Template: 160 x 60 dialog units; a longer text (as a translation may
  // be) wraps, and the rows below move down.
  text->Wrap(ConvertDialogToPixels(wxSize(146, 0)).x);
  // The text is wrapped to 146 units before the layout, so a longer text takes more lines and the
  // bar and Cancel rows are moved down by that much.
  SetClientSize(LayOutInDialogUnits(this,
                                    {
                                        {{{text, 7, 7, 146, 8}}},
                                        {{{m_bar, 7, 19, 146, 10}}},
                                        {{{cancel, 55, 37, 50, 14}}},
                                    },
                                    wxSize(160, 58)));
  CentreOnParent();
  // The timer ticks every 50 ms while RunWork's loop runs; each tick reads the two atomic
  // counters, which the worker may write at any time through Progress.
  m_pulse = new wxTimer(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
    // Total zero means no progress has been reported, so the bar pulses. Otherwise it shows a
    // percentage held at 99 at most: done 3 of 4 gives 75, done 4 of 4 gives 100, shown as 99.
    const uint64_t total = m_progressTotal, done = m_progressDone;
    if (total == 0) m_bar->Pulse();
    else m_bar->SetValue(int(std::min<uint64_t>(done * 100 / total, 99)));
  });
  // The Cancel button, the close box and Escape all go through Cancel, which exits the local loop.
  // None of them ends a modal state, because the dialog is never shown with ShowModal.
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Cancel(); });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& key) {
    if (key.GetKeyCode() == WXK_ESCAPE)
      Cancel();
    else
      key.Skip();
  });
}

// A wxTimer is not a child window, so the dialog's own destruction would not delete it.
LookupDialog::~LookupDialog() { delete m_pulse; }

bool LookupDialog::RunWork(std::function<void(const CancelToken&)> work) {
  // The lambda captures this, so the dialog must outlive the thread; the join below, which comes
  // before any return, holds that.
  std::thread worker([this, work = std::move(work)] {
    work(m_cancel);
    CallAfter(&LookupDialog::Finish);  // queued to this thread; thread-safe
  });
  {
    // Until the block ends, every other top-level window is disabled; they are enabled again
    // before the join below.
    wxWindowDisabler others(this);
    Show();
    m_pulse->Start(50);
    wxGUIEventLoop loop;
    m_loop = &loop;
    // Finish or Cancel may already have run while the dialog was being shown; running the loop
    // then would leave nothing to exit it.
    if (!m_done && !m_cancelled) loop.Run();
    m_loop = nullptr;
    m_pulse->Stop();
    Hide();
  }
  // After a cancel the worker keeps running until its work notices the token, so this join can
  // wait for that.
  worker.join();
  // A Finish queued by the worker after a cancel must not outlive us.
  DeletePendingEvents();
  // Cancel returns early once m_done is set, so a Cancel after Finish still gives true.
  return !m_cancelled;
}

void LookupDialog::Finish() {
  m_done = true;
  // A Finish that runs before the loop is running only sets m_done, and the check before loop.Run
  // then skips the loop.
  if (m_loop && m_loop->IsRunning()) m_loop->Exit();
}

void LookupDialog::Progress(uint64_t done, uint64_t total) {
  m_progressDone = done;
  m_progressTotal = total;
}

void LookupDialog::Cancel() {
  // A second Cancel, or a Cancel after Finish, does nothing.
  if (m_done || m_cancelled) return;
  m_cancelled = true;
  m_cancel.Cancel();
  if (m_loop && m_loop->IsRunning()) m_loop->Exit();
}

namespace {

// The first lookup that would reach the default server without a contact
// address shows Preferences once, with the reason; remembered in the config.
void AskForEmailOnce(Settings& settings, wxWindow* parent) {
  // It asks only when the sources include CDDB, the server is the key's default and no email is
  // kept; any other case returns at once.
  if (settings.Text(setting::kMetadataSources).find("cddb") == std::string::npos) return;
  if (settings.Text(setting::kCddbServer) != setting::kCddbServer.fallback) return;
  if (!settings.Text(setting::kCddbEmail).empty()) return;
  wxConfigBase* config = wxConfigBase::Get(false);
  // Without a config object nothing can remember the question, so it is never asked. The entry is
  // written and flushed before Preferences opens, so the question is not repeated even when the
  // user cancels it.
  if (!config || config->ReadBool(kEmailAskedEntry, false)) return;
  config->Write(kEmailAskedEntry, true);
  config->Flush();
  ShowPreferences(parent, settings, wxGetTranslation(kAskForEmailIntro));
}

// The window's answers: the busy dialog while the network is asked, the
// release list when several releases match and the settings say ask.
class WindowLookupQuestions final : public LookupQuestions {
 public:
  WindowLookupQuestions(wxWindow* parent, bool askWhenSeveral) : m_parent(parent), m_ask(askWhenSeveral) {}
  bool Wait(const std::function<void(const CancelToken&)>& work) override {
    LookupDialog busy(m_parent);
    return busy.RunWork(work);
  }
  std::optional<size_t> ChooseRelease(const std::vector<DiscMetadata>& releases) override {
    // With fewer than two releases, or when the settings say to take the first,
    // FirstFittingRelease picks a release without a dialog.
    if (releases.size() < 2 || !m_ask) return FirstFittingRelease(releases);
    ReleaseTableDialog list(m_parent, releases);
    // Closing the list any way other than OK returns no choice.
    if (list.ShowModal() != wxID_OK) return std::nullopt;
    return list.GetChoice();
  }

 private:
  wxWindow* m_parent;
  bool m_ask;
};

}  // namespace

void QueryCdInfoInWindow(Doc& doc, Settings& settings, wxWindow* parent) {
  // This runs before the settings are read below, so an address entered in Preferences is already
  // used by this lookup.
  AskForEmailOnce(settings, parent);
  const MetadataLookupSettings lookup = MetadataLookupSettings::From(settings);
  DiscModel& model = doc.Model();
  WindowLookupQuestions questions(parent, lookup.askWhenSeveral);
  const DiscLookupOutcome outcome = LookupDisc(model, lookup, questions);
  if (outcome.kind == DiscLookupOutcome::Kind::kFailed) {
    // Without a user notice on the model, a failure is shown nowhere.
    if (UserNotice* notice = model.GetUserNotice()) notice->Warn(outcome.FailureText());
    return;
  }
  // Outcomes other than kFailed and kApplied change nothing in the window.
  if (outcome.kind != DiscLookupOutcome::Kind::kApplied) return;
  // What was applied, the sources that failed before it and the warnings, in the status bar.
  std::string names = model.Texts().GetArtist() + " / " + model.Texts().GetAlbum();
  // Example: "Artist / Album; note; warning", with notes before warnings.
  for (const std::string& line : outcome.notes) names += "; " + line;
  for (const std::string& line : outcome.warnings) names += "; " + line;
  const wxString status = wxString::Format(_("Names from %s: %s"), ToWx(outcome.release.source), ToWx(names));
  // The text is shown only when the parent is a frame that has a status bar.
  if (auto* frame = dynamic_cast<wxFrame*>(parent); frame && frame->GetStatusBar())
    frame->SetStatusText(ToWx(Printable(status.utf8_string())));
}

}  // namespace sonavel
