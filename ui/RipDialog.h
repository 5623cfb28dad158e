// SPDX-License-Identifier: GPL-3.0-or-later
// The modal "Ripping Progress" dialog. It hands the track list to the disc
// model, clears the model's cancel request, starts one worker thread that
// rips the tracks with DiscModel::RipTrack, shows the progress of the current
// track and of the whole rip, and is ended by the worker itself with wxID_OK.
// Cancel, Esc and a close request only ask the rip to stop.
//
// The worker touches the controls only through synchronous calls onto the
// user interface thread; the user interface thread never waits for the
// worker while the dialog is up. Whoever shows the dialog calls JoinWorker()
// after ShowModal() returns and before destroying it.
#pragma once

#include <wx/dialog.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "cddb/CancelToken.h"
#include "rip/RipProgress.h"

class wxGauge;
class wxStaticText;

namespace sonavel {

class DiscModel;

class RipDialog : public wxDialog, public RipProgress {
 public:
  // Centred on `parent` (null: on the screen). `model` is the disc whose
  // tracks are ripped; it outlives the dialog.
  RipDialog(wxWindow* parent, DiscModel& model);
  ~RipDialog() override;

  // REQUIRES: ShowModal() has returned. Waits for the worker to end.
  void JoinWorker();

  // What the rip reported, one entry per track of the list, in rip order.
  // A track that a cancel kept from starting has started = false, and its
  // result is cancelled with no file written.
  struct Outcome {
    int track;
    TrackRipResult result;
    bool started = true;
  };
  const std::vector<Outcome>& Outcomes() const { return m_outcomes; }

  // Worker thread; block until the user interface thread has handled them.
  void StartTrack(int track) override;
  void ReportProgress(int track, uint32_t framesDone) override;
  void OnTrackDone(int track);
  void EndRip();

  // The track indexes to rip, in rip order. REQUIRES: before ShowModal().
  void SetTracksToRip(const std::vector<int32_t>& tracks) { m_tracksToRip = tracks; }
  // Work the worker does after the last track, before it ends the dialog,
  // with "Verifying the rip..." showing: given the outcomes and a token that
  // Cancel fires. Set before ShowModal.
  using AfterRip = std::function<void(const std::vector<Outcome>&, const CancelToken&)>;
  void SetAfterRip(AfterRip work) { m_afterRip = std::move(work); }
  const std::vector<int32_t>& GetTracksToRip() const { return m_tracksToRip; }
  // The sum of the lengths of the tracks to rip, set when the dialog opens.
  uint64_t GetTotalFrames() const { return m_totalFrames; }

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  static void RipThreadProc(RipDialog* dialog);
  template <class F>
  void OnUi(F&& fn);

  std::vector<int32_t> m_tracksToRip;
  uint64_t m_totalFrames = 0;
  uint64_t m_doneFrames = 0;  // worker only
  int m_barShift = 0;         // both bars count frames >> m_barShift, so their ranges fit an int
  int32_t m_doneTracks = 0;   // worker only
  wxStaticText* m_trackText;
  wxGauge* m_trackProgress;
  wxGauge* m_totalProgress;
  std::thread m_worker;
  std::vector<Outcome> m_outcomes;  // worker writes; read after JoinWorker
  AfterRip m_afterRip;
  CancelToken m_afterRipCancel;
  DiscModel& m_model;
  // Worker only: the current track's length, and when progress was last shown.
  uint32_t m_trackLength = 0;
  std::chrono::steady_clock::time_point m_lastShown;
};

}  // namespace sonavel
