// SPDX-License-Identifier: GPL-3.0-or-later
// The MusicBrainz disc ID lookup against a MusicBrainz-shaped server on
// 127.0.0.1 (tests/musicbrainz_server.py): the releases read from its
// replies, its errors, the User-Agent, the retry after "busy" and the pace of
// requests.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "musicbrainz/MusicBrainz.h"
#include "musicbrainz_test_server.h"
#include "platform/Version.h"

using namespace sonavel;
using namespace std::chrono_literals;

namespace {

// A clock that stands still until someone sleeps on it.
struct FakeClock {
  SteadyTime now{std::chrono::hours(1)};
  std::chrono::steady_clock::duration slept{};
  WaitClock Clock() {
    return {[this] { return now; },
            [this](std::chrono::steady_clock::duration d) {
              now += d;
              slept += d;
            }};
  }
};

MusicBrainzDiscId Disc(const std::string& id, const std::string& toc = "1+3+40150+150+20150+30150") {
  return {id, toc};
}

class MusicBrainzLookup : public ::testing::Test {
 protected:
  StatusOr<MusicBrainzMatch> Lookup(const MusicBrainzDiscId& disc, int trackCount = 3,
                                    const std::function<bool()>& cancelled = {}) {
    MusicBrainzOptions options;
    options.server = server.Url() + "/";
    options.contactEmail = "me@example.org";
    MusicBrainzClient client(options, CurlFetch, pacer);
    return client.Lookup(disc, trackCount, cancelled);
  }

  MusicBrainzTestServer server;
  FakeClock clock;
  RequestPacer pacer{clock.Clock(), 1s};
};

}  // namespace

TEST_F(MusicBrainzLookup, ReadsACompilationWithJoinedCredits) {
  StatusOr<MusicBrainzMatch> match = Lookup(Disc("compilation"));
  ASSERT_TRUE(match.ok()) << match.status().message();
  EXPECT_FALSE(match->byTrackLengths);
  ASSERT_EQ(match->releases.size(), 1u);
  const MusicBrainzRelease& r = match->releases[0];
  EXPECT_EQ(r.id, "comp-1");
  EXPECT_EQ(r.title, "Now That\u2019s Music");
  EXPECT_EQ(r.artist.text, "Various Artists");
  EXPECT_EQ(r.artist.artistIds, std::vector<std::string>{"89ad4ac3-39f7-470e-963a-56509c546377"});
  EXPECT_EQ(r.date, "1999-04-12");
  EXPECT_EQ(r.country, "GB");
  EXPECT_EQ(r.label, "Label One");
  EXPECT_EQ(r.catalogNumber, "CAT 1");
  EXPECT_EQ(r.barcode, "5012345678900");
  EXPECT_EQ(r.releaseGroupId, "rg-comp-1");
  EXPECT_EQ(r.medium, 0u);
  EXPECT_EQ(r.discNumber, 1);
  EXPECT_EQ(r.discTotal, 1);
  const MusicBrainzMedium& m = r.media[0];
  EXPECT_EQ(m.format, "CD");
  EXPECT_EQ(m.trackCount, 3);
  ASSERT_EQ(m.tracks.size(), 3u);
  EXPECT_EQ(m.tracks[0].artist.text, "Alpha feat. Beta");
  EXPECT_EQ(m.tracks[0].artist.artistIds, (std::vector<std::string>{"a1", "b2"}));
  EXPECT_EQ(m.tracks[1].artist.text, "Gamma & Delta feat. Eps");
  EXPECT_EQ(m.tracks[1].isrcs, (std::vector<std::string>{"GBAAA9900002", "GBAAA9900003"}));
  EXPECT_EQ(m.tracks[2].position, 3);
  EXPECT_EQ(m.tracks[2].title, "Closing");
  EXPECT_EQ(m.tracks[2].recordingId, "r3");
  EXPECT_EQ(m.tracks[2].trackId, "t3-r3");
  EXPECT_TRUE(m.tracks[2].isrcs.empty());

  // One request, to the documented path, naming the program and its contact.
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0].find("\"path\": \"/ws/2/discid/compilation?inc=artist-credits+recordings+labels+"
                             "release-groups+isrcs&fmt=json&toc=1+3+40150+150+20150+30150\""),
            std::string::npos)
      << requests[0];
  EXPECT_NE(requests[0].find(std::string("\"user_agent\": \"Sonavel/") + kVersion + " ( me@example.org )\""),
            std::string::npos)
      << requests[0];
}

TEST_F(MusicBrainzLookup, TheDiscIsTheMediumThatHoldsItsId) {
  StatusOr<MusicBrainzMatch> match = Lookup(Disc("second-disc"));
  ASSERT_TRUE(match.ok()) << match.status().message();
  ASSERT_EQ(match->releases.size(), 1u);
  const MusicBrainzRelease& r = match->releases[0];
  EXPECT_EQ(r.medium, 1u);
  EXPECT_EQ(r.discNumber, 2);
  EXPECT_EQ(r.discTotal, 2);
  EXPECT_EQ(r.media[r.medium].tracks[0].title, "Disc two one");
}

