// SPDX-License-Identifier: GPL-3.0-or-later
// Responsiveness of the window during a slow Query CD Info.
//
//   xvfb-run -a build/bench/lookup_bench IMAGE.cue tests/cddb_server.py [TRICKLE_DELAY_S]
//
// Starts the window program on the image, writes a database entry for its
// disc and starts the CDDB test server on 127.0.0.1 in "trickle" mode (every
// reply one byte at a time, TRICKLE_DELAY_S apart, default 0.005), then runs
// Query CD Info from the menu three times. A 20 ms timer runs on the user
// interface thread meanwhile; the largest gap between two of its ticks is the
// longest the window went without handling events. Prints that gap against
// the 100 ms target, with the lookup's duration and whether it filled the
// titles, and beside it the largest gap of an idle event loop run as long on
// the same machine (what scheduling alone costs).
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/menu.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "main/WindowApp.h"
#include "app/App.h"
#include "cddb/CDDB.h"
#include "app/Doc.h"
#include "app/MainFrame.h"
#include "app/Resources.h"

using namespace sonavel;

extern char** environ;

wxIMPLEMENT_APP_NO_MAIN(WindowApp);

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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
    Notify();
    Stop();
    return Ms(m_worst);
  }

 private:
  Clock::time_point m_last;
  Clock::duration m_worst{};
};

// Messages go to the terminal instead of message boxes nobody would close.
class PrintedNotice : public UserNotice {
 public:
  void Warn(const std::string& text) override { std::fprintf(stderr, "lookup_bench: message: %s\n", text.c_str()); }
};

// Handles events for `ms` milliseconds.
void RunLoopFor(int ms) {
  wxGUIEventLoop loop;
  wxTimer stop;
  stop.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
  stop.StartOnce(ms);
  loop.Run();
}

int Frames(const CCDDBTrackPosition& p) { return p.FrameAddress(); }

// An entry for the disc of `toc` under db/rock; false when the disc has no identifier.
bool WriteEntry(const fs::path& db, const Toc& toc, int tracks) {
  CCDDBTrackPositions positions;
  if (!CCDDB::GetTrackPositions(toc, positions)) return false;
  const uint32_t id = CCDDB::ComputeDiscIdFromPositions(positions);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", id);
  std::string e = "# xmcd\n#\n# Track frame offsets:\n";
  for (size_t i = 0; i + 1 < positions.size(); ++i) e += "#\t" + std::to_string(Frames(positions[i])) + "\n";
  e += "#\n# Disc length: " + std::to_string(positions.back().WholeSeconds()) + " seconds\n#\n";
  e += "# Revision: 1\n# Submitted via: sonavel 1.0\n#\n";
  e += std::string("DISCID=") + hex + "\nDTITLE=Slow Band / Slow Album\n";
  for (int i = 0; i < tracks; ++i) e += "TTITLE" + std::to_string(i) + "=Slow " + std::to_string(i + 1) + "\n";
  e += "EXTD=\n";
  for (int i = 0; i < tracks; ++i) e += "EXTT" + std::to_string(i) + "=\n";
  e += "PLAYORDER=\n";
  fs::create_directories(db / "rock");
  std::ofstream(db / "rock" / hex, std::ios::binary) << e;
  return true;
}

// cddb_server.py in trickle mode; its pid, with the port in `port`.
pid_t StartServer(const std::string& script, const fs::path& db, const std::string& delay, const fs::path& portFile,
                  int& port) {
  std::vector<std::string> args = {"/usr/bin/python3", script, "--db", db.string(), "--mode", "trickle",
                                   "--trickle-delay", delay, "--port-file", portFile.string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  for (int i = 0; i < 300 && port <= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::ifstream in(portFile);
    in >> port;
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: lookup_bench IMAGE.cue CDDB_SERVER_SCRIPT [TRICKLE_DELAY_S]\n");
    return 2;
  }
  const std::string image = fs::absolute(argv[1]).string();
  const std::string script = fs::absolute(argv[2]).string();
  const std::string delay = argc > 3 ? argv[3] : "0.005";
  setenv("SONAVEL_DISC_IMAGES", image.c_str(), 1);
  char scratch[] = "/tmp/sonavel-lookupbench-XXXXXX";
  if (!mkdtemp(scratch)) return 1;
  const fs::path work = scratch;
  setenv("XDG_CONFIG_HOME", scratch, 1);

  int one = 1;
  char* args[] = {argv[0], nullptr};
  if (!wxEntryStart(one, args) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "lookup_bench: cannot start the window program (no display?)\n");
    return 1;
  }
  Doc* doc = dynamic_cast<Doc*>(wxDocManager::GetDocumentManager()->GetCurrentDocument());
  auto* frame = dynamic_cast<CMainFrame*>(wxTheApp->GetTopWindow());
  if (!doc || !frame || doc->Model().Tracks().empty() || !WriteEntry(work / "db", doc->Model().Disc().GetToc(), int(doc->Model().Tracks().size()))) {
    std::fprintf(stderr, "lookup_bench: no disc on %s\n", image.c_str());
    return 1;
  }
  PrintedNotice notice;
  doc->Model().SetUserNotice(&notice);

  int port = 0;
  const pid_t server = StartServer(script, work / "db", delay, work / "port", port);
  if (server <= 0 || port <= 0) {
    std::fprintf(stderr, "lookup_bench: the CDDB test server did not start\n");
    return 1;
  }
  // A server given in the environment: no question about a contact address.
  setenv("SONAVEL_CDDB_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);

  double worstGap = 0, slowest = 0, fastest = 1e12;
  bool filled = true;
  wxMenu* menu = nullptr;
  frame->GetMenuBar()->FindItem(ID_FILE_QUERY_CD_INFO, &menu);
  for (int run = 0; run < kRuns && menu; ++run) {
    doc->Model().ReopenDrive();  // default titles again
    RunLoopFor(300);     // and shown, before the measurement
    GapMeter meter;
    meter.Begin();
    const auto start = Clock::now();
    menu->SendEvent(ID_FILE_QUERY_CD_INFO);
    const double took = Ms(Clock::now() - start);
    worstGap = std::max(worstGap, meter.WorstMs());
    slowest = std::max(slowest, took);
    fastest = std::min(fastest, took);
    filled = filled && doc->Model().Texts().GetArtist() == "Slow Band" && doc->Model().Tracks()[0].title == "Slow 1";
  }

  // The reference: the same loop with nothing to do, for as long as the
  // slowest lookup took. Its gaps are what this machine gives anyway.
  double idleGap = 0;
  {
    GapMeter meter;
    meter.Begin();
    RunLoopFor(int(std::max(slowest, 200.0)));
    idleGap = meter.WorstMs();
  }

  kill(server, SIGTERM);
  int status;
  waitpid(server, &status, 0);

  std::printf("trickle delay: %s s per byte; %d lookups, %.0f to %.0f ms each\n", delay.c_str(), kRuns, fastest,
              slowest);
  std::printf("titles filled: %s\n", filled ? "yes" : "NO");
  std::printf("largest gap between UI timer ticks: %.1f ms (target < 100; ratio to target %.2f)\n", worstGap,
              worstGap / 100.0);
  std::printf("reference, an idle event loop as long: %.1f ms (lookup/idle %.2f)\n", idleGap,
              idleGap > 0 ? worstGap / idleGap : 0.0);

  frame->Close(true);
  wxTheApp->OnExit();
  wxEntryCleanup();
  fs::remove_all(work);
  return filled ? 0 : 1;
}
