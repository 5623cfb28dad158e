// SPDX-License-Identifier: GPL-3.0-or-later
// Lookups as the window and the command line run them: settings, the hello,
// the deadline of an exchange, cancelling from another thread, decoding of
// mixed replies, and Query CD Info as one call on generated disc images,
// against the test server on 127.0.0.1.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cddb/CDDB.h"
#include "cddb/CDDBLookup.h"
#include "platform/CancelToken.h"
#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "platform/CdDrive.h"
#include "cddb/LastError.h"
#include "platform/Settings.h"
#include "cddb/TextEncoding.h"
#include "cddb_test_server.h"

using namespace sonavel;

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds since `start` on the steady clock, which moves forward only, so a change to
// the wall clock during an exchange cannot shorten or stretch the deadline measurements.
long MsSince(Clock::time_point start) {
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Counts the entries of /proc/self/fd. The count includes "." and ".." and the descriptor opendir
// holds, but every call adds the same extras, so two counts taken around a lookup differ only by
// what the lookup left open. Where the directory cannot be opened, both counts are 0.
int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir)) ++count;
    closedir(dir);
  }
  return count;
}

// Drive d holds the generated image `name`; USER is set for the hello.
class Lookup : public ::testing::Test {
 protected:
  // Gives every test a known user name, which the hello uses when no contact email is stored.
  void SetUp() override { setenv("USER", "J. Doe", 1); }
  // Drops the CD system and the image variable so the next test starts with neither this test's
  // drive nor its image.
  void TearDown() override {
    SetCdSystem(nullptr);
    unsetenv("SONAVEL_DISC_IMAGES");
  }
  static void Insert(const char* name) {
    // The variable must be set before DriveTable::FromSystem runs, since the table is built from
    // it then; the new system then holds this one image at drive d.
    setenv("SONAVEL_DISC_IMAGES", (std::string(SAMPLES_DIR) + "/" + name + ".cue").c_str(), 1);
    SetCdSystem(MakeCdioSystem(DriveTable::FromSystem()));
  }
  // The table of contents of the disc at that letter, as the document
  // reads it; empty for no drive.
  static Toc TocAt(char letter) {
    const std::shared_ptr<CdSystem> cd = CurrentCdSystem();
    const DriveEntry* entry = cd->Drives().ByLetter(letter);
    if (!entry) return {};
    // The letter minus kFirstLetter is the drive's index. A letter with no entry, such as 0 or 'q'
    // in Outcomes, returns before this and gives an empty table.
    StatusOr<CdDrive> drive = cd->Open(size_t(letter - DriveTable::kFirstLetter));
    if (!drive.ok()) return {};
    StatusOr<Toc> toc = drive->ReadToc();
    return toc.ok() ? *toc : Toc{};
  }
  // Only the server and the deadline are set; every other field keeps its default. The default of
  // 20000 ms matches the default deadline checked in PrecedenceAndChecks.
  static CddbLookupSettings To(const CddbTestServer& server, uint32_t deadlineMs = 20000) {
    CddbLookupSettings s;
    s.server = server.Server();
    s.deadlineMs = deadlineMs;
    return s;
  }
  static std::string Host() {
    // The array is zeroed and gethostname may write one byte less than its size, so the name stays
    // terminated even when it is cut short.
    char name[260] = {};
    gethostname(name, sizeof name - 1);
    return CCDDB::SanitizeHelloName(name);
  }
};