// A medium's pregap track is the hidden track's; a medium that holds the
// disc ID but lists another number of tracks is marked.
TEST_F(MusicBrainzLookup, APregapTrackAndAMediumOfAnotherLength) {
  StatusOr<MusicBrainzMatch> match = Lookup(Disc("hidden-pregap"));
  ASSERT_TRUE(match.ok()) << match.status().message();
  const MusicBrainzMedium& m = match->releases[0].media[0];
  EXPECT_EQ(m.pregap.title, "Before the Start [hidden track]");
  EXPECT_EQ(m.pregap.recordingId, "pregap-r0");
  EXPECT_EQ(m.pregap.position, 0);
  EXPECT_EQ(m.tracks.size(), 3u);
  EXPECT_FALSE(match->releases[0].trackCountDiffers);

  match = Lookup(Disc("too-many"));
  ASSERT_TRUE(match.ok()) << match.status().message();
  ASSERT_EQ(match->releases.size(), 2u);
  EXPECT_TRUE(match->releases[0].trackCountDiffers);
  EXPECT_FALSE(match->releases[1].trackCountDiffers);
  EXPECT_TRUE(match->releases[0].media[0].pregap.title.empty());
}

TEST_F(MusicBrainzLookup, KeepsEveryMatchingReleaseInOrder) {
  StatusOr<MusicBrainzMatch> match = Lookup(Disc("two-releases"));
  ASSERT_TRUE(match.ok()) << match.status().message();
  ASSERT_EQ(match->releases.size(), 2u);
  EXPECT_EQ(match->releases[0].title, "Original");
  EXPECT_EQ(match->releases[1].title, "Original (Remaster)");
  EXPECT_EQ(match->releases[1].date, "2011");
  EXPECT_EQ(match->releases[1].label, "");
  EXPECT_EQ(match->releases[1].barcode, "");
}

TEST_F(MusicBrainzLookup, AMatchByTrackLengthsSaysSo) {
  StatusOr<MusicBrainzMatch> match = Lookup(Disc("unknown-id"));
  ASSERT_TRUE(match.ok()) << match.status().message();
  EXPECT_TRUE(match->byTrackLengths);
  ASSERT_EQ(match->releases.size(), 1u);
  EXPECT_EQ(match->releases[0].title, "Near Match");
  EXPECT_EQ(match->releases[0].discNumber, 1);
}

TEST_F(MusicBrainzLookup, FailuresNameTheirReason) {
  struct Row {
    const char* id;
    StatusCode code;
    const char* message;
  };
  const Row rows[] = {
      {"unknown-id", StatusCode::kNotFound, "MusicBrainz has no release with this disc ID"},
      {"no-medium", StatusCode::kNotFound, "MusicBrainz has no release with this disc ID"},
      {"truncated", StatusCode::kProtocolError, "MusicBrainz reply is cut short"},
      {"oversized", StatusCode::kProtocolError, "larger than"},
      {"html", StatusCode::kProtocolError, "MusicBrainz reply is a web page, not data"},
      {"busy-long", StatusCode::kUnavailable, "MusicBrainz is busy; it asks to try again in 120 s"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // "unknown-id" with a toc of tracks 2 to 3 matches nothing by lengths either.
    StatusOr<MusicBrainzMatch> match = Lookup(Disc(row.id, "2+3+40150+150+20150"));
    ASSERT_FALSE(match.ok());
    EXPECT_EQ(match.status().code(), row.code);
    EXPECT_NE(match.status().message().find(row.message), std::string::npos) << match.status().message();
  }
  // A Retry-After beyond the deadline is not waited for.
  EXPECT_LT(clock.slept, 10s);
}

TEST_F(MusicBrainzLookup, WaitsForRetryAfterAndAsksOnceMore) {
  StatusOr<MusicBrainzMatch> match = Lookup(Disc("busy"));
  ASSERT_TRUE(match.ok()) << match.status().message();
  EXPECT_EQ(match->releases[0].id, "comp-1");
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_GE(clock.slept, 1s);
  EXPECT_LT(clock.slept, 3s);
}

TEST_F(MusicBrainzLookup, ACancelEndsTheWaits) {
  // Before the first request: nothing is asked.
  EXPECT_TRUE(Lookup(Disc("compilation"), 3, [] { return true; }).status().IsCancelled());
  EXPECT_TRUE(server.Requests().empty());
  // While waiting for Retry-After: the second request is never made.
  StatusOr<MusicBrainzMatch> match = Lookup(Disc("busy"), 3, [&] { return !server.Requests().empty(); });
  EXPECT_TRUE(match.status().IsCancelled()) << match.status().message();
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(MusicBrainzPace, RequestsGoOutAtMostOncePerSecond) {
  MusicBrainzTestServer server;
  RequestPacer pacer(SystemWaitClock(), 1s);
  MusicBrainzOptions options;
  options.server = server.Url();
  MusicBrainzClient client(options, CurlFetch, pacer);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(client.Lookup(Disc("compilation"), 3).ok());
  std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  auto time = [](const std::string& line) { return std::stod(line.substr(line.find("\"time\": ") + 8)); };
  EXPECT_GE(time(requests[1]) - time(requests[0]), 0.95);
  // Without an email the program names itself alone.
  EXPECT_NE(requests[0].find(std::string("\"user_agent\": \"Sonavel/") + kVersion + "\""), std::string::npos);
}

TEST(MusicBrainzPace, TurnsAreASecondApartAndNeverPastTheDeadline) {
  FakeClock clock;
  RequestPacer pacer(clock.Clock(), 1s);
  const SteadyTime start = clock.now;
  std::vector<SteadyTime> turns;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pacer.Acquire(start + 10s, {}).ok());
    turns.push_back(clock.now);
  }
  EXPECT_EQ(turns, (std::vector<SteadyTime>{start, start + 1s, start + 2s}));
  // The next turn (start + 3 s) is after this deadline: refused at once.
  Status late = pacer.Acquire(start + 2500ms, {});
  EXPECT_EQ(late.code(), StatusCode::kTimedOut);
  EXPECT_EQ(clock.now, start + 2s);
  // A cancel ends the wait.
  EXPECT_TRUE(pacer.Acquire(start + 10s, [] { return true; }).IsCancelled());
  // A request after a quiet spell goes at once.
  clock.now += 60s;
  const SteadyTime quiet = clock.now;
  ASSERT_TRUE(pacer.Acquire(quiet + 1s, {}).ok());
  EXPECT_EQ(clock.now, quiet);
}

