// SPDX-License-Identifier: GPL-3.0-or-later
// The modal "Ripping Progress" dialog. When it opens it starts one worker
// thread that runs the rip it was given (RipDisc::Run, which reads the disc
// once and encodes several tracks at once) with the dialog as its progress.
// It shows the tracks in hand: the oldest track not yet done as "Ripping
// Track %02d of %02d" (its running number in the rip) over the track bar, a
// line with the number on the disc and percent of each track in hand, and
// the total bar with the total in words. The worker ends it with wxID_OK. Cancel, Esc and a
// close request only ask the rip to stop.
//
// The worker and the ripper's threads touch the controls only through
// synchronous calls onto the user interface thread, one at a time; the user
// interface thread never waits for them while the dialog is up. Whoever
// shows the dialog calls JoinWorker() after ShowModal() returns and before
// destroying it.
#pragma once

#include <wx/dialog.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "model/DiscModel.h"
#include "model/RipDisc.h"

class wxGauge;
class wxStaticText;

namespace sonavel {


class RipDialog : public wxDialog, public RipProgress {
 public:
  // What the worker runs: the whole rip, reporting to `progress`; `cancel`
  // fires when the user asks to stop.
  using Work = std::function<void(RipProgress& progress, const CancelToken& cancel)>;

  // Centred on `parent` (null: on the screen). `disc`, copied, gives the
  // tracks' lengths and titles; `rows` are the
  // tracks `work` rips, in rip order; `jobs` how many it rips at once.
  RipDialog(wxWindow* parent, const DiscState& disc, std::vector<int32_t> rows, int jobs, Work work);
  ~RipDialog() override;

  // REQUIRES: ShowModal() has returned. Waits for the worker to end.
  void JoinWorker();

  // The ripper's threads, one call at a time; each blocks until the user
  // interface thread has shown it.
  void StartTrack(int track) override;
  void ReportProgress(int track, uint32_t framesDone) override;
  void TrackDone(int track, const TrackRipResult& result) override;
  void Verifying() override;
  void ReadPass(int track, Pass pass, uint32_t sectors) override;
  void WritingImage(uint64_t framesDone, uint64_t frames) override;

  // Whether the user asked the rip to stop.
  bool CancelRequested() const { return m_cancel.IsCancelled(); }
  const std::vector<int32_t>& GetTracksToRip() const { return m_tracksToRip; }
  // The sum of the lengths of the tracks to rip.
  uint64_t GetTotalFrames() const { return m_totalFrames; }

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  template <class F>
  void OnUi(F&& fn);
  uint32_t Length(int track) const;
  // Puts the state below on the controls. `last`: the rip's last track is
  // done, and the bars stay where its last block put them.
  void ShowState(bool last);

  const std::vector<int32_t> m_tracksToRip;
  const int m_jobs;
  uint64_t m_totalFrames = 0;
  int m_barShift = 0;  // both bars count frames >> m_barShift, so their ranges fit an int
  wxStaticText* m_trackText;
  wxStaticText* m_activeText;
  wxStaticText* m_totalText;
  wxStaticText* m_speedText;
  wxGauge* m_trackProgress;
  wxGauge* m_totalProgress;
  std::thread m_worker;
  Work m_work;
  CancelToken m_cancel;
  const DiscState m_disc;  // its own copy: the rip changes its own

  // The rip as reported; the ripper's threads write it one call at a time.
  std::vector<int> m_started;             // tracks in the order they started
  size_t m_finished = 0;                  // the first m_finished of them are done
  std::map<int, uint32_t> m_framesDone;   // track -> the last block's offset
  std::map<int, uint64_t> m_percentFrames;  // track -> frames done, for the words
  uint64_t m_doneFrames = 0;              // lengths of the finished tracks
  int m_imagePercent = -1;                // of the image written, as last shown
  std::map<int, wxString> m_passText;     // track -> the pass it is in, until it is done
  std::chrono::steady_clock::time_point m_lastShown;
  std::chrono::steady_clock::time_point m_ripStart;  // the first track's start
};

}  // namespace sonavel
