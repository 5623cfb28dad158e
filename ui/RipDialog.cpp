#include "RipDialog.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/stattext.h>

#include <climits>
#include <future>

#include "App.h"
#include "Doc.h"
#include "DluLayout.h"
#include "Resources.h"

namespace {
constexpr auto kShowInterval = std::chrono::milliseconds(20);
constexpr long kStyle = wxCAPTION;  // caption and modal frame, no system menu, no close box
}

RipDialog::RipDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, "Ripping Progress", wxDefaultPosition, wxDefaultSize, kStyle) {
  m_trackText = new wxStaticText(this, IDC_TRACK_TEXT, "", wxDefaultPosition, wxDefaultSize, wxST_NO_AUTORESIZE);
  m_trackProgress = new wxGauge(this, IDC_TRACK_PROGRESS, 1);
  auto* totalText = new wxStaticText(this, IDC_TOTAL_TEXT, "Total Progress");
  m_totalProgress = new wxGauge(this, IDC_TOTAL_PROGRESS, 1);
  auto* cancel = new wxButton(this, wxID_CANCEL, "Cancel");
  // Template 130: 250 x 106 dialog units.
  SetClientSize(LayOutInDialogUnits(this,
                                    {
                                        {{{m_trackText, 7, 9, 236, 8}}},
                                        {{{m_trackProgress, 7, 27, 236, 14}}},
                                        {{{totalText, 7, 50, 236, 8}}},
                                        {{{m_totalProgress, 7, 64, 236, 14}}},
                                        {{{cancel, 100, 85, 50, 14}}},
                                    },
                                    wxSize(250, 106)));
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
  m_doc = App::GetDoc();
  m_totalFrames = 0;
  if (m_doc) {
    m_doc->SetSelectedTracks(m_tracksToRip);
    for (int32_t t : m_tracksToRip)
      if (t >= 0 && size_t(t) < m_doc->GetTracks().size()) m_totalFrames += m_doc->GetTracks()[t].length;
  }
  // The total is at least any one track's length, so one scale serves both bars.
  m_barShift = 0;
  while ((m_totalFrames >> m_barShift) > uint64_t(INT_MAX)) ++m_barShift;
  m_totalProgress->SetRange(std::max(int(m_totalFrames >> m_barShift), 1));
  m_totalProgress->SetValue(0);
  m_worker = std::thread(&RipDialog::RipThreadProc, this);
}

void RipDialog::OnCancel(wxCommandEvent&) {
  if (m_doc) m_doc->RequestCancel();
}

void RipDialog::OnClose(wxCloseEvent& event) {
  if (m_doc) m_doc->RequestCancel();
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
  uint32_t length = m_doc && size_t(track) < m_doc->GetTracks().size() ? m_doc->GetTracks()[track].length : 0;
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
  const uint64_t blockFrames = m_doc ? uint64_t(std::max(m_doc->GetFramesPerRead(), 1)) : 1;
  const bool lastBlock = framesDone + blockFrames >= m_trackLength;
  if (!lastBlock && now - m_lastShown < kShowInterval) return;
  m_lastShown = now;
  const uint64_t total = (m_doneFrames + framesDone) >> m_barShift;
  OnUi([&] {
    m_trackProgress->SetValue(int(std::min<uint64_t>(framesDone >> m_barShift, m_trackProgress->GetRange())));
    m_totalProgress->SetValue(int(std::min<uint64_t>(total, m_totalProgress->GetRange())));
  });
}

void RipDialog::TrackDone(int track) {
  if (m_doc && size_t(track) < m_doc->GetTracks().size()) m_doneFrames += m_doc->GetTracks()[track].length;
  m_doneTracks += 1;
}

void RipDialog::EndRip() {
  OnUi([&] { EndModal(wxID_OK); });
}

void RipDialog::RipThreadProc(RipDialog* dialog) {
  Doc* doc = dialog->m_doc;
  if (doc) {
    doc->ClearCancel();
    const std::vector<int32_t>& tracks = doc->GetSelectedTracks();
    for (size_t i = 0; i < tracks.size() && !doc->IsCancelRequested(); ++i) {
      TrackRipResult result = doc->RipTrack(tracks[i], *dialog);
      dialog->m_outcomes.push_back({tracks[i], std::move(result)});
      dialog->TrackDone(tracks[i]);
    }
  }
  dialog->EndRip();
}
