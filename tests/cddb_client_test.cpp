// SPDX-License-Identifier: GPL-3.0-or-later
// The CDDB client against the test server on 127.0.0.1: the exact requests,
// the replies of each status, text decoding, and misbehaving servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cddb/CDDB.h"
#include "cddb/LastError.h"
#include "cddb_test_server.h"

using namespace sonavel;

namespace {

CCDDBTrackPosition Msf(int m, int s, int f) {
  CCDDBTrackPosition p;
  p.m_nMinute = m;
  p.m_nSecond = s;
  p.m_nFrame = f;
  return p;
}

std::string HostName() {
  char name[260] = {};
  gethostname(name, sizeof name - 1);
  return CCDDB::SanitizeHelloName(name);
}

// The login name comes from USER; each test sets it to one with a dot and a space.
class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* user = std::getenv("USER");
    m_user = user ? user : "";
    m_hadUser = user != nullptr;
    setenv("USER", "J. Doe", 1);
  }
  void TearDown() override {
    if (m_hadUser) {
      setenv("USER", m_user.c_str(), 1);
    } else {
      unsetenv("USER");
    }
  }
  std::string Hello() const { return "hello=J__Doe+" + HostName() + "+Sonavel+1.1.0&proto=5"; }

  CCDDB m_cddb;
  std::string m_user;
  bool m_hadUser = false;
};

TEST_F(Client, RequestLines) {
  CddbTestServer server({"--mode", "dotted"});  // the hostile read gets a terminated 500
  std::vector<CCDDBQueryResult> results;
  // 0:02:00, 3:10:37 and the lead-out at 7:05:12; an identifier with leading zeros.
  EXPECT_TRUE(m_cddb.Query(server.Server(), 0x0000abcd, {Msf(0, 2, 0), Msf(3, 10, 37), Msf(7, 5, 12)}, results));
  CCDDBDiscRecord record;
  EXPECT_TRUE(m_cddb.Read(server.Server(), 0x0b012a02, "rock", record));
  // A category from a reply never adds parameters or header lines.
  EXPECT_TRUE(m_cddb.Read(server.Server(), 0x0b012a02, "rock+x&proto=1\r\nHost: y", record));
  EXPECT_EQ(server.Requests(),
            "GET /~cddb/cddb.cgi?cmd=cddb+query+0000abcd+2+150+14287+425&" + Hello() + " HTTP/1.0\r\n\r\n"
            "GET /~cddb/cddb.cgi?cmd=cddb+read+rock+0b012a02&" + Hello() + " HTTP/1.0\r\n\r\n"
            "GET /~cddb/cddb.cgi?cmd=cddb+read+rock%2Bx%26proto%3D1%0D%0AHost%3A%20y+0b012a02&" + Hello() +
            " HTTP/1.0\r\n\r\n");
}

