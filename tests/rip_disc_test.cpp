// SPDX-License-Identifier: GPL-3.0-or-later
// The rip of a disc as one use case (RipDisc) over the scripted drive, where
// the user's files meet it: what the ReplayGain step after the tracks does
// to files changed while the rip went on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "model/DiscModel.h"
#include "model/RipDisc.h"
#include "platform/CancelToken.h"
#include "platform/CdDriveFake.h"
#include "platform/Settings.h"

using namespace sonavel;
namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Tagged(const fs::path& path) { return Bytes(path).find("REPLAYGAIN_TRACK_GAIN=") != std::string::npos; }

// Sets or clears the immutable flag; false where the file system has none.
bool SetImmutable(const fs::path& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// Calls `after` with the track's result once its file has its name, before
// the steps that follow the last track.
class OnTrackDone final : public RipProgress {
 public:
  explicit OnTrackDone(std::function<void(int, const TrackRipResult&)> after) : m_after(std::move(after)) {}
  void StartTrack(int) override {}
  void ReportProgress(int, uint32_t) override {}
  void TrackDone(int track, const TrackRipResult& result) override { m_after(track, result); }

 private:
  std::function<void(int, const TrackRipResult&)> m_after;
};

// A two-track disc in the scripted drive, ripped to FLAC in a folder of its own.
class RipDiscTest : public testing::Test {
 protected:
  void SetUp() override {
    lib = std::make_shared<FakeCdSystem>();
    FakeDisc disc;
    disc.tracks = {{0, false}, {150, false}};
    disc.leadout = 300;
    lib->AddDrive("Drive", disc);
    SetCdSystem(lib);
    model = std::make_unique<DiscModel>();
    model->SelectDrive(0);
    dir = fs::temp_directory_path() / ("sonavel-ripdisc-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    model.reset();
    SetCdSystem(nullptr);
  }

  // Answers every question with `answer`, and counts them.
  struct Answer final : RipQuestions {
    Existing answer = Existing::kKeepBoth;
    int asked = 0;
    Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override {
      ++asked;
      return answer;
    }
  };

  // Rips both tracks into <music>/Unknown Artist/Unknown Album, calling
  // `after` as each is done; `notice` gets RipDisc::Notice().
  RipDiscResult Rip(const fs::path& music, std::function<void(int, const TrackRipResult&)> after,
                    RipQuestions* questions = nullptr, std::string* notice = nullptr) {
    RipOptions options;
    options.format = AudioFormat::Flac;
    options.jobs = 1;
    RipNaming naming;
    naming.musicDir = music.string();
    RipDisc rip(*model, {0, 1}, options, naming);
    Answer keep;
    EXPECT_TRUE(rip.Prepare(questions ? *questions : keep).ok());
    if (notice) *notice = rip.Notice();
    OnTrackDone progress(std::move(after));
    MemorySettingsStore store;
    Settings settings(store, [](const char* name) -> const char* {
      // Verification goes nowhere: a port nothing listens on.
      return std::string(name) == "SONAVEL_ACCURATERIP_SERVER" ? "127.0.0.1:9" : nullptr;
    });
    CancelToken cancel;
    return rip.Run(progress, settings, &cancel, 0);
  }

  std::shared_ptr<FakeCdSystem> lib;
  std::unique_ptr<DiscModel> model;
  fs::path dir;
};

// The user's hand in the album folder while the second track is read: the
// tag step rewrites only the files the rip wrote, keeps their mode, and
// says of every file it could not tag why, as the track's error.
TEST_F(RipDiscTest, TheTagStepTouchesOnlyTheFilesTheRipWroteAndSaysWhatItCouldNotDo) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path& file)> act;  // false: cannot be done here
    const char* status;                             // "ok", "incomplete" (a file kept), "failed" (none)
    const char* reason;                             // part of the first track's error
  };
  const fs::path mine = dir / "mine.flac";
  const Case cases[] = {
      {"deleted", [](const fs::path& f) { return fs::remove(f); }, "failed",
       "ReplayGain tags not written: the file was removed during the rip"},
      {"replaced by the user's own file",
       [&](const fs::path& f) {
         std::ofstream(mine, std::ios::binary) << "the user's own file";
         return rename(mine.c_str(), f.c_str()) == 0;
       },
       "failed", "ReplayGain tags not written: another file took its name during the rip and was left as it was"},
      {"a link in its place",
       [&](const fs::path& f) {
         std::ofstream(mine, std::ios::binary) << "the user's own file";
         return fs::remove(f) && symlink(mine.c_str(), f.c_str()) == 0;
       },
       "failed", "another file took its name"},
      {"immutable", [](const fs::path& f) { return SetImmutable(f, true); }, "incomplete",
       "ReplayGain tags not written: cannot create"},
      {"read-only with a second link",
       [&](const fs::path& f) { return chmod(f.c_str(), 0444) == 0 && link(f.c_str(), mine.c_str()) == 0; }, "ok",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "Music");
    fs::remove(mine);
    std::string path, before;
    bool done = true;
    const RipDiscResult result = Rip(dir / "Music", [&](int track, const TrackRipResult& r) {
      if (track != 0) return;
      path = r.path;
      before = Bytes(path);
      done = c.act(path);
      if (done) before = fs::is_symlink(path) || !fs::exists(path) ? "" : Bytes(path);
    });
    if (!done) {
      std::printf("skipped '%s': the file system cannot do it\n", c.name);
      continue;
    }
    ASSERT_EQ(result.tracks.size(), 2u);
    const TrackRipResult& first = result.tracks[0].result;
    EXPECT_TRUE(result.tracks[1].result.Ok()) << result.tracks[1].result.error;
    EXPECT_TRUE(Tagged(result.tracks[1].result.path));
    const std::string status = first.Ok() ? "ok" : first.fileWritten ? "incomplete" : "failed";
    EXPECT_EQ(status, c.status) << first.error;
    EXPECT_NE(first.error.find(c.reason), std::string::npos) << first.error;
    if (status == "ok") {
      EXPECT_TRUE(result.tagFailures.empty());
      EXPECT_TRUE(Tagged(path));
      struct stat st;
      ASSERT_EQ(stat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0444u);
      // The second name keeps the file as it was: a new file took the name.
      EXPECT_FALSE(Tagged(mine));
      EXPECT_EQ(st.st_nlink, 1u);
    } else {
      // One entry of the report, with its file; the track's status says it too.
      ASSERT_EQ(result.tagFailures.size(), 1u);
      EXPECT_EQ(result.tagFailures[0].row, 0);
      EXPECT_EQ(result.tagFailures[0].path, first.path);
      EXPECT_NE(first.error.find(result.tagFailures[0].error), std::string::npos) << first.error;
      const std::vector<std::string> warnings = result.Warnings();
      EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                              [](const std::string& w) { return w.find("ReplayGain") != std::string::npos; }),
                1);
      EXPECT_FALSE(result.AllOk());
      // What is at the name now is as it was.
      const std::string now = fs::is_symlink(path) || !fs::exists(path) ? "" : Bytes(path);
      EXPECT_EQ(now, before);
      if (fs::exists(mine)) {
        EXPECT_EQ(Bytes(mine), "the user's own file");
      }
    }
    // Nothing hidden is left behind.
    for (const auto& entry : fs::directory_iterator(fs::path(result.tracks[1].result.path).parent_path()))
      EXPECT_NE(entry.path().filename().string().rfind(".sonavel-", 0), 0u) << entry.path();
    SetImmutable(path, false);
  }
}

