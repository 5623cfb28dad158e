// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/File.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace sonavel {
namespace {

namespace fs = std::filesystem;

// Makes a fresh folder under the system temporary directory with a unique name from mkdtemp, and
// deletes it and everything in it when the object goes out of scope.
class TempFolder {
 public:
  TempFolder() {
    std::string path = (fs::temp_directory_path() / "sonavel-file-XXXXXX").string();
    // mkdtemp fills in the six X characters in place in `path`'s own buffer and returns that same
    // buffer, so `m_path` gets the name that was actually created.
    m_path = mkdtemp(path.data());
  }
  ~TempFolder() {
    std::error_code ignored;
    // Owner rights go back first so that remove_all can delete the entries even when a test has
    // left the folder without write permission.
    fs::permissions(m_path, fs::perms::owner_all, ignored);
    fs::remove_all(m_path, ignored);
  }
  // Joins with a plain "/" string, so a name may hold subfolders, as in dir / "taken/inside".
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  // Sorted so that comparisons with an expected list do not depend on the order the directory
  // lists its entries.
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The handler can run on any of the signalled threads, so the count is atomic; relaxed order is
// enough because only the final total is read, after the joins.
std::atomic<int> g_signals{0};
void CountSignal(int) { g_signals.fetch_add(1, std::memory_order_relaxed); }

// Through a pipe, writes and reads come back short and, with a handler
// installed without SA_RESTART, fail with EINTR; the whole count still goes
// across, in order.
TEST(FileTest, WholeCountsCrossAPipeDespiteSignals) {
  struct sigaction action {};
  // sa_flags stays zero, so SA_RESTART is not set and an interrupted read or write returns EINTR
  // instead of restarting.
  action.sa_handler = CountSignal;
  sigemptyset(&action.sa_mask);
  // Left installed: a signal still in flight at the end must not kill the test.
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);

  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  UniqueFd readEnd(fds[0]), writeEnd(fds[1]);
  // 8 MiB is far more than a pipe holds, so the writer blocks and resumes many times and each side
  // sees short transfers.
  std::vector<uint8_t> sent(8 << 20);
  // The byte depends on the position and shifts every 64 KiB, which catches chunks that are lost,
  // repeated or reordered. For example, i = 1 gives 131 and i = 65536 gives 1.
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = uint8_t(i * 131 + (i >> 16));

  std::atomic<bool> done{false};
  Status written;
  std::thread writer([&] {
    written = WriteAll(writeEnd.Get(), sent.data(), sent.size());
    done = true;
  });
  // Both handles are taken before the interrupter starts. The reader is this test thread, which
  // does the ReadExactly below.
  const pthread_t writerThread = writer.native_handle();
  const pthread_t readerThread = pthread_self();
  std::thread interrupter([&] {
    // Signals stop once WriteAll has returned, because `done` is only set after it.
    while (!done) {
      pthread_kill(writerThread, SIGUSR1);
      pthread_kill(readerThread, SIGUSR1);
      std::this_thread::yield();
    }
  });
  std::vector<uint8_t> got(sent.size());
  const Status read = ReadExactly(readEnd.Get(), got.data(), got.size());
  // The writer is joined before `written` is read, and the interrupter is joined before the
  // assertions.
  writer.join();
  interrupter.join();

