// SPDX-License-Identifier: GPL-3.0-or-later
// AccurateRip disc identifiers of generated images, the database file
// parser, and lookups against tests/accuraterip_server.py on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "accuraterip/AccurateRip.h"
#include "cddb/CDDB.h"
#include "platform/Version.h"
#include "rip/read/Checksums.h"
#include "accuraterip_disc.h"
#include "accuraterip_test_server.h"

using namespace sonavel;

extern char** environ;

namespace {

using artest::AccurateRipTestServer;
using artest::ClosedPort;
using artest::Put32;
using artest::WriteDatabaseFile;

// ---------------------------------------------------------------- identifiers

struct DiscIdCase {
  const char* name;
  const char* options;  // of make_disc.py
  std::vector<int> audioRows;
  uint32_t id1, id2, leadOut;
};

void PrintTo(const DiscIdCase& c, std::ostream* os) { *os << c.name << " (" << c.options << ")"; }

class AccurateRipDiscIds : public testing::TestWithParam<DiscIdCase> {};

// Default lengths 225, 238, 251 frames; a data track is 300 frames.
TEST_P(AccurateRipDiscIds, FromTheTocOfTheImage) {
  const DiscIdCase& c = GetParam();
  const std::string cue = MakeDisc(c.name, c.options);
  ImageDrive drive(cue);
  ASSERT_TRUE(drive.Ok());
  AccurateRipDiscId id;
  ASSERT_TRUE(ComputeAccurateRipDiscId(drive.Toc(), id));
  EXPECT_EQ(id.audioRows, c.audioRows);
  EXPECT_EQ(id.id1, c.id1);
  EXPECT_EQ(id.id2, c.id2);
  EXPECT_EQ(id.leadOut, c.leadOut);

  // The CDDB identifier is the one the lookup computes.
  uint32_t cddb = 0;
  EXPECT_TRUE(CCDDB::ComputeDiscId(drive.Toc(), cddb));
  EXPECT_EQ(id.cddbId, cddb);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AccurateRipDiscIds,
    testing::Values(
        // starts 0, 225, 463, lead-out 714
        DiscIdCase{"plain", "--tracks 3", {0, 1, 2}, 0 + 225 + 463 + 714, 1 * 1 + 225 * 2 + 463 * 3 + 714 * 4, 714},
        // starts 33, 258, lead-out 496
        DiscIdCase{"pregap", "--tracks 2 --pregap 33", {0, 1}, 33 + 258 + 496, 33 * 1 + 258 * 2 + 496 * 3, 496},
        // tracks 3 and 4: positions on the disc still count from 1
        DiscIdCase{"first3", "--tracks 2 --first-track 3", {0, 1}, 0 + 225 + 463, 1 + 225 * 2 + 463 * 3, 463},
        // audio at 0, 225, data at 463 to 762: the data track counts only for the lead-out
        DiscIdCase{"datalast", "--tracks 2 --data-track last", {0, 1}, 0 + 225 + 763, 1 + 225 * 2 + 763 * 3, 763},
        // data at 0, audio at 300 and 525
        DiscIdCase{"datafirst", "--tracks 2 --data-track first", {1, 2}, 300 + 525 + 763,
                   300 * 1 + 525 * 2 + 763 * 3, 763}),
    [](const testing::TestParamInfo<DiscIdCase>& test) { return std::string(test.param.name); });

TEST(AccurateRipDiscIds, CddbIdentifierAndRequestPath) {
  ImageDrive drive(MakeDisc("plain", "--tracks 3"));
  AccurateRipDiscId id;
  ASSERT_TRUE(ComputeAccurateRipDiscId(drive.Toc(), id));
  // Whole seconds of 150, 375, 613 and 864: 2, 5, 8 and 11.
  EXPECT_EQ(id.cddbId, 0x0f000903u);
  EXPECT_EQ(AccurateRipRequestPath(id), "/accuraterip/a/7/5/dBAR-003-0000057a-00001258-0f000903.bin");
}

TEST(AccurateRipDiscIds, TablesThatGiveNone) {
  sonavel::Toc toc;
  toc.firstTrack = 1;
  toc.lastTrack = 2;
  toc.tracks = {{1, 0, kControlData}, {2, 500, kControlData}};  // both data
  toc.leadOut = 900;
  AccurateRipDiscId id;
  id.id1 = 7;
  EXPECT_FALSE(ComputeAccurateRipDiscId(toc, id));
  toc.tracks[1].control = 0;
  toc.leadOut = 500;  // lead-out not after the last track
  EXPECT_FALSE(ComputeAccurateRipDiscId(toc, id));
  EXPECT_FALSE(ComputeAccurateRipDiscId(sonavel::Toc{}, id));  // nothing read
  EXPECT_EQ(id.id1, 7u);
  EXPECT_EQ(id.id1, 7u);
}

// --------------------------------------------------------------------- parser

std::string Block(uint8_t tracks, uint32_t id1, uint32_t id2, uint32_t cddb, uint32_t base) {
  std::string out(1, char(tracks));
  Put32(out, id1);
  Put32(out, id2);
  Put32(out, cddb);
  for (uint32_t t = 0; t < tracks; ++t) {
    out += char(t + 1);
    Put32(out, base + t);
    Put32(out, ~t);
  }
  return out;
}

TEST(AccurateRipFile, ParsesEveryBlockAndRejectsTruncation) {
  const std::string two = Block(2, 0x04030201, 0x0a0b0c0d, 0xfffefdfc, 0x80000000);
  const std::string empty = Block(0, 1, 2, 3, 0);
  struct Row {
    std::string bytes;
    size_t blocks;  // or npos: error
    const char* error;
  } rows[] = {
      {"", std::string::npos, "empty database file"},
      {two, 1, ""},
      {two + Block(2, 5, 6, 7, 9) + empty, 3, ""},
      {empty, 1, ""},
      {two.substr(0, 12), std::string::npos, "truncated database file"},            // header cut
      {two.substr(0, two.size() - 1), std::string::npos, "truncated database file"},  // entry cut
      {two + two.substr(0, 13), std::string::npos, "truncated database file"},  // second block without entries
      {two + '\x00', std::string::npos, "truncated database file"},
  };
  for (const Row& row : rows) {
    std::vector<AccurateRipBlock> blocks(1);
    std::string error;
    const bool ok = ParseAccurateRipFile(row.bytes, blocks, error);
    EXPECT_EQ(ok, row.blocks != std::string::npos) << row.bytes.size() << " bytes";
    EXPECT_EQ(ok ? size_t(blocks.size()) : std::string::npos, row.blocks);
    if (!ok) {
      EXPECT_EQ(error, row.error);
    }
  }

  std::vector<AccurateRipBlock> blocks;
  std::string error;
  ASSERT_TRUE(ParseAccurateRipFile(two, blocks, error));
  AccurateRipBlock want{0x04030201, 0x0a0b0c0d, 0xfffefdfc, {{1, 0x80000000, ~0u}, {2, 0x80000001, ~1u}}};
  EXPECT_EQ(blocks.at(0), want);
}

TEST(AccurateRipFile, VerdictTakesTheBestConfidenceOfTheMatchingBlocks) {
  AccurateRipLookup found;
  found.status = AccurateRipLookup::kFound;
  found.blocks = {{1, 2, 3, {{4, 100, 0}, {9, 200, 0}}}, {1, 2, 3, {{12, 101, 0}, {250, 777, 0}}}};
  AccurateRipLookup missing;
  missing.status = AccurateRipLookup::kNotInDatabase;
  AccurateRipLookup failed;
  failed.reason = "cannot find the server x";
  // Confidence 0 is the database's placeholder (data and very short tracks,
  // checksum often 0, as a silent track's): no evidence either way.
  AccurateRipLookup placeholders;
  placeholders.status = AccurateRipLookup::kFound;
  placeholders.blocks = {{1, 2, 3, {{0, 0, 0}, {0, 300, 0}}}, {1, 2, 3, {{0, 0, 0}, {5, 300, 0}}}};
  struct Row {
    const AccurateRipLookup& lookup;
    size_t position;
    uint32_t v1, v2;
    const char* text;
  } rows[] = {
      {found, 0, 100, 5, "accurate (confidence 4)"},    // v1, first block
      {found, 0, 5, 101, "accurate (confidence 12)"},   // v2, second block
      {found, 0, 100, 101, "accurate (confidence 12)"}, // both: the better one
      {found, 1, 200, 1, "accurate (confidence 9)"},    // the confident block does not match
      {found, 1, 1, 2, "not accurate"},
      {found, 2, 100, 200, "not accurate"},  // no such track in the blocks
      {missing, 0, 100, 101, "not in database"},
      // Only placeholders for the track, matching or not: nothing to compare with.
      {placeholders, 0, 0, 0, "not in database (the database holds only a placeholder for this track)"},
      {placeholders, 0, 7, 8, "not in database (the database holds only a placeholder for this track)"},
      {placeholders, 1, 300, 7, "accurate (confidence 5)"},  // the placeholder does not lower it
      {failed, 0, 100, 101, "not checked: cannot find the server x"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(CheckAccurateRipTrack(row.lookup, row.position, row.v1, row.v2).Text(), row.text)
        << row.position << " " << row.v1 << " " << row.v2;
}

// --------------------------------------------------------------------- lookup

struct RippedDisc {
  AccurateRipDiscId id;
  std::vector<TrackChecksums> sums;  // per audio track
};

// Identifiers and checksums of an image, as a rip computes them.
RippedDisc Rip(const std::string& name, const std::string& options) {
  RippedDisc disc;
  ImageDrive drive(MakeDisc(name, options));
  EXPECT_TRUE(drive.Ok());
  EXPECT_TRUE(ComputeAccurateRipDiscId(drive.Toc(), disc.id));
  for (size_t i = 0; i < disc.id.audioRows.size(); ++i) {
    const size_t row = size_t(disc.id.audioRows[i]);
    std::vector<uint8_t> pcm = drive.ReadTrack(row);
    ChecksumAccumulator accumulator(drive.Tracks()[row].length, i == 0, i + 1 == disc.id.audioRows.size());
    accumulator.Add(pcm.data(), pcm.size());
    disc.sums.push_back(accumulator.Result());
  }
  return disc;
}

std::vector<std::string> Verdicts(const AccurateRipLookup& lookup, const RippedDisc& disc) {
  std::vector<std::string> texts;
  for (size_t i = 0; i < disc.sums.size(); ++i)
    texts.push_back(
        CheckAccurateRipTrack(lookup, i, disc.sums[i].accurateRipV1, disc.sums[i].accurateRipV2).Text());
  return texts;
}

class AccurateRipLookupTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    db = std::string(BINARY_DIR) + "/accuraterip_db";
    mkdir(db.c_str(), 0755);
    known = Rip("known", "--noise 11 --lengths 30,20,40");
    unknown = Rip("unknown", "--noise 12 --lengths 30,20");
    cut = Rip("cut", "--noise 13 --lengths 25");
    other = Rip("other", "--noise 14 --lengths 30,30");
    const auto& s = known.sums;
    // Track 1 matches block one through v1, track 2 block two through v2,
    // track 3 neither; the other block's entries are wrong and more confident.
    WriteDatabaseFile(db, known.id,
                      {{{3, s[0].accurateRipV1}, {40, s[1].accurateRipV1 ^ 1}, {60, s[2].crc32}},
                       {{90, s[0].accurateRipV2 + 1}, {7, s[1].accurateRipV2}, {80, s[2].accurateRipV1 + 1}}});
    WriteDatabaseFile(db, cut.id, {{{5, cut.sums[0].accurateRipV1}}}, 3);
    // The file of the disc "other" carries the blocks of another disc.
    std::string path = AccurateRipRequestPath(other.id);
    std::string file = db + path.substr(path.rfind('/'));
    std::string bytes = Block(2, known.id.id1, known.id.id2, known.id.cddbId, 0);
    std::ofstream(file, std::ios::binary) << bytes;
  }

  static inline std::string db;
  static inline RippedDisc known, unknown, cut, other;
};

TEST_F(AccurateRipLookupTest, OneOfEachResult) {
  AccurateRipTestServer server(db, "normal");
  const AccurateRipLookup found = LookUpAccurateRip(server.Server(), known.id);
  EXPECT_EQ(found.status, AccurateRipLookup::kFound) << found.reason;
  EXPECT_EQ(Verdicts(found, known),
            (std::vector<std::string>{"accurate (confidence 3)", "accurate (confidence 7)", "not accurate"}));

  EXPECT_EQ(Verdicts(LookUpAccurateRip(server.Server(), unknown.id), unknown),
            (std::vector<std::string>{"not in database", "not in database"}));

  const AccurateRipLookup truncated = LookUpAccurateRip(server.Server(), cut.id);
  EXPECT_EQ(Verdicts(truncated, cut), std::vector<std::string>{"not checked: truncated database file"});
  EXPECT_TRUE(truncated.blocks.empty());

  const std::string port = std::to_string(ClosedPort());
  EXPECT_EQ(Verdicts(LookUpAccurateRip({"127.0.0.1", std::stoi(port)}, known.id), known),
            std::vector<std::string>(3, "not checked: the server 127.0.0.1:" + port + " refused the connection"));

  // One request per lookup, in HTTP 1.0, to the path of the disc.
  const std::string requests = server.Requests();
  const std::string first = "GET " + AccurateRipRequestPath(known.id) + " HTTP/1.0\r\nHost: 127.0.0.1:" +
                            std::to_string(server.Server().port) + "\r\n";
  EXPECT_EQ(requests.rfind(first, 0), 0u) << requests;
  EXPECT_NE(requests.find("\r\nUser-Agent: Sonavel/" + std::string(kVersion) + "\r\n"), std::string::npos)
      << requests;
  size_t count = 0;
  for (size_t at = requests.find("GET "); at != std::string::npos; at = requests.find("GET ", at + 1)) ++count;
  EXPECT_EQ(count, 3u);
}

TEST_F(AccurateRipLookupTest, FailuresGiveTheirReason) {
  struct Row {
    const char* mode;
    const RippedDisc& disc;
    AccurateRipLookupLimits limits;
    AccurateRipLookup::Status status;
    const char* reason;
  } rows[] = {
      {"nolength", known, {}, AccurateRipLookup::kFound, ""},
      {"error", known, {}, AccurateRipLookup::kFailed, "the server answered 503 Service Unavailable"},
      {"close", known, {}, AccurateRipLookup::kFailed, "the reply was cut short"},
      {"silent", known, {300, 20000}, AccurateRipLookup::kFailed, "no reply from the server for 300 ms"},
      {"trickle", known, {2000, 600}, AccurateRipLookup::kFailed, "no complete reply within 600 ms"},
      {"normal", known, {2000, 20000, 100}, AccurateRipLookup::kFailed, "the reply is larger than 100 bytes"},
      {"normal", other, {}, AccurateRipLookup::kFailed, "the database file is for another disc"},
      // A reply is HTTP/1.x with one status line of three digits and one length, or nothing.
      {"status2000", known, {}, AccurateRipLookup::kFailed, "the server's reply is not HTTP"},
      {"xttp", known, {}, AccurateRipLookup::kFailed, "the server's reply is not HTTP"},
      {"inbody", known, {}, AccurateRipLookup::kFailed, "the server's reply is not HTTP"},
      {"twolengths", known, {}, AccurateRipLookup::kFailed, "the reply has two different Content-Length values"},
  };
  for (const Row& row : rows) {
    AccurateRipTestServer server(db, row.mode);
    const AccurateRipLookup lookup = LookUpAccurateRip(server.Server(), row.disc.id, row.limits);
    EXPECT_EQ(lookup.status, row.status) << row.mode;
    EXPECT_EQ(lookup.reason, row.reason) << row.mode;
  }
  // The host becomes part of a URL: nothing in it may add a user, a path or a query.
  for (AccurateRipServer unusable : {AccurateRipServer{"", 80}, AccurateRipServer{"a\r\nX: y", 80},
                                     AccurateRipServer{"127.0.0.1", 0}, AccurateRipServer{"u@127.0.0.1", 80},
                                     AccurateRipServer{"127.0.0.1/x?", 80}})
    EXPECT_EQ(LookUpAccurateRip(unusable, known.id).reason, "no usable AccurateRip server is set");
}

}  // namespace
