// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RipDialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <climits>
#include <cstdio>

#include "app/Resources.h"
#include "app/WxText.h"
#include "model/DiscModel.h"

namespace sonavel {

namespace {
constexpr auto kShowInterval = std::chrono::milliseconds(20);
constexpr long kStyle = wxCAPTION;  // caption and modal frame, no system menu, no close box
}  // namespace

RipDialog::RipDialog(wxWindow* parent, const DiscState& disc, std::vector<int32_t> rows, int jobs, Work work)
    : wxDialog(parent, wxID_ANY, _("Ripping Progress"), wxDefaultPosition, wxDefaultSize, kStyle),
      m_tracksToRip(std::move(rows)),
      m_jobs(std::max(jobs, 1)),
      m_work(std::move(work)),
      m_disc(disc) {
  m_trackText = new wxStaticText(this, IDC_TRACK_TEXT, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  m_trackProgress = new wxGauge(this, IDC_TRACK_PROGRESS, 1);
  m_activeText = new wxStaticText(this, IDC_ACTIVE_TEXT, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  m_totalText = new wxStaticText(this, IDC_TOTAL_TEXT, _("Total Progress"), wxDefaultPosition, wxDefaultSize,
                                 wxST_NO_AUTORESIZE);
  m_totalProgress = new wxGauge(this, IDC_TOTAL_PROGRESS, 1);
  m_speedText = new wxStaticText(this, IDC_SPEED_TEXT, _("Speed: measuring..."), wxDefaultPosition, wxDefaultSize,
                                 wxST_NO_AUTORESIZE);
  auto* cancel = new wxButton(this, wxID_CANCEL, _("Cancel"));
  // Template 130 (250 x 106 dialog units): a column 236 units wide with a
  // margin of 7, each bar just below its label, the button centred below;
  // between the bars a line for each track in hand. Every control keeps at
  // least its natural height, so a larger font or a taller theme grows the
  // dialog instead of clipping it.
  const auto dlu = [this](int x, int y) { return ConvertDialogToPixels(wxSize(x, y)); };
  const int lineHeight = m_trackText->GetTextExtent("Ripping Track 00 of 00").y;
  m_trackText->SetMinSize(wxSize(dlu(236, 0).x, lineHeight));
  m_totalText->SetMinSize(wxSize(dlu(236, 0).x, lineHeight));
  m_speedText->SetMinSize(wxSize(dlu(236, 0).x, lineHeight));
  const int lines = std::max(1, std::min(m_jobs, int(m_tracksToRip.size())));
  m_activeText->SetMinSize(wxSize(dlu(236, 0).x, lineHeight * lines));
  wxSize button = dlu(50, 14);
  button.IncTo(cancel->GetBestSize());
  cancel->SetMinSize(button);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(m_trackText, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 2).y);
  column->Add(m_trackProgress, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 4).y);
  column->Add(m_activeText, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 5).y);
  column->Add(m_totalText, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 2).y);
  column->Add(m_totalProgress, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 2).y);
  column->Add(m_speedText, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 7).y);
  column->Add(cancel, 0, wxALIGN_CENTER_HORIZONTAL);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(column, 1, wxEXPAND | wxALL, dlu(7, 0).x);
  SetSizerAndFit(outer);
  cancel->SetFocus();
  CentreOnParent();

  for (int32_t t : m_tracksToRip) m_totalFrames += Length(t);
  // The total is at least any one track's length, so one scale serves both bars.
  while ((m_totalFrames >> m_barShift) > uint64_t(INT_MAX)) ++m_barShift;
  m_totalProgress->SetRange(std::max(int(m_totalFrames >> m_barShift), 1));
  m_totalProgress->SetValue(0);

  Bind(wxEVT_INIT_DIALOG, &RipDialog::OnInitDialog, this);
  Bind(wxEVT_BUTTON, &RipDialog::OnCancel, this, wxID_CANCEL);
  Bind(wxEVT_CLOSE_WINDOW, &RipDialog::OnClose, this);
}