TEST(MusicBrainzReply, MalformedShapesNameThePlace) {
  const MusicBrainzDiscId disc{"d", "1+1+1000+150"};
  struct Row {
    const char* body;
    const char* message;
  };
  const Row rows[] = {
      {"", "reply is empty"},
      {"[1, 2]", "the reply is not an object"},
      {"{\"id\": \"d\"}", "releases is missing"},
      {"{\"id\": \"d\", \"releases\": {}}", "releases is not a list"},
      {"{\"id\": \"d\", \"releases\": [{\"title\": \"x\"}]}", "releases[0].id is missing"},
      {"{\"id\": \"d\", \"releases\": [{\"id\": \"r\", \"title\": 5}]}", "releases[0].title is not a text"},
      {"{\"id\": \"d\", \"releases\": [{\"id\": \"r\", \"media\": [{\"tracks\": 3}]}]}",
       "releases[0].media[0].tracks is not a list"},
      {"{\"id\": \"d\", \"releases\": [{\"id\": \"r\", \"artist-credit\": [{\"name\": \"A\", \"artist\": []}]}]}",
       "releases[0].artist-credit[0].artist is not an object"},
      {"{\"id\": \"d\", \"releases\": [{\"id\": \"r\", \"media\": [{\"position\": -1}]}]}",
       "releases[0].media[0].position is not a count"},
      {"{\"id\": \"d\", \"releases\": [] x", "not valid JSON"},
      {"{\"id\": \"d\", \"releases\": [{\"id\": \"r\", \"media\": [{\"position\": 9E5462}]}]}",
       "not valid JSON (a number out of range)"},
  };
  for (const Row& row : rows) {
    StatusOr<MusicBrainzMatch> match = ParseMusicBrainzReply(row.body, disc, 1);
    ASSERT_FALSE(match.ok()) << row.body;
    EXPECT_EQ(match.status().code(), StatusCode::kProtocolError) << row.body;
    EXPECT_NE(match.status().message().find(row.message), std::string::npos) << match.status().message();
  }
}

TEST(MusicBrainzRequest, UrlAndUserAgent) {
  const MusicBrainzDiscId disc{"49HHV7Eb8UKF3aQiNmu1GR8vKTY-", "1+6+95462+150+15363+32314+46592+63414+80489"};
  const std::string query = "/ws/2/discid/49HHV7Eb8UKF3aQiNmu1GR8vKTY-?inc=artist-credits+recordings+labels+"
                            "release-groups+isrcs&fmt=json&toc=1+6+95462+150+15363+32314+46592+63414+80489";
  EXPECT_EQ(MusicBrainzLookupUrl(kMusicBrainzDefaultServer, disc), "https://musicbrainz.org" + query);
  EXPECT_EQ(MusicBrainzLookupUrl("http://127.0.0.1:5000//", disc), "http://127.0.0.1:5000" + query);
  EXPECT_EQ(MusicBrainzUserAgent(""), std::string("Sonavel/") + kVersion);
  EXPECT_EQ(MusicBrainzUserAgent("a@b.org"), std::string("Sonavel/") + kVersion + " ( a@b.org )");
}