TEST_F(Client, QueryReplies) {
  struct {
    const char* mode;
    uint32_t id;
    CCDDBTrackPositions positions;
    std::vector<CCDDBQueryResult> expected;
  } cases[] = {
      {"normal", 0x02000301, {Msf(0, 2, 0), Msf(0, 5, 0)}, {{"folk", 0x02000301, "Tone Makers", "One Tone"}}},
      {"normal", 0x12345678, {Msf(0, 2, 0), Msf(0, 5, 0)}, {}},
      // Two entries share the identifier; the ISO-8859-1 one arrives as UTF-8.
      {"normal",
       0x0f000903,
       {Msf(0, 2, 0), Msf(0, 5, 0), Msf(0, 8, 13), Msf(0, 11, 39)},
       {{"misc", 0x0f000903, "Bj\xc3\xb6rk T\xc3\xb6nes", "Trois Chansons"},
        {"soundtrack", 0x0f000903, "Second Guess", "Three Tones"}}},
      {"inexact", 0x02000301, {Msf(0, 2, 0), Msf(0, 5, 0)}, {{"folk", 0x02000301, "Tone Makers", "One Tone"}}},
      {"trickle", 0x02000301, {Msf(0, 2, 0), Msf(0, 5, 0)}, {{"folk", 0x02000301, "Tone Makers", "One Tone"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.id));
    CddbTestServer server({"--mode", c.mode});
    std::vector<CCDDBQueryResult> results = {{"stale", 1, "", ""}};
    lasterror::Set(777);
    EXPECT_TRUE(m_cddb.Query(server.Server(), c.id, c.positions, results));
    EXPECT_EQ(results, c.expected);
    EXPECT_EQ(lasterror::Get(), 777);
  }
}

TEST_F(Client, ReadReplies) {
  CddbTestServer server;
  CCDDBDiscRecord record;
  ASSERT_TRUE(m_cddb.Read(server.Server(), 0x0b012a02, "rock", record));
  EXPECT_EQ(record.artist, "Some Artist");
  EXPECT_EQ(record.title, "Some Album");
  EXPECT_EQ(record.year, 1999);
  EXPECT_EQ(record.genre, "Rock");
  EXPECT_EQ(record.trackTitles, (std::vector<std::string>{"First Song", "Second Song"}));
  EXPECT_EQ(record.trackOffsets, (std::vector<int32_t>{150, 13500}));
  EXPECT_EQ(record.discId, 0x0b012a02u);

  ASSERT_TRUE(m_cddb.Read(server.Server(), 0x0f000903, "misc", record));
  EXPECT_EQ(record.artist, "Bj\xc3\xb6rk T\xc3\xb6nes");
  EXPECT_EQ(record.trackTitles, (std::vector<std::string>{"Caf\xc3\xa9", "No\xc3\xabl", "Gar\xc3\xa7on"}));

  // The entry names another identifier first; the record keeps the one asked for.
  ASSERT_TRUE(m_cddb.Read(server.Server(), 0xdeadbeef, "rock", record));
  EXPECT_EQ(record.artist, "Other Artist");
  EXPECT_EQ(record.discId, 0xdeadbeefu);

  // 401 alone: the server closes without the terminator, so the exchange fails.
  CCDDBDiscRecord before = record;
  EXPECT_FALSE(m_cddb.Read(server.Server(), 0x12345678, "rock", record));
  EXPECT_EQ(lasterror::Get(), lasterror::kProtoNotSupported);
  EXPECT_EQ(record, before);

  // 401 with the terminator: success, the record as it was but for the identifier.
  CddbTestServer dotted({"--mode", "dotted"});
  lasterror::Set(777);
  ASSERT_TRUE(m_cddb.Read(dotted.Server(), 0x12345678, "rock", record));
  EXPECT_EQ(lasterror::Get(), 777);
  before.discId = 0x12345678;
  EXPECT_EQ(record, before);

  CddbTestServer slow({"--mode", "trickle"});
  ASSERT_TRUE(m_cddb.Read(slow.Server(), 0x02000301, "folk", record));
  EXPECT_EQ(record.trackTitles, std::vector<std::string>{"A at 330 Hz"});
}

TEST_F(Client, MisbehavingServersFailWithTheProtocolCode) {
  struct {
    const char* mode;
    bool query;  // else read
  } cases[] = {
      {"close", true}, {"close", false}, {"html", true}, {"html", false}, {"huge", false}, {"huge", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.query ? " query" : " read"));
    CddbTestServer server({"--mode", c.mode});
    lasterror::Set(0);
    if (c.query) {
      std::vector<CCDDBQueryResult> results;
      EXPECT_FALSE(m_cddb.Query(server.Server(), 0x0b012a02, {Msf(0, 2, 0), Msf(3, 0, 0), Msf(5, 0, 0)}, results));
    } else {
      CCDDBDiscRecord record;
      EXPECT_FALSE(m_cddb.Read(server.Server(), 0x0b012a02, "rock", record));
    }
    EXPECT_EQ(lasterror::Get(), lasterror::kProtoNotSupported);
  }
}

TEST_F(Client, HelloNames) {
  EXPECT_EQ(m_cddb.GetClientUserName(), "J__Doe");
  setenv("USER", std::string(260, 'a').c_str(), 1);
  EXPECT_EQ(m_cddb.GetClientUserName(), "Unknown");  // does not fit the 260-byte buffer
  EXPECT_EQ(m_cddb.GetClientHostName(), HostName());
  EXPECT_EQ(m_cddb.GetClientHostName().find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_"),
            std::string::npos);
}

}  // namespace