RipDialog::~RipDialog() {
  // A dialog destroyed without having been shown, or by a caller that forgot
  // to join, must not leave a worker behind that still uses it.
  JoinWorker();
}

void RipDialog::JoinWorker() {
  if (m_worker.joinable()) m_worker.join();
}

uint32_t RipDialog::Length(int track) const { return m_disc.RowEntry(track).length; }

void RipDialog::OnInitDialog(wxInitDialogEvent& event) {
  event.Skip();
  m_worker = std::thread([this] {
    if (m_work) m_work(*this, m_cancel);
    // Queued after every request to show, so the last state is shown first.
    CallAfter([this] { EndModal(wxID_OK); });
  });
}

void RipDialog::OnCancel(wxCommandEvent&) { m_cancel.Cancel(); }

void RipDialog::OnClose(wxCloseEvent& event) {
  m_cancel.Cancel();
  if (event.CanVeto()) event.Veto();
}

void RipDialog::RequestShow() {
  if (m_showRequested.exchange(true)) return;
  CallAfter([this] { ShowProgress(); });
}

void RipDialog::ShowProgress() {
  // Cleared before the copy: a change after it asks again.
  m_showRequested = false;
  Progress p;
  {
    MutexLock lock(m_mutex);
    p = m_progress;
  }
  ShowState(p);
}

void RipDialog::ShowState(const Progress& p) {
  if (!p.started.empty()) {
    const bool last = p.last;
    // The bar follows the oldest track not yet done; at the end, the last one.
    const size_t barIndex = !last && p.finished < p.started.size() ? p.finished : p.started.size() - 1;
    const int barTrack = p.started[barIndex];
    auto framesDone = [&](int track) {
      const auto it = p.framesDone.find(track);
      return it == p.framesDone.end() ? uint32_t(0) : it->second;
    };
    // Its running number within this rip, not its number on the disc.
    m_trackText->SetLabel(
        wxString::Format(_("Ripping Track %02d of %02d"), int(barIndex) + 1, int(m_tracksToRip.size())));
    // A track read again says so while it is the one the bar follows.
    if (auto pass = p.passText.find(barTrack); !last && pass != p.passText.end()) m_trackText->SetLabel(pass->second);
    uint64_t total = p.doneFrames;
    if (last) total -= Length(barTrack);
    wxString active;
    for (size_t i = last ? p.started.size() - 1 : p.finished; i < p.started.size(); ++i) {
      const int track = p.started[i];
      total += framesDone(track);
      if (last) continue;
      const uint64_t length = Length(track);
      const auto percent = p.percentFrames.find(track);
      const uint64_t done = percent == p.percentFrames.end() ? 0 : percent->second;
      if (!active.empty()) active += "\n";
      active += wxString::Format(_("Track %02d: %3d%%"), track + 1, int(length ? done * 100 / length : 100));
      // and its title, on the same line
      if (m_disc.IsRow(track)) active += "  " + ForDisplay(m_disc.RowEntry(track).title);
    }
    m_trackProgress->SetRange(std::max(int(Length(barTrack) >> m_barShift), 1));
    m_trackProgress->SetValue(
        int(std::min<uint64_t>(framesDone(barTrack) >> m_barShift, m_trackProgress->GetRange())));
    m_totalProgress->SetValue(int(std::min<uint64_t>(total >> m_barShift, m_totalProgress->GetRange())));
    if (!last) m_activeText->SetLabelText(active);  // titles may hold '&'
    const int percent = int(m_totalFrames ? std::min<uint64_t>(total, m_totalFrames) * 100 / m_totalFrames : 100);
    const int count = int(m_tracksToRip.size());
    m_totalText->SetLabel(wxString::Format(wxPLURAL("Total Progress: %d%%, %d of %d track done",
                                                    "Total Progress: %d%%, %d of %d tracks done", count),
                                           percent, int(p.finished), count));
    // Audio done over the time taken: the speed in multiples of real time, and
    // the rest of the disc at that speed.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - p.ripStart).count();
    if (seconds >= 1.0 && total > 0) {
      const double speed = double(total) / 75.0 / seconds;
      const uint64_t rest = m_totalFrames > total ? m_totalFrames - total : 0;
      const long left = last ? 0 : long(double(rest) / 75.0 / speed + 0.5);
      const wxString factor = wxString::Format("%.1f", speed) + wxUniChar(0x00d7);
      // TRANSLATORS: %s is the speed as a multiple of real time, such as 4.2x
      if (last) m_speedText->SetLabel(wxString::Format(_("Speed: %s real time"), factor));
      else m_speedText->SetLabel(wxString::Format(_("Speed: %s real time, %ld:%02ld left"), factor, left / 60, left % 60));
    }
  }
  if (p.imagePercent >= 0) {
    m_trackText->SetLabel(wxString::Format(_("Writing the disc image: %d%%"), p.imagePercent));
    m_activeText->SetLabel("");
    m_trackProgress->SetRange(100);
    m_trackProgress->SetValue(p.imagePercent);
  }
  if (p.verifying) {
    m_trackText->SetLabel(_("Verifying the rip..."));
    m_activeText->SetLabel("");
  }
}

