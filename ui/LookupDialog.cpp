// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/LookupDialog.h"

#include <wx/button.h>
#include <wx/config.h>
#include <wx/evtloop.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <thread>

#include "app/Doc.h"
#include "app/DluLayout.h"
#include "ui/PreferencesDialog.h"
#include "cddb/CddbSettings.h"
#include "platform/Settings.h"

namespace sonavel {

const char* const kAskForEmailIntro =
    "The CDDB service asks every program that looks discs up for a contact email address, and may refuse "
    "programs that send none. Please enter yours below. To look up without one, press Cancel.";

LookupDialog::LookupDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Sonavel", wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  auto* text = new wxStaticText(this, wxID_ANY, wxString::FromUTF8("Looking up the disc\u2026"));
  m_bar = new wxGauge(this, wxID_ANY, 100);
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  // Template: 160 x 60 dialog units.
  SetClientSize(LayOutInDialogUnits(this,
                                    {
                                        {{{text, 7, 7, 146, 8}}},
                                        {{{m_bar, 7, 19, 146, 10}}},
                                        {{{cancel, 55, 37, 50, 14}}},
                                    },
                                    wxSize(160, 58)));
  CentreOnParent();
  m_pulse = new wxTimer(this);
  Bind(wxEVT_TIMER, [this](wxTimerEvent&) { m_bar->Pulse(); });
  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Cancel(); }, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Cancel(); });
  Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& key) {
    if (key.GetKeyCode() == WXK_ESCAPE)
      Cancel();
    else
      key.Skip();
  });
}

LookupDialog::~LookupDialog() { delete m_pulse; }

std::optional<CddbLookupResult> LookupDialog::Run(const Toc& toc, const CddbLookupSettings& settings) {
  CddbLookupResult result;
  // The worker owns copies of its inputs; it shares only m_cancel and
  // `result`, which the user interface thread reads after the join.
  std::thread worker([this, toc, settings, &result] {
    result = LookupCdInfo(toc, settings, m_cancel);
    CallAfter(&LookupDialog::Finish);  // queued to this thread; thread-safe
  });
  {
    wxWindowDisabler others(this);
    Show();
    m_pulse->Start(50);
    wxGUIEventLoop loop;
    m_loop = &loop;
    if (!m_done && !m_cancelled) loop.Run();
    m_loop = nullptr;
    m_pulse->Stop();
    Hide();
  }
  worker.join();
  // A Finish queued by the worker after a cancel must not outlive us.
  DeletePendingEvents();
  if (m_cancelled) return std::nullopt;
  return result;
}

void LookupDialog::Finish() {
  m_done = true;
  if (m_loop && m_loop->IsRunning()) m_loop->Exit();
}

void LookupDialog::Cancel() {
  if (m_done || m_cancelled) return;
  m_cancelled = true;
  m_cancel.Cancel();
  if (m_loop && m_loop->IsRunning()) m_loop->Exit();
}

namespace {

// The first lookup that would reach the default server without a contact
// address shows Preferences once, with the reason; remembered in the config.
void AskForEmailOnce(Settings& settings, wxWindow* parent) {
  if (settings.Text(setting::kCddbServer) != setting::kCddbServer.fallback) return;
  if (!settings.Text(setting::kCddbEmail).empty()) return;
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config || config->ReadBool(kEmailAskedEntry, false)) return;
  config->Write(kEmailAskedEntry, true);
  config->Flush();
  ShowPreferences(parent, settings, kAskForEmailIntro);
}

}  // namespace

void QueryCdInfoInWindow(Doc& doc, Settings& settings, wxWindow* parent) {
  AskForEmailOnce(settings, parent);
  const CddbLookupSettings lookup = CddbLookupSettings::From(settings);
  std::optional<CddbLookupResult> result;
  {
    LookupDialog busy(parent);
    result = busy.Run(doc.Model().GetToc(), lookup);
  }
  if (!result) return;
  // A failure's message names the server and the reason under its sentence.
  struct Detailed final : UserNotice {
    UserNotice* inner = nullptr;
    std::string detail;
    void Warn(const std::string& text) override {
      if (inner) inner->Warn(text + detail);
    }
  } detailed;
  detailed.inner = doc.Model().GetUserNotice();
  detailed.detail = "\n\nServer: " + settings.Text(setting::kCddbServer);
  const bool asked = result->outcome == CddbLookupOutcome::kNoMatch ||
                     result->outcome == CddbLookupOutcome::kQueryFailed ||
                     result->outcome == CddbLookupOutcome::kReadFailed;
  if (!asked) {
    detailed.detail.clear();  // nothing was sent: no server to name
  } else if (result->outcome == CddbLookupOutcome::kNoMatch) {
    detailed.detail += "\nReason: the server has no entry for this disc";
  } else {
    const std::string status = result->ToStatus().message();
    const size_t open = status.rfind(" (");
    if (open != std::string::npos && status.back() == ')')
      detailed.detail += "\nReason: " + status.substr(open + 2, status.size() - open - 3);
  }
  doc.Model().SetUserNotice(&detailed);
  doc.Model().ApplyLookup(*result);
  doc.Model().SetUserNotice(detailed.inner);
}

}  // namespace sonavel
