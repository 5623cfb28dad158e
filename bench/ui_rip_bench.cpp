// SPDX-License-Identifier: GPL-3.0-or-later
// The window's whole-disc rip against the command line's, and how responsive
// the window stays meanwhile.
//
//   xvfb-run -a build/bench/ui_rip_bench IMAGE.cue SONAVEL-CLI
//
// Rips every track of the image three times through RipDialog the way the
// Start Rip command does (RipDisc with as many tracks at once as there are
// online processors), and three times with `sonavel-cli rip` at its default
// --jobs, each into a fresh folder, keeping the fastest run of each. During
// the dialog's rips a 20 ms timer runs on the user interface thread; the
// largest gap between two of its ticks shows how long the window went without
// handling events. Prints the gap (target under 100 ms) and the time ratio
// window/CLI (target at most 1.05).
#include <wx/app.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "main/WindowApp.h"
#include "app/App.h"
#include "app/Doc.h"
#include "model/RipDisc.h"
#include "platform/Settings.h"
#include "ui/RipDialog.h"

using namespace sonavel;

wxIMPLEMENT_APP_NO_MAIN(WindowApp);

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;  // each way; the fastest run counts

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct KeepBothAnswers final : RipQuestions {
  Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override { return Existing::kKeepBoth; }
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: ui_rip_bench IMAGE.cue SONAVEL-CLI\n");
    return 2;
  }
  namespace fs = std::filesystem;
  const std::string image = fs::absolute(argv[1]).string();
  const std::string cliPath = fs::absolute(argv[2]).string();
  setenv("SONAVEL_DISC_IMAGES", image.c_str(), 1);
  // Nothing leaves the machine: the verification finds no server.
  setenv("SONAVEL_ACCURATERIP_SERVER", "127.0.0.1:9", 1);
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
  Doc* doc = dynamic_cast<Doc*>(wxDocManager::GetDocumentManager()->GetCurrentDocument());
  if (!doc || doc->Model().Tracks().empty()) {
    std::fprintf(stderr, "ui_rip_bench: no track on %s\n", image.c_str());
    return 1;
  }
  DiscModel& model = doc->Model();
  std::vector<int32_t> rows;
  uint64_t frames = 0;
  for (size_t i = 0; i < model.Tracks().size(); ++i) {
    rows.push_back(int32_t(i));
    frames += model.Tracks()[i].length;
  }
  RipOptions options;
  options.jobs = DefaultRipJobs();

  double window = 1e9, cli = 1e9, worstGap = 0;
  for (int run = 0; run < kRuns; ++run) {
    fs::remove_all("Music");
    RipDisc rip(model, rows, options);
    KeepBothAnswers answers;
    if (!rip.Prepare(answers).ok()) {
      std::fprintf(stderr, "ui_rip_bench: cannot make the album folder\n");
      return 1;
    }
    RipDiscResult result;
    GapMeter meter;
    RipDialog progress(wxTheApp->GetTopWindow(), model, rows, options.jobs,
                       [&](RipProgress& p, const CancelToken& cancel) {
                         MemorySettingsStore store;
                         Settings settings(store);
                         result = rip.Run(p, settings, &cancel, 0);
                       });
    meter.Begin();
    auto start = Clock::now();
    progress.ShowModal();
    progress.JoinWorker();
    window = std::min(window, Seconds(Clock::now() - start));
    worstGap = std::max(worstGap, meter.WorstMs());
    if (result.tracks.size() != rows.size() || !result.AllOk()) {
      std::fprintf(stderr, "ui_rip_bench: the rip through the dialog failed\n");
      return 1;
    }

    fs::remove_all("Music");
    start = Clock::now();
    const std::string command = "'" + cliPath + "' rip d --quiet > /dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "ui_rip_bench: sonavel-cli rip failed\n");
      return 1;
    }
    cli = std::min(cli, Seconds(Clock::now() - start));
  }

  std::printf("disc: %zu tracks, %.0f s of audio, %d at a time\n", rows.size(), frames / 75.0, options.jobs);
  std::printf("window (RipDialog):  %.3f s\n", window);
  std::printf("sonavel-cli rip:     %.3f s\n", cli);
  std::printf("ratio window/CLI:    %.3f (target <= 1.05)\n", window / cli);
  std::printf("largest gap between UI timer ticks: %.1f ms (target < 100)\n", worstGap);

  wxTheApp->GetTopWindow()->Close(true);
  wxTheApp->OnExit();
  wxEntryCleanup();
  fs::current_path("/");
  fs::remove_all(scratch);
  return 0;
}