// Two discs without names: the second never replaces the first's files,
// whatever the answer would be; it is not even asked, and goes to a folder
// of its own, which a second rip of it finds again.
TEST_F(RipDiscTest, AnotherDiscsFilesAreNeverOfferedForReplacing) {
  auto nothing = [](int, const TrackRipResult&) {};
  ASSERT_TRUE(Rip(dir / "Music", nothing).AllOk());
  const fs::path first = dir / "Music" / "Unknown Artist" / "Unknown Album";
  const std::string one = Bytes(first / "Track No. 01.flac"), log = Bytes(first / "Sonavel.log");

  FakeDisc other;
  other.tracks = {{0, false}, {160, false}};
  other.leadout = 330;
  lib->ChangeDisc(0, other);
  model->ReopenDrive();
  Answer replace;
  replace.answer = RipQuestions::Existing::kReplace;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string notice;
    const RipDiscResult result = Rip(dir / "Music", nothing, &replace, &notice);
    ASSERT_TRUE(result.AllOk()) << result.summary;
    EXPECT_EQ(replace.asked, round);  // the second time its own files are there
    EXPECT_EQ(notice, "The folder " + (dir / "Music" / "Unknown Artist" / "Unknown Album").string() +
                          " holds the rip of another disc (its Sonavel.log says so); this disc goes to " +
                          (dir / "Music" / "Unknown Artist" / "Unknown Album (2)").string() + ".");
    EXPECT_EQ(result.tracks[0].result.path, (dir / "Music/Unknown Artist/Unknown Album (2)/Track No. 01.flac").string());
    EXPECT_EQ(result.logPath, (dir / "Music/Unknown Artist/Unknown Album (2)/Sonavel.log").string());
    EXPECT_EQ(Bytes(first / "Track No. 01.flac"), one);
    EXPECT_EQ(Bytes(first / "Sonavel.log"), log);
  }
}

// A file system that fills while the tracks are read: the tags cannot be
// written, every file stays as the rip made it, and each says so.
TEST_F(RipDiscTest, AFullDiskLeavesTheFilesWholeAndSaysTheTagsAreMissing) {
  const fs::path small = dir / "small";
  fs::create_directories(small);
  if (geteuid() != 0 || mount("tmpfs", small.c_str(), "tmpfs", 0, "size=2m") != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  std::vector<std::string> made;
  const RipDiscResult result = Rip(small / "Music", [&](int track, const TrackRipResult& r) {
    made.push_back(Bytes(r.path));
    if (track != 1) return;
    std::ofstream fill(small / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), std::streamsize(block.size())) && fill.flush()) {
    }
  });
  ASSERT_EQ(result.tracks.size(), 2u);
  ASSERT_EQ(made.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const TrackRipResult& r = result.tracks[i].result;
    SCOPED_TRACE(r.path);
    EXPECT_FALSE(r.Ok());
    EXPECT_TRUE(r.fileWritten);
    EXPECT_NE(r.error.find("ReplayGain tags not written: "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find("No space left on device"), std::string::npos) << r.error;
    EXPECT_EQ(Bytes(r.path), made[i]);
  }
  ASSERT_EQ(result.tagFailures.size(), 2u);
  EXPECT_EQ(result.tagFailures[1].path, result.tracks[1].result.path);
  for (const auto& entry : fs::recursive_directory_iterator(small))
    EXPECT_NE(entry.path().filename().string().rfind(".sonavel-", 0), 0u) << entry.path();
  umount2(small.c_str(), MNT_DETACH);
}

}  // namespace
