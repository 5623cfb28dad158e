// SPDX-License-Identifier: GPL-3.0-or-later
// Responsiveness and cost of ripping through the progress dialog.
//
//   xvfb-run -a build/bench/ui_rip_bench IMAGE.cue
//
// Rips track 1 of the image three times directly with Doc::RipTrack (no window)
// and three times through RipDialog, the way the Start Rip command does, keeping
// the fastest run of each. During the dialog's rips a 20 ms timer runs on the
// user interface thread; the largest gap between two of its ticks shows how
// long the window went without handling events. Prints the gap (target under
// 100 ms) and the time ratio dialog/direct (target at most 1.05).
#include <wx/app.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/App.h"
#include "app/Doc.h"
#include "rip/PathComponent.h"
#include "ui/RipDialog.h"

using namespace sonavel;

wxIMPLEMENT_APP_NO_MAIN(App);

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;  // each way; the fastest run counts

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class NoProgress : public RipProgress {
 public:
  void StartTrack(int) override {}
  void ReportProgress(int, uint32_t) override {}
};

// Largest interval between the ticks of a 20 ms timer while it runs.
class GapMeter : public wxTimer {
 public:
  void Begin() {
    m_last = Clock::now();
    m_worst = {};
    Start(20);
  }
  void Notify() override {
    auto now = Clock::now();
    m_worst = std::max(m_worst, now - m_last);
    m_last = now;
  }
  double WorstMs() {
    Notify();  // the stretch up to now counts too
    Stop();
    return Seconds(m_worst) * 1000;
  }

 private:
  Clock::time_point m_last;
  Clock::duration m_worst{};
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_rip_bench IMAGE.cue\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string image = fs::absolute(argv[1]).string();
  setenv("SONAVEL_DISC_IMAGES", image.c_str(), 1);
  char scratch[] = "/tmp/sonavel-uibench-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  setenv("XDG_CONFIG_HOME", scratch, 1);
  fs::current_path(scratch);

  int one = 1;
  char* args[] = {argv[0], nullptr};
  if (!wxEntryStart(one, args) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "ui_rip_bench: cannot start the window program (no display?)\n");
    return 1;
  }
  Doc* doc = App::GetDoc();
  if (!doc || doc->GetTracks().empty()) {
    std::fprintf(stderr, "ui_rip_bench: no track on %s\n", image.c_str());
    return 1;
  }
  MakeAlbumFolders(doc->GetArtist(), doc->GetAlbum());
  const double seconds = doc->GetTracks()[0].length / double(kFramesPerSecond);

  double direct = 1e9, dialog = 1e9, worstGap = 0;
  for (int run = 0; run < kRuns; ++run) {
    NoProgress none;
    auto start = Clock::now();
    if (!doc->RipTrack(0, none).Ok()) {
      std::fprintf(stderr, "ui_rip_bench: the direct rip failed\n");
      return 1;
    }
    direct = std::min(direct, Seconds(Clock::now() - start));

    GapMeter meter;
    RipDialog progress(wxTheApp->GetTopWindow(), doc->Model());
    progress.SetTracksToRip({0});
    meter.Begin();
    start = Clock::now();
    progress.ShowModal();
    progress.JoinWorker();
    dialog = std::min(dialog, Seconds(Clock::now() - start));
    worstGap = std::max(worstGap, meter.WorstMs());
    if (progress.Outcomes().size() != 1 || !progress.Outcomes()[0].result.Ok()) {
      std::fprintf(stderr, "ui_rip_bench: the rip through the dialog failed\n");
      return 1;
    }
  }

  std::printf("track: %.0f s of audio\n", seconds);
  std::printf("direct RipTrack:     %.3f s\n", direct);
  std::printf("through RipDialog:   %.3f s\n", dialog);
  std::printf("ratio dialog/direct: %.3f (target <= 1.05)\n", dialog / direct);
  std::printf("largest gap between UI timer ticks: %.1f ms (target < 100)\n", worstGap);

  wxTheApp->GetTopWindow()->Close(true);
  wxTheApp->OnExit();
  wxEntryCleanup();
  fs::current_path("/");
  fs::remove_all(scratch);
  return 0;
}
