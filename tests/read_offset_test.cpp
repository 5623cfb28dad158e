// SPDX-License-Identifier: GPL-3.0-or-later
// The AccurateRip drive list (parser, name match, cached copy over the test
// server on 127.0.0.1), the choice of a rip's read offset with its log line,
// and the fake drive's identity.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "accuraterip/DriveOffsets.h"
#include "accuraterip_test_server.h"
#include "model/ReadOffset.h"
#include "model/DiscModel.h"
#include "model/RipDisc.h"
#include "model/RipLog.h"
#include "model/SettingsFile.h"
#include "platform/CdDriveFake.h"
#include "rip/RipSettings.h"

using namespace sonavel;

namespace {

// Builds one drive-list record of 69 bytes. It holds the offset as two little-endian bytes of its
// 16-bit two's-complement form, then the name in a 32-byte field, then 35 filler bytes. For
// example, -472 becomes 0xFE28, written as 0x28 then 0xFE.
std::string Record(int16_t offset, const std::string& name) {
  std::string r;
  r += char(uint16_t(offset) & 0xFF);
  r += char(uint16_t(offset) >> 8);
  std::string field = name;
  // The resize pads a short name with NULs and cuts a longer one to 32 bytes, so a 32-character
  // name fills the field with no NUL at all.
  field.resize(32, '\0');
  r += field;
  r += std::string(35, '\x07');
  return r;
}

// Each call returns an empty folder under the build tree, first removing whatever an earlier run
// left there, so no stale copy or server file can change a result.
std::string Folder(const std::string& name) {
  const std::string dir = std::string(BINARY_DIR) + "/read_offset_test/" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The temporary stream is flushed and closed at the end of the statement, so the file is complete
// before the next line reads or serves it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that is missing reads as an empty string, not as an error.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets both the access and modification times. The ASSERT only returns from this helper, not from
// the calling test.
void SetAge(const std::string& path, std::time_t modified) {
  struct utimbuf times {modified, modified};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

}  // namespace

// Each row gives the bytes, whether parsing succeeds, the expected entries and the exact error.
// Two records make 138 bytes, so the first 100 bytes hold one whole record plus 31 bytes of the
// next. Adding "x" gives 139, one byte past a whole record. Names that are not ASCII and empty
// names are dropped, and a list left with no names is an error rather than an empty success.
TEST(DriveList, ParsesWholeRecordsOnly) {
  const std::string good = Record(6, "PLEXTOR - DVDR   PX-716A") + Record(-472, "HL-DT-ST - DVDRAM GH22NS50");
  struct Row {
    std::string bytes;
    bool ok;
    std::vector<DriveOffsetEntry> entries;
    const char* error;
  } rows[] = {
      {good, true, {{"PLEXTOR - DVDR   PX-716A", 6}, {"HL-DT-ST - DVDRAM GH22NS50", -472}}, ""},
      {"", false, {}, "the drive list is empty"},
      {good.substr(0, 100), false, {}, "the drive list ends inside a record"},
      {good + "x", false, {}, "the drive list ends inside a record"},
      // A name of 32 bytes without a NUL, one that is not ASCII (left out), an empty one (left out).
      {Record(1, std::string(32, 'A')) + Record(2, "LITE\xC3\x96N - X") + Record(3, ""), true,
       {{std::string(32, 'A'), 1}}, ""},
      {Record(2, "LITE\xC3\x96N - X"), false, {}, "the drive list names no drive"},
  };
  for (const Row& row : rows) {
    StatusOr<std::vector<DriveOffsetEntry>> list = ParseDriveOffsets(row.bytes);
    // The expected error is streamed so a failure shows which row broke.
    ASSERT_EQ(list.ok(), row.ok) << row.error;
    if (row.ok) EXPECT_EQ(*list, row.entries);
    else EXPECT_EQ(list.status().message(), row.error);
  }
}

// A drive's vendor and model are matched against the list's "vendor - model" names after case,
// surrounding blanks and runs of spaces or tabs are evened out. A model that is only a prefix does
// not match, nor does the whole name given as the model with an empty vendor. Two spellings with
// the same offset still match, but two that differ only in case and have different offsets give no
// match.
TEST(DriveList, MatchesNamesWhateverTheSpacingAndCase) {
  const std::vector<DriveOffsetEntry> list = {{"PLEXTOR - DVDR   PX-716A", 30},
                                              {"HL-DT-ST - DVDRAM GH22NS50", 667},
                                              {"HL-DT-ST - DVDRAM  GH22NS50", 667},
                                              {"ATAPI - CD-RW 52X", 6},
                                              {"atapi - cd-rw 52x", 12}};
  struct Row {
    const char* vendor;
    const char* model;
    // Zero can stand for no match because no entry in this list has offset 0.
    int offset;  // 0: no match
  } rows[] = {
      {"PLEXTOR ", "DVDR   PX-716A  ", 30}, {"plextor", "dvdr px-716a", 30}, {"  HL-DT-ST", "DVDRAM\tGH22NS50", 667},
      {"PLEXTOR", "DVDR PX-716", 0},        {"", "PLEXTOR - DVDR PX-716A", 0},
      {"ATAPI", "CD-RW 52X", 0},  // listed twice with different offsets: no suggestion
  };
  for (const Row& row : rows) {
    const DriveOffsetEntry* found = FindDriveOffset(list, row.vendor, row.model);
    EXPECT_EQ(found ? found->offset : 0, row.offset) << row.vendor << "|" << row.model;
  }
  // Leading and trailing blanks go, each inner run becomes one space, and letters are upper-cased.
  EXPECT_EQ(NormalizeDriveName("  a  b\t c "), "A B C");
}

// One cache path is walked through its states in order, and each step relies on the file the
// previous step left.
TEST(DriveList, TheCopyIsRenewedWhenOldAndKeptWhenTheServerFails) {
  // The "sonavel" folder under the cache folder is not made here, so the first successful load
  // must create it.
  const std::string db = Folder("db"), cache = Folder("cache") + "/sonavel/DriveOffsets.bin";
  const std::time_t now = std::time(nullptr);
  WriteFile(db + "/DriveOffsets.bin", Record(6, "A - ONE"));
  artest::AccurateRipTestServer server(db, "normal");
  std::string warning;

  // No copy: fetched and kept.
  auto list = LoadDriveOffsets(server.Server(), {}, cache, now, &warning);
  ASSERT_TRUE(list.ok()) << list.status().message();
  EXPECT_EQ(list->at(0).offset, 6);
  // The fetched bytes are stored unchanged as the copy.
  EXPECT_EQ(ReadAll(cache), Record(6, "A - ONE"));

  // A young copy is used as it is; at 30 days it is renewed.
  WriteFile(db + "/DriveOffsets.bin", Record(7, "A - ONE"));
  // The server now serves 7, so the result shows the source: 6 means the copy was used, 7 means it
  // was fetched. A copy 60 s short of the maximum age is kept, and one exactly at the maximum age
  // counts as old and is renewed.
  SetAge(cache, now - kDriveOffsetsMaxAge + 60);
  EXPECT_EQ(LoadDriveOffsets(server.Server(), {}, cache, now)->at(0).offset, 6);
  SetAge(cache, now - kDriveOffsetsMaxAge);
  EXPECT_EQ(LoadDriveOffsets(server.Server(), {}, cache, now)->at(0).offset, 7);
  EXPECT_EQ(ReadAll(cache), Record(7, "A - ONE"));

  // A short file from the server is an error and the old copy stays.
  WriteFile(db + "/DriveOffsets.bin", Record(8, "A - ONE").substr(0, 50));
  // At 50 bytes the file is shorter than one 69-byte record, so it cannot parse. Because the copy
  // is 5 s past the maximum age, a renewal is tried, fails, and the old copy is still returned.
  SetAge(cache, now - kDriveOffsetsMaxAge - 5);
  warning.clear();
  list = LoadDriveOffsets(server.Server(), {}, cache, now, &warning);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->at(0).offset, 7);
  EXPECT_NE(warning.find("ends inside a record"), std::string::npos) << warning;
  EXPECT_EQ(ReadAll(cache), Record(7, "A - ONE"));

  // The server down: the old copy, with a warning; no copy: the error.
  const AccurateRipServer down{"127.0.0.1", artest::ClosedPort()};
  // The warning is cleared so that the search below sees only this call's text.
  warning.clear();
  list = LoadDriveOffsets(down, {}, cache, now, &warning);
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->at(0).offset, 7);
  EXPECT_NE(warning.find("could not be renewed"), std::string::npos);
  // With the copy removed and the server down there is nothing to fall back on. The failed load
  // must also leave no file at the cache name.
  std::remove(cache.c_str());
  EXPECT_FALSE(LoadDriveOffsets(down, {}, cache, now).ok());
  EXPECT_FALSE(std::filesystem::exists(cache));
  // Nothing but the copy is left in its folder.
  WriteFile(db + "/DriveOffsets.bin", Record(9, "A - ONE"));
  // After a fresh successful write the folder has exactly one entry, so no temporary file from the
  // write is left beside the copy.
  ASSERT_TRUE(LoadDriveOffsets(server.Server(), {}, cache, now).ok());
  const std::filesystem::path folder = std::filesystem::path(cache).parent_path();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

// A FIFO or a link at the copy's name is no copy: nothing waits for a
// writer, nothing is read through the link, and the list comes from the
// server as if there were none.
TEST(DriveList, AFifoOrALinkAtTheCopyIsNoCopy) {
  // The server's files, the cache and the link's target each get their own folder, so a write
  // through the link would show only in the target.
  const std::string db = Folder("db-odd"), cache = Folder("cache-odd") + "/sonavel/DriveOffsets.bin";
  const std::string elsewhere = Folder("elsewhere") + "/DriveOffsets.bin";
  const std::time_t now = std::time(nullptr);
  WriteFile(db + "/DriveOffsets.bin", Record(6, "A - ONE"));
  WriteFile(elsewhere, Record(5, "A - ONE"));
  artest::AccurateRipTestServer server(db, "normal");
  // The parent must exist before mkfifo or create_symlink can place anything at the cache name.
  std::filesystem::create_directories(std::filesystem::path(cache).parent_path());
  for (const char* kind : {"fifo", "link"}) {
    SCOPED_TRACE(kind);
    // This clears what the previous pass made, so the link replaces the FIFO on the second pass.
    std::filesystem::remove(cache);
    // Comparing with a std::string compares the text, not the pointers.
    if (kind == std::string("fifo")) ASSERT_EQ(mkfifo(cache.c_str(), 0644), 0);
    else std::filesystem::create_symlink(elsewhere, cache);
    // Were the open to wait for a writer, this one would end the wait after 20 s.
    std::atomic<bool> done{false};
    // The helper sleeps 100 ms at a time, up to 200 times, and leaves early once done is set. Only
    // if the test is still running after about 20 s does it open the FIFO for writing without
    // blocking, which would release a reader stuck in open.
    std::thread rescue([&] {
      for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (done) return;
      const int fd = open(cache.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    });
    // Reading the copy alone fails for both a FIFO and a link.
    EXPECT_FALSE(ReadDriveOffsetsCopy(cache).ok());
    auto list = LoadDriveOffsets(server.Server(), {}, cache, now);
    // Setting done before the join lets the helper stop within one sleep.
    done = true;
    rescue.join();
    ASSERT_TRUE(list.ok()) << list.status().message();
    EXPECT_EQ(list->at(0).offset, 6);
    // The link's target keeps its bytes, so the fetched list was not written through the link.
    EXPECT_EQ(ReadAll(elsewhere), Record(5, "A - ONE"));
  }
}

// People read the notice in their language; in English it is the log's text.
TEST(ReadOffsetChoice, TheNoticeForPeopleIsTheLogsInEnglish) {
  // The notice shown to people equals the constant the log uses.
  EXPECT_EQ(UnknownReadOffsetNotice(), kUnknownReadOffsetNotice);
}

// Each row gives the stored settings, a command-line value, whether the rip is from an image, the
// listed entry, and the expected text and knownness. The rows show the order. An image gives 0
// unless a command-line value is set. A stored value beats the list, and a stored 0 still counts
// as the user's. A stored found record is reported only while its offset equals the stored value.
// An entry at -5880 is used, while one at +5881 is refused and the offset becomes unknown.
TEST(ReadOffsetChoice, PrecedenceAndTheLogLine) {
  const DriveOffsetEntry listed{"PLEXTOR - DVDR   PX-716A", 6};
  // No real drive reads further off than 5880 samples: an entry beyond is refused.
  const DriveOffsetEntry edge{"EDGE - ONE", -5880}, far{"FAR - AWAY", 5881};
  struct Row {
    std::map<std::string, std::string> stored;
    const char* commandLine;  // null: none
    bool image;
    const DriveOffsetEntry* listed;
    const char* text;
    bool known;
  } rows[] = {
      {{}, nullptr, false, &listed, "+6 (AccurateRip drive list: PLEXTOR - DVDR   PX-716A)", true},
      {{{"rip/read_offset", "667"}}, nullptr, false, &listed, "+667 (set by the user)", true},
      {{{"rip/read_offset", "667"}, {"rip/read_offset_found", "+667 2026-12-16"}}, nullptr, false, &listed,
       "+667 (found from a disc on 2026-12-16)", true},
      // A hand-made change after the find is the user's.
      {{{"rip/read_offset", "12"}, {"rip/read_offset_found", "+667 2026-12-16"}}, nullptr, false, nullptr,
       "+12 (set by the user)", true},
      {{{"rip/read_offset", "0"}}, nullptr, false, &listed, "0 (set by the user)", true},
      {{}, "-30", false, &listed, "-30 (set by the user)", true},
      {{}, nullptr, false, nullptr, "0 (unknown)", false},
      {{{"rip/read_offset", "667"}}, nullptr, true, &listed, "0 (disc image)", true},
      {{}, "+48", true, nullptr, "+48 (set by the user)", true},
      {{}, nullptr, false, &edge, "-5880 (AccurateRip drive list: EDGE - ONE)", true},
      {{}, nullptr, false, &far, "0 (unknown)", false},
  };
  for (const Row& row : rows) {
    MemorySettingsStore store;
    for (const auto& [key, value] : row.stored) store.Write(key, value);
    // The environment lookup always returns null, so no variable can change a setting.
    Settings settings(store, [](const char*) -> const char* { return nullptr; });
    if (row.commandLine) {
      ASSERT_TRUE(settings.Override(setting::kReadOffset, row.commandLine));
    }
    const ReadOffsetChoice choice = ChooseReadOffset(settings, row.image, row.listed);
    EXPECT_EQ(choice.Text(), row.text);
    EXPECT_EQ(choice.Known(), row.known) << row.text;
    // Only the out-of-range entry produces a warning, and it names that entry's drive and offset.
    EXPECT_EQ(choice.warning, row.listed == &far ? "the AccurateRip drive list gives FAR - AWAY a read offset of "
                                                   "+5881 samples, beyond any real drive's (5880 either way); it "
                                                   "was not used"
                                                 : "");

    // The log entry is built from the choice. The source is the text between the first '(' and the
    // final ')'. For "0 (unknown)" the size is 11 and '(' is at 2, so substr(3, 7) gives
    // "unknown".
    RipLogEntry entry;
    entry.readOffset = choice.samples;
    const std::string text = choice.Text();
    entry.readOffsetSource = text.substr(text.find('(') + 1, text.size() - text.find('(') - 2);
    entry.readOffsetUnknown = !choice.Known();
    const std::string log = FormatRipLog(entry);
    // The log line is the padded label followed by the same text as Text(), and "cannot confirm"
    // appears exactly when the offset is unknown.
    EXPECT_NE(log.find(std::string("  Read offset:    ") + row.text + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot confirm") != std::string::npos, !row.known) << log;
  }
}

// Accepted values are empty, or an offset (signed, or a bare 0), one space, and a date written
// with dashes and two-digit day and month. Rejected are a missing date, two spaces, a sign with no
// digits, a one-digit day, slashes and plain text.
TEST(ReadOffsetChoice, FoundOffsetTexts) {
  for (const char* good : {"", "+667 2026-12-16", "-6 2027-01-31", "0 2026-12-16"})
    EXPECT_TRUE(setting::kReadOffsetFound.Accepts(good)) << good;
  for (const char* bad : {"667", "+667  2026-12-16", "+ 2026-12-16", "+667 2026-12-1", "+667 2026/12/16", "x"})
    EXPECT_FALSE(setting::kReadOffsetFound.Accepts(bad)) << bad;
}

TEST(ReadOffsetChoice, SavingAFoundOffsetNamesItsDay) {
  MemorySettingsStore store;
  Settings settings(store, [](const char*) -> const char* { return nullptr; });
  // The found offset is saved with the day of the given time. An offset far outside the accepted
  // range is refused and returns false.
  ASSERT_TRUE(SaveFoundReadOffset(settings, -1164, 1797379200));  // 2026-12-16 UTC
  EXPECT_EQ(ChooseReadOffset(settings, false, nullptr).Text(), "-1164 (found from a disc on 2026-12-16)");
  EXPECT_FALSE(SaveFoundReadOffset(settings, 50000, 0));
}

TEST(ReadOffsetChoice, TheFakeDriveSaysWhatItIs) {
  FakeCdSystem cd;
  FakeDisc disc;
  disc.tracks = {{0}};
  disc.leadout = 1000;
  // The model comes first and the vendor third, and Identity reports them back as vendor then
  // model.
  cd.AddDrive("DVDR   PX-716A", disc, "PLEXTOR");
  StatusOr<CdDrive> drive = cd.Open(0);
  ASSERT_TRUE(drive.ok());
  StatusOr<DriveIdentity> id = drive->Identity();
  ASSERT_TRUE(id.ok());
  EXPECT_EQ(*id, (DriveIdentity{"PLEXTOR", "DVDR   PX-716A", "1.00"}));

  // The listed offset applies to it when the user set none; the list comes from the server.
  const std::string db = Folder("fake-db");
  // The second name is lower-case and single-spaced yet matches the drive, and the text reports
  // the list's spelling, not the drive's.
  WriteFile(db + "/DriveOffsets.bin", Record(-5, "HL - X") + Record(30, "plextor - dvdr px-716a"));
  artest::AccurateRipTestServer server(db, "normal");
  MemorySettingsStore store;
  // The server is reached through the stored setting pointing at the test server's port, not
  // passed in directly.
  store.Write("accuraterip/server", "127.0.0.1:" + std::to_string(server.Server().port));
  Settings settings(store, [](const char*) -> const char* { return nullptr; });
  const std::string cache = Folder("fake-cache") + "/DriveOffsets.bin";
  // The cache lives in a fresh folder so no copy from another test is read.
  const ReadOffsetChoice choice = ChooseDriveReadOffset(settings, *drive, false, {}, cache, std::time(nullptr));
  EXPECT_EQ(choice.Text(), "+30 (AccurateRip drive list: plextor - dvdr px-716a)");
  // An image never asks for the list.
  EXPECT_EQ(ChooseDriveReadOffset(settings, *drive, true, {}, cache, std::time(nullptr)).Text(), "0 (disc image)");
}

// A rip on a drive that says what it is: the log names where the offset came
// from, and an unknown offset is said in the log and the summary.
TEST(ReadOffsetChoice, ARipOfADriveSaysWhereItsOffsetCameFrom) {
  // The listed name has single spaces. The first row's model with three spaces matches it, and the
  // second row's model matches nothing, so its offset is unknown.
  const std::string db = Folder("rip-db");
  WriteFile(db + "/DriveOffsets.bin", Record(12, "PLEXTOR - DVDR PX-716A"));
  artest::AccurateRipTestServer server(db, "normal");
  const std::string work = Folder("rip-work");
  const std::filesystem::path before = std::filesystem::current_path();
  // The working directory is switched to the work folder for the loop and restored at the end.
  std::filesystem::current_path(work);
  struct Row {
    const char* model;
    const char* cache;
    const char* line;
    bool notice;
  } rows[] = {
      {"DVDR   PX-716A", "listed", "  Read offset:    +12 (AccurateRip drive list: PLEXTOR - DVDR PX-716A)\n", false},
      {"OTHER", "other", "  Read offset:    0 (unknown)\n", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.model);
    // Each row gets its own cache folder, so the second row cannot reuse the list copy the first
    // row saved.
    setenv("XDG_CACHE_HOME", (work + "/" + row.cache).c_str(), 1);
    // A new fake system is installed for each row and cleared only after the inner scope has
    // destroyed the model and the rip.
    auto fake = std::make_shared<FakeCdSystem>();
    FakeDisc disc;
    disc.tracks = {{0}, {40}};
    disc.leadout = 80;
    fake->AddDrive(row.model, disc, "PLEXTOR");
    SetCdSystem(fake);
    {
      DiscModel model;
      model.SelectDrive(0);
      // The album names differ per row, so the two rips do not share an album folder.
      model.Texts().SetAlbum(row.cache, false);
      MemorySettingsStore store;
      store.Write("accuraterip/server", "127.0.0.1:" + std::to_string(server.Server().port));
      Settings settings(store, [](const char*) -> const char* { return nullptr; });
      RipOptions options;
      options.format = AudioFormat::Flac;
      RipDisc rip(model, {0, 1}, options);
      struct Keep final : RipQuestions {
        // If files already exist, both are kept instead of being replaced.
        Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override {
          return Existing::kKeepBoth;
        }
      } answers;
      ASSERT_TRUE(rip.Prepare(answers).ok());
      struct Quiet final : RipProgress {
        void StartTrack(int) override {}
        void ReportProgress(int, uint32_t) override {}
      } progress;
      // There is no cancel token, and the current time is passed as the rip's time.
      const RipDiscResult result = rip.Run(progress, settings, nullptr, std::time(nullptr));
      ASSERT_TRUE(result.AllOk());
      const std::string log = ReadAll(result.logPath);
      EXPECT_NE(log.find(row.line), std::string::npos) << log;
      // The notice appears in both the log and the summary exactly when the offset is unknown.
      EXPECT_EQ(log.find(kUnknownReadOffsetNotice) != std::string::npos, row.notice) << log;
      EXPECT_EQ(result.summary.find(kUnknownReadOffsetNotice) != std::string::npos, row.notice) << result.summary;
    }
    SetCdSystem(nullptr);
  }
  unsetenv("XDG_CACHE_HOME");
  std::filesystem::current_path(before);
}

// offset find --save keeps the offset in the window's settings file, where
// every other line stays as it was.
TEST(ReadOffsetChoice, SavedInTheSettingsFileBesideTheWindowsValues) {
  // Saving rewrites only the read_offset line and adds the found record right after it inside the
  // same group. Other groups, including one with spaces in its name, keep their lines, and the
  // folder still holds one file afterwards.
  const std::string dir = Folder("conf");
  const std::string path = dir + "/Sonavel/Sonavel.conf";
  std::filesystem::create_directories(dir + "/Sonavel");
  WriteFile(path, "[cddb]\nserver=example.org:80\n[rip]\nformat=flac\nread_offset=5\n[Recent File List]\nfile1=/a b\n");
  SettingsFileStore store(path);
  Settings settings(store, [](const char*) -> const char* { return nullptr; });
  EXPECT_EQ(settings.Text(setting::kReadOffset), "5");
  ASSERT_TRUE(SaveFoundReadOffset(settings, 667, 1797379200));
  EXPECT_EQ(store.LastError(), "");
  EXPECT_EQ(ReadAll(path),
            "[cddb]\nserver=example.org:80\n[rip]\nformat=flac\nread_offset=667\nread_offset_found=+667 2026-12-16\n"
            "[Recent File List]\nfile1=/a b\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir + "/Sonavel"), {}), 1);
  EXPECT_EQ(ChooseReadOffset(settings, false, nullptr).Text(), "+667 (found from a disc on 2026-12-16)");

  // No file yet: it is made with the group.
  SettingsFileStore fresh(dir + "/new/Sonavel.conf");
  // Neither the folder nor the file exists yet, and one write creates both with the group header.
  fresh.Write("rip/read_offset", "-6");
  EXPECT_EQ(ReadAll(dir + "/new/Sonavel.conf"), "[rip]\nread_offset=-6\n");
}
