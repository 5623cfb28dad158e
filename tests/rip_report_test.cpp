// SPDX-License-Identifier: GPL-3.0-or-later
// The verdicts of a rip against tests/accuraterip_server.py, the summary
// text, and the rip log written next to the files of a real rip of a
// generated image.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "accuraterip/AccurateRip.h"
#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "platform/CancelToken.h"
#include "rip/read/Checksums.h"
#include "model/DiscModel.h"
#include "rip/files/PathComponent.h"
#include "model/RipDisc.h"
#include "model/RipLog.h"
#include "model/ReadOffset.h"
#include "model/RipReport.h"
#include "model/RipSummary.h"
#include "model/RipVerify.h"
#include "platform/Settings.h"
#include "accuraterip_disc.h"
#include "accuraterip_test_server.h"

using namespace sonavel;

namespace fs = std::filesystem;
using namespace artest;

namespace {

// Progress sink that drops every start and progress report, so the suite's one rip runs without
// output.
class QuietProgress : public RipProgress {
 public:
  void StartTrack(int) override {}
  void ReportProgress(int, uint32_t) override {}
};

std::string ReadAll(const std::string& path) {
  // Reads in binary mode, so bytes such as \x01 and \xff come back unchanged and compare exactly
  // against the expected text.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Hex(uint32_t v) {
  char text[16];
  // Eight upper-case hex digits with leading zeros, so 0x1A gives "0000001A", the form the rip log
  // uses for CRC32 and AccurateRip values.
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// One rip of a generated image through the disc model, in a folder of its
// own: audio tracks of 30 and 20 frames of noise, then a data track.
class RipReportTest : public testing::Test {
 protected:
  // Runs once for the whole suite. It rips into the work folder by making it the current
  // directory, because the album folders and the planned targets are relative paths, and restores
  // the old directory afterwards. It then reads the image directly, puts reference checksums into
  // the results and makes their paths absolute, so every test compares against the same values.
  static void SetUpTestSuite() {
    cue = MakeDisc("report", "--tracks 2 --lengths 30,20 --data-track last --noise 21");
    db = std::string(BINARY_DIR) + "/rip_report_db";
    // Both folders are emptied first, so a database file or ripped file from an earlier run cannot
    // change what this run sees.
    fs::remove_all(db);
    fs::create_directories(db);
    work = std::string(BINARY_DIR) + "/rip_report_work";
    fs::remove_all(work);
    fs::create_directories(work);
    const fs::path old = fs::current_path();
    fs::current_path(work);

    // A single image drive is installed as the global CD system; TearDownTestSuite removes it
    // again.
    DriveTable table;
    table.Add({0, "Image", "report", cue, true});
    SetCdSystem(MakeCdioSystem(table));
    model = new DiscModel;
    model->SelectDrive(0);
    model->Texts().SetArtist("Noise Band", false);
    model->Texts().SetAlbum("Static", false);
    // The album folder has to exist before the rip, or the track files cannot be created.
    EXPECT_TRUE(MakeAlbumFolders("Noise Band", "Static").ok());
    RipOptions options;
    options.format = AudioFormat::Flac;
    options.flacLevel = 3;
    // Only rows 0 and 1, the two audio tracks, are planned; the data track is listed in the table
    // of contents but never ripped.
    plan = std::make_unique<PlannedRip>(model->State(), rows, PlanRipTargets(model->State(), rows, options.format),
                                        options);
    QuietProgress progress;
    // A fresh token that nobody cancels, so both tracks are read whole.
    results = plan->RipTracks(progress, CancelToken());
    fs::current_path(old);

    // The checksums as a straightforward reading of the image gives them.
    ImageDrive drive(cue);
    // The disc id names the database file that WriteDatabaseFile writes and the server serves, so
    // every later lookup depends on it.
    ASSERT_TRUE(ComputeAccurateRipDiscId(drive.Toc(), disc));
    ASSERT_EQ(results.size(), 2u);
    for (size_t i = 0; i < results.size(); ++i) {
      ASSERT_TRUE(results[i].Ok()) << IncompleteReason(results[i]);
      const std::vector<uint8_t> pcm = drive.ReadTrack(size_t(rows[i]));
      // The two flags are set for the first and the second (last audio) track respectively,
      // matching the track's place on the disc.
      ChecksumAccumulator sums(drive.Tracks()[size_t(rows[i])].length, i == 0, i == 1);
      sums.Add(pcm.data(), pcm.size());
      // The CRC is compared only when the rip's checksums cover the whole track; a partial sum
      // would differ for a legitimate reason.
      if (results[i].checksums.complete) {
        EXPECT_EQ(results[i].checksums.crc32, sums.Result().crc32);
      }
      // From here on, the results carry the reference checksums, so the database entries built
      // from them match whatever the rip computed.
      results[i].checksums = sums.Result();
      // The rip reported a path relative to the work folder; it is made absolute because the
      // current directory was just restored.
      results[i].path = work + "/" + results[i].path;
    }
  }
  // Releases the plan, then the model, and finally clears the global CD system installed in setup.
  static void TearDownTestSuite() {
    plan.reset();
    delete model;
    model = nullptr;
    SetCdSystem(nullptr);
  }

  // Static inline members let every test of the suite share the single rip made in SetUpTestSuite.
  static inline std::string cue, db, work;
  static inline DiscModel* model = nullptr;
  static inline std::unique_ptr<PlannedRip> plan;
  static inline std::vector<int32_t> rows{0, 1};
  static inline std::vector<TrackRipResult> results;
  static inline AccurateRipDiscId disc;
};

TEST_F(RipReportTest, LogOfAFullRip) {
  // The expected value is the audio tracks' first frames (0 and 30) plus the lead-out frame 350.
  ASSERT_EQ(disc.id1, 0u + 30 + 350);
  const TrackChecksums& a = results[0].checksums;
  const TrackChecksums& b = results[1].checksums;
  // One reply block with two entries: track 1's v1 checksum at confidence 9 matches, but track 2's
  // v1 value plus one cannot match. So the expected verdicts are "accurate (confidence 9)" and
  // "not accurate".
  WriteDatabaseFile(db, disc, {{{9, a.accurateRipV1}, {4, b.accurateRipV1 + 1}}});
  AccurateRipTestServer server(db, "normal");
  MemorySettingsStore store;
  // The variable lookup answers null for every name, so only the stored setting below decides
  // which server is used.
  Settings settings(store, [](const char*) -> const char* { return nullptr; });
  // Sends the lookup to the local test server on its chosen port instead of the default host.
  ASSERT_TRUE(settings.Store(setting::kAccurateRipServer, "127.0.0.1:" + std::to_string(server.Server().port)));
  const std::time_t date = 1797392102;  // 2026-12-16T03:35:02Z
  // The log is written into the album folder and the summary names it; a rip with no log error
  // adds "Rip log: " and the path.
  const RipDiscResult report = FinishRip(*plan, results, settings, nullptr, date);
  const std::string log = work + "/Music/Noise Band/Static/Sonavel.log";
  EXPECT_EQ(report.logPath, log);
  EXPECT_EQ(report.logError, "");
  std::vector<int> numbers;
  std::vector<AccurateRipTrackResult> verdicts;
  for (const RippedTrack& track : report.tracks) {
    numbers.push_back(track.number);
    verdicts.push_back(track.verdict);
  }
  EXPECT_EQ(numbers, (std::vector<int>{1, 2}));
  EXPECT_EQ(report.summary, "1 of 2 tracks accurate; not accurate: 2\nRip log: " + log);
  // Rebuilds the log entry from the same verdicts, to get the version string and an entry that can
  // be varied below.
  const RipLogEntry entry = MakeRipLogEntry(*plan, results, verdicts, date);

  // The whole first entry, including the data track in the table of contents and the lead-out row,
  // built from the reference checksums via Hex.
  const std::string expected =
      "Sonavel " + entry.version + " rip log\n"
      "  Date:           2026-12-16T03:35:02Z\n"
      "  Drive:          Image report (" + cue + ")\n"
      "  Read offset:    0 (disc image)\n"
      "  Format:         flac level 3\n"
      "  Read mode:      burst\n"
      "  AccurateRip id: 002-0000017c-00000457-06000403\n"
      "\n"
      "Table of contents\n"
      "     Track     Start    Length  First frame  Frames  Type\n"
      "         1  00:00:00  00:00:30            0      30  audio\n"
      "         2  00:00:30  00:00:20           30      20  audio\n"
      "         3  00:00:50  00:04:00           50     300  data\n"
      "  lead-out  00:04:50                    350\n"
      "\n"
      "Track 1\n"
      "  File:           Track No. 01.flac\n"
      "  CRC32:          " + Hex(a.crc32) + "\n"
      "  AccurateRip:    v1 " + Hex(a.accurateRipV1) + ", v2 " + Hex(a.accurateRipV2) + "\n"
      "  Result:         accurate (confidence 9)\n"
      "  Read:           once (burst mode)\n"
      "  Problems:       none\n"
      "\n"
      "Track 2\n"
      "  File:           Track No. 02.flac\n"
      "  CRC32:          " + Hex(b.crc32) + "\n"
      "  AccurateRip:    v1 " + Hex(b.accurateRipV1) + ", v2 " + Hex(b.accurateRipV2) + "\n"
      "  Result:         not accurate\n"
      "  Read:           once (burst mode)\n"
      "  Problems:       none\n"
      "\n"
      "Summary: 1 of 2 tracks accurate; not accurate: 2\n"
      "\n";
  // Compared byte for byte, so any change to spacing or field order in the log shows up here.
  EXPECT_EQ(ReadAll(log), expected);
  EXPECT_FALSE(entry.version.empty());

  // A track stopped part-way shows no checksums of the part it read.
  RipLogEntry stopped = entry;
  // Frame 78 at 75 frames a second is 1.04 s, printed as "0:01".
  stopped.tracks[1].result.cancelled = true;
  stopped.tracks[1].result.stoppedAt = 78;
  stopped.tracks[1].result.checksums.complete = false;
  // Only the cancelled track is verified, so its verdict comes from the cancel itself.
  // VerdictsOfEachKind shows no request is made when no track can be checked.
  stopped.tracks[1].verdict = VerifyRippedTracks(model->Disc().GetToc(), {1}, {stopped.tracks[1].result},
                                                AccurateRipServer{"", 80}, {}).at(0);
  // Formats the entry without touching the file, so the appended-log check below still sees only
  // the first entry.
  const std::string tail = FormatRipLog(stopped);
  // Only the text from "Track 2" onward is compared, since track 1's part is unchanged.
  EXPECT_EQ(tail.substr(tail.find("Track 2\n")),
            "Track 2\n"
            "  File:           Track No. 02.flac\n"
            "  CRC32:          -\n"
            "  AccurateRip:    -\n"
            "  Result:         not checked: cancelled at 0:01, nothing kept\n"
            "  Read:           once (burst mode)\n"
            "  Problems:       cancelled at 0:01, nothing kept\n"
            "\n"
            "Summary: 1 of 2 tracks accurate; not checked (cancelled at 0:01, nothing kept): 2\n"
            "\n");

  // A second rip appends; the first entry stays byte for byte.
  const Status appended = AppendRipLog(log, "second\n");
  // Appending must leave the earlier entry as it was and add the new text after it.
  ASSERT_TRUE(appended.ok()) << appended.message();
  EXPECT_EQ(ReadAll(log), expected + "second\n");
}

TEST_F(RipReportTest, VerdictsOfEachKind) {
  const TrackChecksums& a = results[0].checksums;
  const TrackChecksums& b = results[1].checksums;
  // Each copy below changes one track of the good results, to produce one kind of verdict.
  std::vector<TrackRipResult> cancelled = results;
  cancelled[1].cancelled = true;
  cancelled[1].stoppedAt = 78;  // 1.04 s into the track
  cancelled[1].checksums.complete = false;
  std::vector<TrackRipResult> gap = results;
  // One gap at offset 0 with one unread block gives "unreadable at 0:00".
  gap[0].gaps = {0};
  gap[0].unreadBlocks = 1;
  std::vector<TrackRipResult> short_ = results;
  // Checksums that do not cover the whole track cannot be checked, even though the file exists.
  short_[0].checksums.complete = false;
  std::vector<TrackRipResult> noneWhole = cancelled;
  // Neither track can be checked here, and that row expects no request at all.
  noneWhole[0] = gap[0];
  // The message is built from a port where nothing listens; the server-down row expects exactly
  // this text.
  const std::string closed = "the server 127.0.0.1:" + std::to_string(ClosedPort()) + " refused the connection";

  struct Row {
    const char* name;
    const char* mode;  // of the server; null: nothing listens
    std::vector<std::vector<DatabaseEntry>> file;  // empty: none (404)
    const std::vector<TrackRipResult>& results;
    std::vector<std::string> verdicts;
    size_t requests;
  } table[] = {
      {"v1 and v2", "normal", {{{3, a.accurateRipV1}, {5, b.accurateRipV2}}}, results,
       {"accurate (confidence 3)", "accurate (confidence 5)"}, 1},
      {"no block matches", "normal", {{{3, a.accurateRipV2 ^ 1}, {5, b.crc32}}}, results,
       {"not accurate", "not accurate"}, 1},
      {"not in database", "normal", {}, results, {"not in database", "not in database"}, 1},
      {"cancelled track", "normal", {{{3, a.accurateRipV1}, {5, b.accurateRipV1}}}, cancelled,
       {"accurate (confidence 3)", "not checked: cancelled at 0:01, nothing kept"}, 1},
      {"unread block", "normal", {{{3, a.accurateRipV1}, {5, b.accurateRipV1}}}, gap,
       {"not checked: unreadable at 0:00", "accurate (confidence 5)"}, 1},
      {"checksums cut short", "normal", {{{3, a.accurateRipV1}, {5, b.accurateRipV1}}}, short_,
       {"not checked: the track was not read whole", "accurate (confidence 5)"}, 1},
      {"nothing to check", "normal", {{{3, a.accurateRipV1}, {5, b.accurateRipV1}}}, noneWhole,
       {"not checked: unreadable at 0:00", "not checked: cancelled at 0:01, nothing kept"}, 0},
      {"server down", nullptr, {}, cancelled,
       {"not checked: " + closed, "not checked: cancelled at 0:01, nothing kept"}, 0},
      {"server error", "error", {}, results,
       std::vector<std::string>(2, "not checked: the server answered 503 Service Unavailable"), 1},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    // The database file is named by the last part of the request path; removing it clears the
    // previous row, so an empty file list yields a 404.
    const std::string path = AccurateRipRequestPath(disc);
    fs::remove(db + path.substr(path.rfind('/')));
    if (!row.file.empty()) WriteDatabaseFile(db, disc, row.file);
    std::vector<std::string> texts;
    size_t requests = 0;
    // The server exists only for this row; its request log is read before it closes, and each "GET
    // " counts as one lookup.
    if (row.mode) {
      AccurateRipTestServer server(db, row.mode);
      for (const auto& v : VerifyRippedTracks(model->Disc().GetToc(), rows, row.results, server.Server(), {}))
        texts.push_back(v.Text());
      const std::string log = server.Requests();
      // The search restarts one byte past each match, so every occurrence is counted once.
      for (size_t at = log.find("GET "); at != std::string::npos; at = log.find("GET ", at + 1)) ++requests;
    } else {
      const int port = std::stoi(closed.substr(closed.rfind(':') + 1));
      for (const auto& v : VerifyRippedTracks(model->Disc().GetToc(), rows, row.results, {"127.0.0.1", port}, {}))
        texts.push_back(v.Text());
    }
    EXPECT_EQ(texts, row.verdicts);
    EXPECT_EQ(requests, row.requests);
  }
}

TEST_F(RipReportTest, LookupHonoursTheDeadlineSettingAndTheCancel) {
  AccurateRipTestServer server(db, "silent");  // answers nothing for 5 seconds
  MemorySettingsStore store;
  Settings settings(store, [](const char*) -> const char* { return nullptr; });
  // The CDDB deadline setting also bounds the AccurateRip lookup, through
  // AccurateRipLimitsSetting.
  ASSERT_TRUE(settings.Store(setting::kCddbDeadlineMs, "300"));
  auto verdicts = VerifyRippedTracks(model->Disc().GetToc(), rows, results, server.Server(), AccurateRipLimitsSetting(settings));
  EXPECT_EQ(verdicts.at(0).Text(), "not checked: no complete reply within 300 ms");

  CancelToken cancel;
  // A deadline of a minute leaves the cancel as the only thing that can end the second lookup
  // early.
  ASSERT_TRUE(settings.Store(setting::kCddbDeadlineMs, "60000"));
  // The cancel time is fixed before the thread starts, so the final check measures from the moment
  // the cancel was due.
  const auto cancelledAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  std::thread stopper([&] {
    std::this_thread::sleep_until(cancelledAt);
    cancel.Cancel();
  });
  verdicts = VerifyRippedTracks(model->Disc().GetToc(), rows, results, server.Server(),
                                AccurateRipLimitsSetting(settings, &cancel));
  stopper.join();
  EXPECT_EQ(verdicts.at(1).Text(), "not checked: the lookup was cancelled");
  // The lookup has to return within two seconds of the cancel, well before the silent server would
  // answer.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt, std::chrono::seconds(2));
}

// Rows show the order: the option beats the variable, which beats the stored value, which beats
// the default host on port 80. A value that is not host[:port] with a usable port gives an empty
// host.
TEST(AccurateRipServerSetting, FollowsTheSettingsPrecedence) {
  struct Row {
    const char* stored;    // null: none
    const char* variable;  // null: unset
    const char* option;    // null: none
    const char* host;
    int port;
  } rows[] = {
      {nullptr, nullptr, nullptr, "www.accuraterip.com", 80},
      {nullptr, "", nullptr, "www.accuraterip.com", 80},  // an empty variable does not count
      {nullptr, "db.example:0", nullptr, "", 80},
      {"127.0.0.1:8080", nullptr, nullptr, "127.0.0.1", 8080},
      {"127.0.0.1:8080", "db.example", nullptr, "db.example", 80},
      {"127.0.0.1:8080", "db.example", "127.0.0.1:9", "127.0.0.1", 9},
      {nullptr, "http://db.example/", nullptr, "", 80},  // never another server
  };
  for (const Row& row : rows) {
    MemorySettingsStore store;
    if (row.stored) store.Write(setting::kAccurateRipServer.name, row.stored);
    const char* variable = row.variable;
    // Captures the row's pointer and returns it only for the server setting's variable name; every
    // other name reads as unset.
    Settings settings(store, [variable](const char* name) -> const char* {
      return std::string(name) == setting::kAccurateRipServer.variable ? variable : nullptr;
    });
    if (row.option) {
      // An override takes precedence over both the stored value and the variable.
      ASSERT_TRUE(settings.Override(setting::kAccurateRipServer, row.option));
    }
    const AccurateRipServer server = AccurateRipServerSetting(settings);
    EXPECT_EQ(server.host, row.host);
    EXPECT_EQ(server.port, row.port);
  }
}

TEST(AccurateRipSummaryText, NamesTheTracksThatAreNotAccurate) {
  // Fields in order: kind, confidence, text.
  const AccurateRipTrackResult ok{AccurateRipTrackResult::kAccurate, 5, ""};
  const AccurateRipTrackResult bad{AccurateRipTrackResult::kNotAccurate, 0, ""};
  const AccurateRipTrackResult missing{AccurateRipTrackResult::kNotInDatabase, 0, ""};
  const auto cancelled = AccurateRipTrackResult::NotChecked("cancelled at 0:41");
  const auto down = AccurateRipTrackResult::NotChecked("the server x:80 did not answer");
  struct Row {
    std::vector<int> numbers;
    std::vector<AccurateRipTrackResult> verdicts;
    const char* text;
  } rows[] = {
      {{1, 2, 3}, {ok, ok, ok}, "3 of 3 tracks accurate"},
      {{4}, {ok}, "1 of 1 track accurate"},
      {{1, 2, 3, 4, 5, 6, 7}, {ok, ok, bad, ok, ok, ok, bad}, "5 of 7 tracks accurate; not accurate: 3, 7"},
      {{1, 2, 3, 4, 5, 6}, {missing, missing, missing, missing, ok, missing},
       "1 of 6 tracks accurate; not in database: 1-4, 6"},
      {{2, 3, 5, 6, 7, 9}, {bad, bad, bad, bad, bad, cancelled},
       "0 of 6 tracks accurate; not accurate: 2, 3, 5-7; not checked (cancelled at 0:41): 9"},
      {{1, 2, 3}, {down, down, cancelled},
       "0 of 3 tracks accurate; not checked (the server x:80 did not answer): 1, 2; not checked (cancelled at 0:41): 3"},
      {{}, {}, "no track was ripped"},
  };
  // Consecutive numbers collapse to ranges (1-4, 5-7), and not-checked tracks are grouped by
  // reason in the order the reasons first appear.
  for (const Row& row : rows) EXPECT_EQ(AccurateRipSummary(row.numbers, row.verdicts), row.text);
  // With a log error, the error takes the line where "Rip log:" and the path would otherwise go.
  EXPECT_EQ(RipSummaryText({1}, {ok}, "/m/Sonavel.log", "Cannot write the rip log /m/Sonavel.log: No space left on device"),
            "1 of 1 track accurate\nCannot write the rip log /m/Sonavel.log: No space left on device");
}

// Each track's trouble as the window groups and marks it, and the warnings
// of a rip in the order both front ends show them.
TEST(RipReportText, EveryTroubleHasItsWordAndTheWarningsTheirOrder) {
  // Builds a track that started or not, with an accurate verdict, then applies the row's change,
  // so each row differs from a clean track in one way.
  auto track = [](bool started, auto change) {
    RippedTrack t;
    t.started = started;
    t.verdict.kind = AccurateRipTrackResult::kAccurate;
    change(t);
    return t;
  };
  const struct {
    const char* name;
    RippedTrack track;
    RipTrouble trouble;
  } rows[] = {
      {"ok", track(true, [](RippedTrack&) {}), RipTrouble::kNone},
      {"not in database", track(true, [](RippedTrack& t) { t.verdict.kind = AccurateRipTrackResult::kNotInDatabase; }),
       RipTrouble::kNone},
      {"not accurate", track(true, [](RippedTrack& t) { t.verdict.kind = AccurateRipTrackResult::kNotAccurate; }),
       RipTrouble::kNotAccurate},
      {"cancelled in it", track(true, [](RippedTrack& t) { t.result.cancelled = true, t.result.fileWritten = false; }),
       RipTrouble::kNotRipped},
      {"cancelled before it", track(false, [](RippedTrack& t) { t.result.cancelled = true, t.result.fileWritten = false; }),
       RipTrouble::kNotRipped},
      {"disk full", track(true, [](RippedTrack& t) { t.result.error = "No space left", t.result.fileWritten = false; }),
       RipTrouble::kFailed},
      {"gaps", track(true, [](RippedTrack& t) { t.result.unreadBlocks = 1, t.result.gaps = {26}; }),
       RipTrouble::kIncomplete},
      {"suspicious", track(true, [](RippedTrack& t) { t.result.secure.proof = ReadProof::kSuspicious; }),
       RipTrouble::kSuspicious},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(TroubleOf(row.track), row.trouble);
    // A label and advice exist exactly for the troubles that are not kNone.
    EXPECT_EQ(std::string(TroubleLabel(row.trouble)).empty(), row.trouble == RipTrouble::kNone);
    EXPECT_EQ(TroubleAdvice(row.trouble, false).empty(), row.trouble == RipTrouble::kNone);
  }
  // The boolean changes the advice given for a track that is not accurate.
  EXPECT_NE(TroubleAdvice(RipTrouble::kNotAccurate, true), TroubleAdvice(RipTrouble::kNotAccurate, false));

  RipDiscResult rip;
  rip.tracks = {rows[0].track};
  rip.tracks[0].number = 4;
  // Row 3 is how the tag failures below are tied to this track, which they name as track 4.
  rip.tracks[0].row = 3;
  EXPECT_TRUE(rip.Warnings().empty());
  rip.readOffsetUnknown = true;
  // The last field picks the wording: false means the tags were not written, true means they were
  // written but the file's name may not last.
  rip.tagFailures.push_back({3, "/music/04.mp3", "Permission denied", false});
  rip.tagFailures.push_back({3, "/music/04.mp3", "Input/output error", true});
  rip.coverError = "No space left on device";
  rip.cueError = "The cue sheet was not written: Is a directory";
  // The order is: cue sheet, cover, tag failures in insertion order, then the unknown read offset
  // notice last.
  EXPECT_EQ(rip.Warnings(), (std::vector<std::string>{"The cue sheet was not written: Is a directory",
                                                      "The front cover was not saved: No space left on device",
                                                      "The ReplayGain tags of track 4 were not written: Permission denied",
                                                      "The ReplayGain tags of track 4 were written, but their file's "
                                                      "name may not last: Input/output error",
                                                      kUnknownReadOffsetNotice}));
}

// One rule for text shown to a person: controls that could break a line or
// steer a terminal become \xNN; everything else, tabs included, stays.
TEST(RipReportText, PrintableKeepsEveryByteVisible) {
  // "\xc2\x9b" is the UTF-8 form of a C1 control, and both of its bytes are escaped. The literal
  // is split before "End" because \x9bE would otherwise be read as one longer hex escape.
  const std::pair<std::string, std::string> rows[] = {
      {"Caf\xc3\xa9\tTab", "Caf\xc3\xa9\tTab"},
      {"Line\nBreak\r", "Line\\x0aBreak\\x0d"},
      {"Esc\x1b[31m\x7f", "Esc\\x1b[31m\\x7f"},
      {"C1\xc2\x9b" "End", "C1\\xc2\\x9bEnd"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(Printable(in), out) << in;
}

TEST(RipLogFile, FailuresAreReportedAndNothingIsReplaced) {
  char tmpl[] = "/tmp/sonavel-riplog-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl;

  // An existing log: its bytes, also without a final newline, stay as they were.
  const std::string old = std::string("Sonavel 0.9 rip log\nbinary \x01\xff tail", 31);
  std::ofstream(root / "Sonavel.log", std::ios::binary) << old;
  const Status appended = AppendRipLog((root / "Sonavel.log").string(), "new entry\n");
  ASSERT_TRUE(appended.ok()) << appended.message();
  EXPECT_EQ(ReadAll((root / "Sonavel.log").string()), old + "new entry\n");

  // A folder where the log would go, a link to somewhere else, a device that is always full.
  fs::create_directory(root / "folder");
  std::ofstream(root / "elsewhere") << "keep";
  fs::create_symlink(root / "elsewhere", root / "link");
  struct Row {
    std::string path;
    std::string error;
  } rows[] = {
      {(root / "folder").string(), "Cannot write the rip log " + (root / "folder").string() + ": Is a directory"},
      {(root / "link").string(), "Cannot write the rip log " + (root / "link").string() + ": it is a symbolic link"},
      {(root / "missing" / "Sonavel.log").string(),
       "Cannot write the rip log " + (root / "missing" / "Sonavel.log").string() + ": No such file or directory"},
      {"/dev/full", "Cannot write the rip log /dev/full: not a regular file"},
      {(root / "fifo").string(), "Cannot write the rip log " + (root / "fifo").string() + ": not a regular file"},
  };
  // A FIFO takes no entry, with or without a reader, and never holds the caller.
  ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0644), 0);
  for (const Row& row : rows) {
    const Status failed = AppendRipLog(row.path, std::string(100, 'x'));
    EXPECT_FALSE(failed.ok()) << row.path;
    EXPECT_EQ(failed.message(), row.error);
  }
  // The link's target is unchanged, so nothing was written through the link.
  EXPECT_EQ(ReadAll((root / "elsewhere").string()), "keep");
  // O_NONBLOCK lets the read end open without waiting for a writer; with a reader present, the
  // append must still refuse the FIFO.
  const int reader = open((root / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const Status fifo = AppendRipLog((root / "fifo").string(), "entry\n");
  EXPECT_FALSE(fifo.ok());
  EXPECT_EQ(fifo.message(), "Cannot write the rip log " + (root / "fifo").string() + ": not a regular file");
  char byte;
  // With no writer, the read returns 0, or -1 with EAGAIN; either way no byte of the entry
  // arrived.
  EXPECT_LE(read(reader, &byte, 1), 0);  // nothing reached it
  close(reader);

  // A full file system: the write fails part-way and says so.
  fs::create_directory(root / "full");
  // Only root can mount the 8 KiB tmpfs that a 64 KiB entry cannot fit into; otherwise this part
  // is skipped without failing.
  if (geteuid() == 0 && mount("tmpfs", (root / "full").c_str(), "tmpfs", 0, "size=8k") == 0) {
    const std::string log = (root / "full" / "Sonavel.log").string();
    const Status full = AppendRipLog(log, std::string(64 * 1024, 'x'));
    EXPECT_FALSE(full.ok());
    EXPECT_EQ(full.message(), "Cannot write the rip log " + log + ": No space left on device");
    // A lazy unmount, so the mount is gone before the folder is removed below.
    umount2((root / "full").c_str(), MNT_DETACH);
  }
  fs::remove_all(root);
}

}  // namespace
