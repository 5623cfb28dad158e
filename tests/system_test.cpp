// SPDX-License-Identifier: GPL-3.0-or-later
// The small system stand-ins: folders, and opening a folder in the file
// manager without a shell, checked with a stand-in xdg-open on PATH.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/System.h"

using namespace sonavel;

namespace fs = std::filesystem;

namespace {

class SystemTest : public testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/sonavel-sys-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    m_dir = dir;
    m_path = getenv("PATH") ? getenv("PATH") : "";
  }
  void TearDown() override {
    setenv("PATH", m_path.c_str(), 1);
    fs::remove_all(m_dir);
  }
  // An xdg-open that writes its arguments, one a line, to `args`.
  void FakeXdgOpen() {
    fs::create_directories(m_dir / "bin");
    std::ofstream script(m_dir / "bin" / "xdg-open");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << (m_dir / "args.tmp")
           << "\nmv " << (m_dir / "args.tmp") << " " << (m_dir / "args") << "\n";
    script.close();
    fs::permissions(m_dir / "bin" / "xdg-open", fs::perms::owner_all);
    setenv("PATH", ((m_dir / "bin").string() + ":" + m_path).c_str(), 1);
  }
  std::string WaitForArgs() {
    for (int i = 0; i < 500 && !fs::exists(m_dir / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(m_dir / "args");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  fs::path m_dir;
  std::string m_path;
};

TEST_F(SystemTest, OpenFolderPassesThePathAsOneArgumentWithoutAShell) {
  FakeXdgOpen();
  const std::string folder = (m_dir / "Music/a b; touch pwned $(touch pwned2) `touch pwned3`").string();
  ASSERT_TRUE(sys::OpenFolder(folder));
  EXPECT_EQ(WaitForArgs(), folder + "\n");
  for (const char* name : {"pwned", "pwned2", "pwned3"}) {
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists(m_dir / name));
  }
}

// The window program ignores SIGPIPE; the folder opener it starts must not
// inherit that. The stand-in reports its own ignored-signal mask (SigIgn of
// /proc/self/status, a hex mask with bit signo - 1 per ignored signal).
TEST_F(SystemTest, OpenFolderStartsTheOpenerWithSigpipeAtItsDefault) {
  fs::create_directories(m_dir / "bin");
  {
    std::ofstream script(m_dir / "bin" / "xdg-open");
    script << "#!/bin/sh\nsed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status > " << (m_dir / "args.tmp")
           << "\nmv " << (m_dir / "args.tmp") << " " << (m_dir / "args") << "\n";
  }
  fs::permissions(m_dir / "bin" / "xdg-open", fs::perms::owner_all);
  setenv("PATH", ((m_dir / "bin").string() + ":" + m_path).c_str(), 1);
  const auto ignored = [](const std::string& mask, int signal) {
    return (std::stoull(mask, nullptr, 16) >> (signal - 1)) & 1;
  };

  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  const bool started = sys::OpenFolder(m_dir.string());
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(started);
  const std::string mask = WaitForArgs();
  ASSERT_FALSE(mask.empty());
  EXPECT_FALSE(ignored(mask, SIGPIPE)) << "SigIgn " << mask;
}

TEST_F(SystemTest, OpenFolderWithoutXdgOpenFails) {
  setenv("PATH", (m_dir / "empty").c_str(), 1);
  EXPECT_FALSE(sys::OpenFolder(m_dir.string()));
}

TEST_F(SystemTest, UserName) {
  std::string name;
  ASSERT_TRUE(sys::GetUserName(name));
  EXPECT_FALSE(name.empty());
}

}  // namespace
