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
// The worker and the ripper's threads never touch the controls and never
// wait for the user interface thread: they write the progress under a lock
// and ask that thread to show it, one request waiting at a time, so that it
// shows the latest state when it gets to it. The user interface thread never
// waits for them while the dialog is up. Whoever shows the dialog calls
// JoinWorker() after ShowModal() returns and before destroying it.
#pragma once

#include <wx/dialog.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "model/DiscModel.h"
#include "model/RipDisc.h"
#include "platform/ThreadSafety.h"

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

  // The ripper's threads; none waits for the user interface thread.
  void StartTrack(int track) override;
  void ReportProgress(int track, uint32_t framesDone) override;
  void TrackDone(int track, const TrackRipResult& result) override;
  void Verifying() override;
  void ReadPass(int track, Pass pass, uint32_t sectors) override;
  void WritingImage(uint64_t framesDone, uint64_t frames) override;

  // Whether the user asked the rip to stop.
  bool CancelRequested() const { return m_cancel.IsCancelled(); }

 private:
  void OnInitDialog(wxInitDialogEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  uint32_t Length(int track) const;

  // The rip as reported, written by the ripper's threads and read by the
  // user interface thread, each under the lock.
  struct Progress {
    std::vector<int> started;                // tracks in the order they started
    size_t finished = 0;                     // the first `finished` of them are done
    std::map<int, uint32_t> framesDone;      // track -> the last block's offset
    std::map<int, uint64_t> percentFrames;   // track -> frames done, for the words
    uint64_t doneFrames = 0;                 // lengths of the finished tracks
    std::map<int, wxString> passText;        // track -> the pass it is in, until it is done
    bool last = false;                       // the rip's last track is done
    int imagePercent = -1;                   // of the image written; -1 before
    bool verifying = false;
    std::chrono::steady_clock::time_point ripStart;  // the first track's start
  };
  // Any thread: asks the user interface thread to show the progress, unless
  // a request waits already.
  void RequestShow();
  // The user interface thread: puts the latest progress on the controls.
  void ShowProgress() EXCLUDES(m_mutex);
  // Puts `p` on the controls; with p.last the bars stay where the last
  // track's last block put them.
  void ShowState(const Progress& p);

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

  Mutex m_mutex;
  Progress m_progress GUARDED_BY(m_mutex);
  std::chrono::steady_clock::time_point m_lastShown GUARDED_BY(m_mutex);
  std::atomic<bool> m_showRequested{false};
};

}  // namespace sonavel
