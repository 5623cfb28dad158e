// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/RipDialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <climits>
#include <future>

#include "model/DiscModel.h"
#include "app/Resources.h"

namespace sonavel {

namespace {
constexpr auto kShowInterval = std::chrono::milliseconds(20);
constexpr long kStyle = wxCAPTION;  // caption and modal frame, no system menu, no close box
}

RipDialog::RipDialog(wxWindow* parent, DiscModel& model)
    : wxDialog(parent, wxID_ANY, "Ripping Progress", wxDefaultPosition, wxDefaultSize, kStyle), m_model(model) {
  m_trackText = new wxStaticText(this, IDC_TRACK_TEXT, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  m_trackProgress = new wxGauge(this, IDC_TRACK_PROGRESS, 1);
  auto* totalText = new wxStaticText(this, IDC_TOTAL_TEXT, "Total Progress");
  m_totalProgress = new wxGauge(this, IDC_TOTAL_PROGRESS, 1);
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  // Template 130 (250 x 106 dialog units): a column 236 units wide with a
  // margin of 7, each bar just below its label, the button centred below.
  // Every control keeps at least its natural height, so a larger font or a
  // taller theme grows the dialog instead of clipping it.
  const auto dlu = [this](int x, int y) { return ConvertDialogToPixels(wxSize(x, y)); };
  m_trackText->SetMinSize(wxSize(dlu(236, 0).x, m_trackText->GetTextExtent("Ripping Track 00 of 00").y));
  wxSize button = dlu(50, 14);
  button.IncTo(cancel->GetBestSize());
  cancel->SetMinSize(button);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(m_trackText, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 2).y);
  column->Add(m_trackProgress, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 9).y);
  column->Add(totalText, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 2).y);
  column->Add(m_totalProgress, 0, wxEXPAND);
  column->AddSpacer(dlu(0, 7).y);
  column->Add(cancel, 0, wxALIGN_CENTER_HORIZONTAL);
  auto* outer = new wxBoxSizer(wxVERTICAL);
  outer->Add(column, 1, wxEXPAND | wxALL, dlu(7, 0).x);
  SetSizerAndFit(outer);
  cancel->SetFocus();
  CentreOnParent();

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

void RipDialog::OnInitDialog(wxInitDialogEvent& event) {
  event.Skip();
  m_totalFrames = 0;
  m_model.SetSelectedTracks(m_tracksToRip);
  for (int32_t t : m_tracksToRip)
    if (t >= 0 && size_t(t) < m_model.GetTracks().size()) m_totalFrames += m_model.GetTracks()[t].length;
  // The total is at least any one track's length, so one scale serves both bars.
  m_barShift = 0;
  while ((m_totalFrames >> m_barShift) > uint64_t(INT_MAX)) ++m_barShift;
  m_totalProgress->SetRange(std::max(int(m_totalFrames >> m_barShift), 1));
  m_totalProgress->SetValue(0);
  // Cleared here, before the worker exists, so that a Cancel pressed as soon
  // as the dialog shows is never lost.
  m_model.ClearCancel();
  m_worker = std::thread(&RipDialog::RipThreadProc, this);
}

void RipDialog::OnCancel(wxCommandEvent&) {
  m_model.RequestCancel();
  m_afterRipCancel.Cancel();
}

void RipDialog::OnClose(wxCloseEvent& event) {
  m_model.RequestCancel();
  m_afterRipCancel.Cancel();
  if (event.CanVeto()) event.Veto();
}

template <class F>
void RipDialog::OnUi(F&& fn) {
  if (wxThread::IsMain()) {
    fn();
    return;
  }
  std::promise<void> done;
  CallAfter([&] {
    fn();
    done.set_value();
  });
  done.get_future().wait();
}

void RipDialog::StartTrack(int track) {
  uint32_t length = size_t(track) < m_model.GetTracks().size() ? m_model.GetTracks()[track].length : 0;
  m_trackLength = length;
  m_lastShown = std::chrono::steady_clock::now();
  wxString text = wxString::Format("Ripping Track %02d of %02d", m_doneTracks + 1, int(m_tracksToRip.size()));
  OnUi([&] {
    m_trackProgress->SetRange(std::max(int(length >> m_barShift), 1));
    m_trackProgress->SetValue(0);
    m_trackText->SetLabel(text);
  });
}

void RipDialog::ReportProgress(int, uint32_t framesDone) {
  // Blocks come faster than a bar can show them. A block's position is shown
  // once kShowInterval has passed since the last one shown, and always for a
  // track's last block, so that each bar stops where the rip stopped.
  const auto now = std::chrono::steady_clock::now();
  const uint64_t blockFrames = uint64_t(std::max(m_model.GetFramesPerRead(), 1));
  const bool lastBlock = framesDone + blockFrames >= m_trackLength;
  if (!lastBlock && now - m_lastShown < kShowInterval) return;
  m_lastShown = now;
  const uint64_t total = (m_doneFrames + framesDone) >> m_barShift;
  OnUi([&] {
    m_trackProgress->SetValue(int(std::min<uint64_t>(framesDone >> m_barShift, m_trackProgress->GetRange())));
    m_totalProgress->SetValue(int(std::min<uint64_t>(total, m_totalProgress->GetRange())));
  });
}

void RipDialog::OnTrackDone(int track) {
  if (size_t(track) < m_model.GetTracks().size()) m_doneFrames += m_model.GetTracks()[track].length;
  m_doneTracks += 1;
}

void RipDialog::EndRip() {
  OnUi([&] { EndModal(wxID_OK); });
}

void RipDialog::RipThreadProc(RipDialog* dialog) {
  DiscModel& model = dialog->m_model;
  const std::vector<int32_t>& tracks = model.GetSelectedTracks();
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (model.IsCancelRequested()) {
      TrackRipResult notStarted;
      notStarted.fileWritten = false;
      notStarted.cancelled = true;
      dialog->m_outcomes.push_back({tracks[i], std::move(notStarted), false});
      continue;
    }
    TrackRipResult result = model.RipTrack(tracks[i], *dialog);
    dialog->m_outcomes.push_back({tracks[i], std::move(result)});
    dialog->OnTrackDone(tracks[i]);
  }
  if (dialog->m_afterRip) {
    dialog->OnUi([&] { dialog->m_trackText->SetLabel("Verifying the rip..."); });
    dialog->m_afterRip(dialog->m_outcomes, dialog->m_afterRipCancel);
  }
  dialog->EndRip();
}

}  // namespace sonavel