// The rows give the order: a command-line value beats the environment, which beats the stored
// value, which beats the default 5. An invalid value in force does not fall back to a lower
// source: in the last row the stored 6 is valid, yet the bad environment value gives the default
// and a problem.
TEST(SettingsTest, PrecedenceAndChecks) {
  struct {
    const char* stored;    // null: nothing stored
    const char* env;       // null: unset
    const char* option;    // null: no command-line value
    std::string text;      // value in force
    bool problem;
  } cases[] = {
      {nullptr, nullptr, nullptr, "5", false},
      {"6", nullptr, nullptr, "6", false},
      {"6", "5", nullptr, "5", false},
      {"6", "", nullptr, "6", false},  // an empty variable does not count
      {"5", "6", "5", "5", false},
      {"7", nullptr, nullptr, "5", true},  // invalid: the default, and a problem to report
      {"6", "x", nullptr, "5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "-") + "/" + (c.env ? c.env : "-") + "/" +
                 (c.option ? c.option : "-"));
    MemorySettingsStore store;
    if (c.stored) store.Write(setting::kCddbProtocol.name, c.stored);
    // Reads no real environment: only SONAVEL_CDDB_PROTO answers, with the case's value, which may
    // be null.
    Settings settings(store, [&](const char* name) -> const char* {
      return std::string(name) == "SONAVEL_CDDB_PROTO" ? c.env : nullptr;
    });
    if (c.option) {
      ASSERT_TRUE(settings.Override(setting::kCddbProtocol, c.option));
    }
    EXPECT_EQ(settings.Text(setting::kCddbProtocol), c.text);
    EXPECT_EQ(settings.Problem(setting::kCddbProtocol).empty(), !c.problem);
  }

  MemorySettingsStore store;
  std::map<std::string, std::string> env;
  // The lambda reads `env` at each call, so an entry added later takes effect on the next lookup()
  // without building new settings.
  Settings settings(store, [&](const char* name) -> const char* {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  auto lookup = [&] { return CddbLookupSettings::From(settings); };
  EXPECT_EQ(lookup().server.host, "gnudb.gnudb.org");
  EXPECT_EQ(lookup().server.port, 80);
  EXPECT_EQ(lookup().server.cgiPath, "/~cddb/cddb.cgi");
  EXPECT_EQ(lookup().contactEmail, "");
  EXPECT_EQ(lookup().protocolLevel, 5);
  EXPECT_EQ(lookup().deadlineMs, 20000u);
  // Store checks the address first; the rejected text is not kept, so the contact email is still
  // empty until the next line.
  EXPECT_FALSE(settings.Store(setting::kCddbEmail, "no address"));
  EXPECT_TRUE(settings.Store(setting::kCddbEmail, "ann.lee@example.org"));
  EXPECT_TRUE(settings.Store(setting::kCddbServer, "127.0.0.1:8880"));
  EXPECT_EQ(lookup().contactEmail, "ann.lee@example.org");
  EXPECT_EQ(lookup().server.port, 8880);
  env["SONAVEL_CDDB_SERVER"] = "127.0.0.1:4567";
  EXPECT_EQ(lookup().server.host, "127.0.0.1");
  EXPECT_EQ(lookup().server.port, 4567);
  env["SONAVEL_CDDB_SERVER"] = "bad host:x";
  // A bad server variable gives an empty host rather than the stored value or the default. It
  // still counts as an override, and the stored value is left as it was.
  EXPECT_EQ(lookup().server.host, "");  // never some other server
  EXPECT_TRUE(settings.IsOverridden(setting::kCddbServer));
  EXPECT_EQ(settings.Stored(setting::kCddbServer), "127.0.0.1:8880");
  EXPECT_EQ(settings.Problem(setting::kCddbServer), "SONAVEL_CDDB_SERVER=bad host:x is not valid");
  // The AccurateRip server comes from the same settings and keeps its own default while the CDDB
  // server is overridden.
  EXPECT_EQ(settings.Server(setting::kAccurateRipServer).host, "www.accuraterip.com");
  env["SONAVEL_CDDB_DEADLINE_MS"] = "1500";
  EXPECT_EQ(lookup().deadlineMs, 1500u);
}

// An empty text is accepted and means no address; the hello then uses the user and host instead.
// Domains may be one label, and non-ASCII is allowed when it is valid UTF-8. Empty labels,
// underscores, spaces, control bytes and more or fewer than one "@" are refused.
TEST(SettingsTest, ContactEmailForm) {
  struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},
      {"ann.lee@example.org", true},
      {"ann+cds@mail.example.org", true},
      {"zo\xc3\xab@b\xc3\xbc" "cher.de", true},
      {"a@localhost", true},
      {"ann", false},
      {"@example.org", false},
      {"ann@", false},
      {"ann@@example.org", false},
      {"a@b@c.org", false},
      {"ann lee@example.org", false},
      {"ann@exa mple.org", false},
      {"ann@.org", false},
      {"ann@example.", false},
      {"ann@exa_mple.org", false},
      {"ann\x01@example.org", false},
      {"zo\xeb@example.org", false},  // not UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(IsContactEmail(c.text), c.ok) << c.text;
}

// The exact bytes of the query request for each hello.
TEST_F(Lookup, HelloRequestBytes) {
  // The "three" image makes drive d a disc whose query, at 459, has three tracks and identifier
  // 0f000903.
  Insert("three");
  struct {
    const char* email;
    const char* user;
    int proto;
    std::string hello;
  } cases[] = {
      {"ann.lee@example.org", "J. Doe", 5, "hello=ann.lee+example.org+Sonavel+1.1.0&proto=5"},
      {"ann+cds@mail.example.org", "J. Doe", 6, "hello=ann%2Bcds+mail.example.org+Sonavel+1.1.0&proto=6"},
      {"zo\xc3\xab@b\xc3\xbc" "cher.de", "J. Doe", 6, "hello=zo%C3%AB+b%C3%BCcher.de+Sonavel+1.1.0&proto=6"},
      {"", "J. Doe", 5, "hello=J__Doe+" + Host() + "+Sonavel+1.1.0&proto=5"},
      {"", "Jos\xc3\xa9 \xc3\x9cnal", 6, "hello=Jos___nal+" + Host() + "+Sonavel+1.1.0&proto=6"},
  };
  // Each case starts its own server and settings, so Requests() holds only this case's exchanges.
  // The environment lookup returns null, so only the stored values count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hello);
    setenv("USER", c.user, 1);
    CddbTestServer server;
    MemorySettingsStore store;
    Settings settings(store, [](const char*) -> const char* { return nullptr; });
    ASSERT_TRUE(settings.Store(setting::kCddbServer, "127.0.0.1:" + std::to_string(server.Port())));
    ASSERT_TRUE(settings.Store(setting::kCddbEmail, c.email));
    ASSERT_TRUE(settings.Store(setting::kCddbProtocol, std::to_string(c.proto)));
    CancelToken cancel;
    // With an address, "@" splits it into the hello's user and host. A "+" inside it and UTF-8
    // bytes are percent-encoded. Without one, USER is sanitised and the sanitised host name
    // follows.
    CddbLookupResult r = LookupCdInfo(TocAt('d'), CddbLookupSettings::From(settings), cancel);
    EXPECT_EQ(r.outcome, CddbLookupOutcome::kFound);
    // Exactly two requests: the query carries the identifier, track count, offsets and disc length
    // in seconds, then the read names the match's category. Both use the same hello and the stored
    // protocol level.
    EXPECT_EQ(server.Requests(),
              "GET /~cddb/cddb.cgi?cmd=cddb+query+0f000903+3+150+375+613+11&" + c.hello + " HTTP/1.0\r\n\r\n"
              "GET /~cddb/cddb.cgi?cmd=cddb+read+misc+0f000903&" + c.hello + " HTTP/1.0\r\n\r\n");
  }
}