  EXPECT_TRUE(written.ok()) << written.message();
  EXPECT_TRUE(read.ok()) << read.message();
  EXPECT_TRUE(got == sent);
  // Shows that at least one signal arrived, so the retry paths were actually exercised.
  EXPECT_GT(g_signals.load(), 0);
}

TEST(FileTest, PositionedTransfersAndTheirEnds) {
  TempFolder dir;
  UniqueFd fd(open((dir / "f").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(fd.Valid());
  // The second half is written first, at offset 6, and the gap before it is filled afterwards.
  // This shows that each write lands at its given offset, not at the descriptor's position.
  ASSERT_TRUE(WriteAllAt(fd.Get(), "world", 5, 6).ok());
  ASSERT_TRUE(WriteAllAt(fd.Get(), "hello ", 6, 0).ok());
  char text[11];
  ASSERT_TRUE(ReadExactlyAt(fd.Get(), text, sizeof text, 0).ok());
  EXPECT_EQ(std::string(text, sizeof text), "hello world");

  // A read the file cannot fill says so, from a position and from the file's own.
  const Status pastEnd = ReadExactlyAt(fd.Get(), text, 4, 9);
  // The file is 11 bytes long, so a read of 4 at offset 9 finds only 2.
  EXPECT_EQ(pastEnd.code(), StatusCode::kIoError);
  EXPECT_EQ(pastEnd.message(), "the file ended early");
  // At offset 8 only 3 bytes remain, so the unpositioned read of 4 also falls short.
  ASSERT_EQ(lseek(fd.Get(), 8, SEEK_SET), 8);
  EXPECT_EQ(ReadExactly(fd.Get(), text, 4).code(), StatusCode::kIoError);

  // A full device is kNoSpace with the system's words.
  UniqueFd full(open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.Valid());
  // Every write to /dev/full fails with ENOSPC.
  const Status noSpace = WriteAll(full.Get(), "x", 1);
  EXPECT_EQ(noSpace.code(), StatusCode::kNoSpace);
  EXPECT_EQ(noSpace.message(), "No space left on device");
}

// F_GETFD fails, with EBADF, only for a descriptor that is not open.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(FileTest, UniqueFdClosesOnceWhereverItEnds) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  {
    UniqueFd a(fds[0]);
    UniqueFd b(std::move(a));
    EXPECT_FALSE(a.Valid());
    EXPECT_EQ(b.Get(), fds[0]);
    UniqueFd c(fds[1]);
    c = std::move(b);  // closes fds[1], takes fds[0]
    EXPECT_FALSE(IsOpen(fds[1]));
    EXPECT_TRUE(IsOpen(fds[0]));
    EXPECT_TRUE(c.Close().ok());
    EXPECT_FALSE(IsOpen(fds[0]));
    EXPECT_FALSE(c.Valid());
    EXPECT_FALSE(c.Close().ok());  // nothing left to close
  }
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  int kept;
  {
    UniqueFd a(fds[0]);
    UniqueFd b(fds[1]);
    // Release gives up ownership without closing, so `a`'s destructor leaves fds[0] open while `b`
    // closes fds[1].
    kept = a.Release();
  }
  EXPECT_TRUE(IsOpen(kept));
  EXPECT_FALSE(IsOpen(fds[1]));
  close(kept);
}

TEST(FileTest, AtomicWriteReplacesWholeOrLeavesTheOldFile) {
  TempFolder dir;
  const std::string path = dir / "settings.conf";
  ASSERT_TRUE(WriteFileAtomically(path, "first\n", 0600).ok());
  // The second write replaces the file made by the first, and its mode must come out as 0600.
  ASSERT_TRUE(WriteFileAtomically(path, "second\n", 0600).ok());
  EXPECT_EQ(Slurp(path), "second\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"settings.conf"});  // no temporary file left

  // A folder at the name: nothing replaces it, and no temporary file stays.
  fs::create_directory(dir / "taken");
  // A file inside the folder shows that the folder's contents survive the failed write.
  std::ofstream(dir / "taken/inside") << "kept";
  const Status onFolder = WriteFileAtomically(dir / "taken", "new");
  EXPECT_FALSE(onFolder.ok());
  // rfind with position 0 only matches at the start, so this checks that the message begins with
  // that prefix.
  EXPECT_EQ(onFolder.message().rfind("cannot write " + (dir / "taken") + ": ", 0), 0u) << onFolder.message();
  EXPECT_EQ(Slurp(dir / "taken/inside"), "kept");
  EXPECT_EQ(Names(dir.Path()), (std::vector<std::string>{"settings.conf", "taken"}));

  // No folder: the failure names the folder.
  const Status noFolder = WriteFileAtomically(dir / "missing/f", "new");
  EXPECT_EQ(noFolder.code(), StatusCode::kNotFound);
  EXPECT_NE(noFolder.message().find(dir / "missing"), std::string::npos) << noFolder.message();

  // A folder that cannot take a new name leaves the old file as it was.
  if (geteuid() != 0) {
    // Only read and search rights are left, so no new name can be made in the folder. This part is
    // skipped for root, which ignores permission bits.
    fs::permissions(dir.Path(), fs::perms::owner_read | fs::perms::owner_exec);
    const Status readOnly = WriteFileAtomically(path, "third\n", 0600);
    // Rights are restored at once so that the checks below and TempFolder's cleanup can work.
    fs::permissions(dir.Path(), fs::perms::owner_all);
    EXPECT_FALSE(readOnly.ok());
    EXPECT_EQ(Slurp(path), "second\n");
  }
}

TEST(FileTest, FoldersAndTheirNames) {
  TempFolder dir;
  EXPECT_TRUE(MakeFolders(dir / "a/b/c", 0700).ok());
  EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
  EXPECT_TRUE(MakeFolders(dir / "a/b/c").ok());  // already there
  std::ofstream(dir / "file") << "x";
  const Status onFile = MakeFolders(dir / "file/sub");
  // The message names the first path part that exists but is not a folder.
  EXPECT_EQ(onFile.message(), "cannot make the folder " + (dir / "file") + ": Not a directory");
  EXPECT_TRUE(SyncFolder(dir.Path()).ok());
  EXPECT_FALSE(SyncFolder(dir / "missing").ok());

  const struct {
    const char* path;
    const char* folder;
  } kCases[] = {{"name", "."}, {"/name", "/"}, {"/a/b/name", "/a/b"}, {"a/name", "a"}};
  for (const auto& c : kCases) EXPECT_EQ(FolderOf(c.path), c.folder) << c.path;
}

}  // namespace
}  // namespace sonavel
