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
#include "model/MetadataLookup.h"
#include "ui/PreferencesDialog.h"
#include "ui/ReleaseTableDialog.h"
#include "cddb/CddbSettings.h"
#include "platform/Settings.h"

namespace sonavel {

const char* const kAskForEmailIntro =
    "The CDDB service asks every program that looks discs up for a contact email address, and may refuse "
    "programs that send none. Please enter yours below. To look up without one, press Cancel.";

LookupDialog::LookupDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Sonavel", wxDefaultPosition, wxDefaultSize, wxCAPTION) {
  auto* text = new wxStaticText(this, wxID_ANY, _("Looking up the disc..."));
  m_bar = new wxGauge(this, wxID_ANY, 100);
  auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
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
  if (!RunWork([toc, settings, &result](const CancelToken& cancel) { result = LookupCdInfo(toc, settings, cancel); }))
    return std::nullopt;
  return result;
}

bool LookupDialog::RunWork(std::function<void(const CancelToken&)> work) {
  std::thread worker([this, work = std::move(work)] {
    work(m_cancel);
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
  return !m_cancelled;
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
  if (settings.Text(setting::kMetadataSources).find("cddb") == std::string::npos) return;
  if (settings.Text(setting::kCddbServer) != setting::kCddbServer.fallback) return;
  if (!settings.Text(setting::kCddbEmail).empty()) return;
  wxConfigBase* config = wxConfigBase::Get(false);
  if (!config || config->ReadBool(kEmailAskedEntry, false)) return;
  config->Write(kEmailAskedEntry, true);
  config->Flush();
  ShowPreferences(parent, settings, kAskForEmailIntro);
}

// Shows a failed lookup: its sentence, then the server asked and why.
void ApplyFailure(DiscModel& model, const MetadataLookupResult& result) {
  struct Detailed final : UserNotice {
    UserNotice* inner = nullptr;
    std::string detail;
    void Warn(const std::string& text) override {
      if (inner) inner->Warn(text + detail);
    }
  } detailed;
  detailed.inner = model.GetUserNotice();
  if (!result.failedServer.empty())
    detailed.detail = "\n\nServer: " + result.failedServer + "\nReason: " + result.failedReason;
  model.SetUserNotice(&detailed);
  model.ApplyMetadataLookup(result);
  model.SetUserNotice(detailed.inner);
}

}  // namespace

void QueryCdInfoInWindow(Doc& doc, Settings& settings, wxWindow* parent) {
  AskForEmailOnce(settings, parent);
  const MetadataLookupSettings lookup = MetadataLookupSettings::From(settings);
  DiscModel& model = doc.Model();
  MetadataLookupResult result;
  {
    LookupDialog busy(parent);
    const Toc toc = model.GetToc();
    if (!busy.RunWork([&result, toc, lookup](const CancelToken& cancel) {
          result = LookupMetadata(toc, lookup, cancel);
        }))
      return;
  }
  if (!result.status.ok()) {
    ApplyFailure(model, result);
    return;
  }
  size_t chosen = 0;
  if (result.releases.size() > 1 && lookup.askWhenSeveral) {
    ReleaseTableDialog list(parent, result.releases);
    if (list.ShowModal() != wxID_OK) return;
    chosen = list.GetChoice();
  }
  DiscMetadata release = result.releases[chosen];
  if (release.source == "CDDB" && !release.cddbRead) {
    Status read;
    LookupDialog busy(parent);
    if (!busy.RunWork([&release, &read, lookup](const CancelToken& cancel) {
          read = ReadCddbMatch(release, lookup, cancel);
        }))
      return;
    if (!read.ok()) {
      // As with the first match: its artist and album, then the message.
      MetadataLookupResult failed;
      failed.status = read;
      failed.message = read.message();
      failed.releases.push_back(release);
      failed.failedServer = lookup.cddbServerText;
      failed.failedReason = "the entry could not be read";
      ApplyFailure(model, failed);
      return;
    }
  }
  model.ApplyMetadata(release);
  if (!lookup.coverArt || !release.frontCover) return;
  StatusOr<std::vector<uint8_t>> cover = Status::Cancelled();
  LookupDialog busy(parent);
  const std::string server = lookup.coverArtServer, id = release.releaseId;
  const uint32_t deadline = lookup.cddbSettings.deadlineMs;
  if (!busy.RunWork([&cover, server, id, deadline](const CancelToken& cancel) {
        cover = FetchFrontCover(server, id, deadline, cancel);
      }))
    return;
  if (cover.ok()) model.SetCover(std::move(*cover));
}

}  // namespace sonavel