// Servers that would hold an exchange for minutes end it at the deadline.
TEST_F(Lookup, DeadlineEndsSlowExchanges) {
  constexpr uint32_t kDeadline = 1000;
  struct {
    const char* name;
    std::vector<std::string> options;
    bool query;  // else read
  } cases[] = {
      // about 110 bytes at one a second: nearly two minutes
      {"trickle", {"--mode", "trickle", "--trickle-delay", "1"}, true},
      {"endless trickle", {"--mode", "endless", "--trickle-delay", "0.05"}, false},
      {"full accept queue", {"--full-queue"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CddbTestServer server(c.options);
    CCDDB cddb;
    // The deadline is set on the CCDDB object directly, with no settings involved; Query and Read
    // both honour it.
    cddb.m_deadlineMs = kDeadline;
    // Cleared first, so a kTimedOut seen afterwards can only come from this exchange.
    lasterror::Set(0);
    auto start = Clock::now();
    bool ok;
    if (c.query) {
      std::vector<CCDDBQueryResult> results;
      ok = cddb.Query(server.Server(), 0x02000301, {{0, 2, 0}, {0, 5, 0}}, results);
    } else {
      CCDDBDiscRecord record;
      ok = cddb.Read(server.Server(), 0x02000301, "folk", record);
    }
    long elapsed = MsSince(start);
    EXPECT_FALSE(ok);
    EXPECT_EQ(lasterror::Get(), lasterror::kTimedOut);
    // The lower bound shows the exchange ran until the deadline, less a few milliseconds of slack
    // in measuring.
    EXPECT_GE(elapsed, long(kDeadline) - 5);
    // Without the deadline each would take minutes; the margin is for a busy machine.
    EXPECT_LT(elapsed, long(kDeadline) + 15000);
  }
}

// Cancel from another thread ends the lookup wherever it waits, closes what
// it opened, and the result applies nothing. The cancel comes once the other
// side says the lookup waits there; without it, each case would end at the
// deadline (20 s) or at the server's end instead, with another outcome.
TEST_F(Lookup, CancelEndsABlockedLookupAtOnce) {
  Insert("three");
  struct {
    const char* name;
    std::vector<std::string> options;
    size_t requests;  // received by the server when the lookup waits; 0: none, the connect waits
  } cases[] = {
      {"connect", {"--full-queue"}, 0},
      {"waiting for the query reply", {"--mode", "silent", "--silent-seconds", "30"}, 1},
      {"receiving the read reply", {"--read-mode", "endless", "--trickle-delay", "0.01"}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CddbTestServer server(c.options);
    CancelToken cancel;
    // Taken on this thread before the worker starts, so the lookup's own descriptors are not yet
    // counted.
    int before = OpenDescriptors();
    CddbLookupResult result;
    // The worker alone writes `result`; this thread reads it only after join, which orders the
    // two.
    std::thread worker([&] { result = LookupCdInfo(TocAt('d'), To(server), cancel); });
    // In the connect case the full accept queue means no request ever arrives, so the wait is for
    // a connection ConnectPending reports; the other cases wait until the server has received the
    // given number of requests.
    const bool waiting = c.requests == 0 ? WaitFor([&] { return ConnectPending(server.Port()); })
                                         : server.WaitForRequests(c.requests);
    EXPECT_TRUE(waiting);
    cancel.Cancel();
    worker.join();
    EXPECT_EQ(result.outcome, CddbLookupOutcome::kCancelled);
    EXPECT_EQ(result.error, lasterror::kInterrupted);
    EXPECT_EQ(result.Message(), nullptr);
    EXPECT_FALSE(result.HasMatch());
    // Equal counts show that the cancelled lookup closed its socket at whichever stage it was
    // interrupted.
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

// The three servers run for all cases. Insert swaps in a new CD system for each case, so every row
// reads its own image.
TEST_F(Lookup, Outcomes) {
  CddbTestServer normal;
  CddbTestServer readCloses({"--read-mode", "close"});
  CddbTestServer readEmpty({"--read-mode", "empty"});
  struct {
    const char* image;
    char letter;
    CCDDBServer server;
    CddbLookupOutcome outcome;
    bool entry;
  } cases[] = {
      {"three", 'd', normal.Server(), CddbLookupOutcome::kFound, true},
      {"three", 0, normal.Server(), CddbLookupOutcome::kNoDiscId, false},
      {"three", 'q', normal.Server(), CddbLookupOutcome::kNoDiscId, false},
      {"data_last", 'd', normal.Server(), CddbLookupOutcome::kNoMatch, false},
      {"three", 'd', readCloses.Server(), CddbLookupOutcome::kReadFailed, false},
      {"three", 'd', readEmpty.Server(), CddbLookupOutcome::kFound, false},
      {"three", 'd', CCDDBServer{"", 80, "/~cddb/cddb.cgi"}, CddbLookupOutcome::kQueryFailed, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " " + c.server.host + ":" + std::to_string(c.server.port));
    Insert(c.image);
    CddbLookupSettings settings;
    settings.server = c.server;
    CancelToken cancel;
    // Default settings apart from the server, so the other lookup settings keep their defaults.
    CddbLookupResult r = LookupCdInfo(TocAt(c.letter), settings, cancel);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.entryRead, c.entry);
    // When a match exists, artist and album come from the query, whose reply in these cases lists
    // two matches.
    if (r.HasMatch()) {
      EXPECT_EQ(r.artist, "Bj\xc3\xb6rk T\xc3\xb6nes");
      EXPECT_EQ(r.album, "Trois Chansons");
      EXPECT_EQ(r.matches.size(), 2u);
    }
    if (c.entry) {
      EXPECT_EQ(r.record.trackTitles, (std::vector<std::string>{"Caf\xc3\xa9", "No\xc3\xabl", "Gar\xc3\xa7on"}));
    }
    // An empty host fails before any exchange, so the error is kInvalidArgument rather than a
    // network error.
    if (c.outcome == CddbLookupOutcome::kQueryFailed) {
      EXPECT_EQ(r.error, lasterror::kInvalidArgument);
    }
  }
}

// One Latin-1 byte no longer turns the UTF-8 of other lines into mojibake.
TEST(MixedReply, EachLineDecodedOnItsOwn) {
  // Each line is checked on its own: the invalid one is taken as Latin-1 and converted, while
  // valid UTF-8 lines stay as they are. Both CRLF and lone LF separate lines and are kept in the
  // output.
  EXPECT_EQ(ReplyTextToUtf8("Caf\xe9\r\nNa\xc3\xafve\r\n\xe2\x99\xaa\nGar\xe7on"),
            "Caf\xc3\xa9\r\nNa\xc3\xafve\r\n\xe2\x99\xaa\nGar\xc3\xa7on");

  CddbTestServer server;
  CCDDB cddb;
  CCDDBDiscRecord record;
  ASSERT_TRUE(cddb.Read(server.Server(), 0x00c0ffee, "blues", record));
  EXPECT_EQ(record.artist, "Bj\xc3\xb6rk T\xc3\xb6nes");
  EXPECT_EQ(record.title, "Caf\xc3\xa9 Latin-1");
  EXPECT_EQ(record.trackTitles,
            (std::vector<std::string>{"Na\xc3\xafve UTF-8 \xe2\x99\xaa", "Gar\xc3\xa7on Latin-1"}));
}

// The server sends 5000 matches; the query still succeeds, keeps only the first kMaxMatches and
// drops the rest.
TEST(LongMatchList, KeepsTheFirstThousand) {
  CddbTestServer server({"--mode", "many", "--many-count", "5000"});
  CCDDB cddb;
  std::vector<CCDDBQueryResult> results;
  ASSERT_TRUE(cddb.Query(server.Server(), 0x02000301, {{0, 2, 0}, {0, 5, 0}}, results));
  ASSERT_EQ(results.size(), CCDDB::kMaxMatches);
  EXPECT_EQ(results.back(), (CCDDBQueryResult{"a", 1, "", "b"}));
}

}  // namespace