void RipDialog::StartTrack(int track) {
  {
    MutexLock lock(m_mutex);
    if (m_progress.started.empty()) m_progress.ripStart = std::chrono::steady_clock::now();
    m_progress.started.push_back(track);
    m_progress.framesDone[track] = 0;
    m_progress.percentFrames[track] = 0;
    m_lastShown = std::chrono::steady_clock::now();
  }
  RequestShow();
}

void RipDialog::ReportProgress(int track, uint32_t framesDone) {
  const uint64_t blockFrames = uint64_t(std::max(m_disc.disc.GetFramesPerRead(), 1));
  const uint64_t length = Length(track);
  {
    MutexLock lock(m_mutex);
    m_progress.framesDone[track] = framesDone;
    // framesDone is where the block just processed starts: in words, it is done.
    m_progress.percentFrames[track] = std::min<uint64_t>(
        uint64_t(framesDone) + uint64_t(std::max(m_disc.disc.GetFramesPerRead(), 0)), length);
    // Blocks come faster than a bar can show them. A block's position is
    // asked to be shown once kShowInterval has passed since the last one,
    // and always for a track's last block, so that each bar stops where the
    // rip stopped.
    const auto now = std::chrono::steady_clock::now();
    const bool lastBlock = framesDone + blockFrames >= length;
    if (!lastBlock && now - m_lastShown < kShowInterval) return;
    m_lastShown = now;
  }
  RequestShow();
}

void RipDialog::TrackDone(int track, const TrackRipResult&) {
  {
    MutexLock lock(m_mutex);
    // Tracks are done in the order they started.
    m_progress.doneFrames += Length(track);
    ++m_progress.finished;
    m_progress.passText.erase(track);
    m_progress.last = m_progress.finished == m_tracksToRip.size();
  }
  RequestShow();
}

// The second read of a track, and each round of re-reads, name the pass
// on the track's line until it is done.
void RipDialog::ReadPass(int track, Pass pass, uint32_t sectors) {
  {
    MutexLock lock(m_mutex);
    m_progress.passText[track] = pass == Pass::kChecking
                                     ? wxString::Format(_("Checking track %d again"), track + 1)
                                     : wxString::Format(wxPLURAL("Re-reading %u sector of track %d",
                                                                 "Re-reading %u sectors of track %d", sectors),
                                                        unsigned(sectors), track + 1);
  }
  RequestShow();
}

void RipDialog::WritingImage(uint64_t framesDone, uint64_t frames) {
  const int percent = int(frames ? std::min(framesDone, frames) * 100 / frames : 100);
  {
    MutexLock lock(m_mutex);
    if (percent == m_progress.imagePercent) return;
    m_progress.imagePercent = percent;
  }
  RequestShow();
}

void RipDialog::Verifying() {
  {
    MutexLock lock(m_mutex);
    m_progress.verifying = true;
  }
  RequestShow();
}

}  // namespace sonavel
