// SPDX-License-Identifier: GPL-3.0-or-later
// The MusicBrainz disc ID against the worked examples of its documentation
// and against layouts hashed by hand (SHA-1 of the hex TOC, MusicBrainz's
// base64 alphabet), the toc text, and the layouts it refuses.
#include <gtest/gtest.h>

#include "musicbrainz/DiscId.h"

using namespace sonavel;

TEST(MusicBrainzDiscId, MatchesWorkedExamplesAndHandHashes) {
  struct Row {
    const char* what;
    DiscLayout layout;
    const char* id;
    const char* toc;
  };
  const Row rows[] = {
      {"documented six-track disc", {1, {0, 15213, 32164, 46442, 63264, 80339}, 95312, {}},
       "49HHV7Eb8UKF3aQiNmu1GR8vKTY-", "1+6+95462+150+15363+32314+46592+63414+80489"},
      {"documented fifteen-track disc",
       {1,
        {0, 18641, 34667, 56350, 77006, 106094, 125729, 149785, 168885, 185910, 205829, 230142, 246659, 265614,
         289479},
        325732,
        {}},
       "MUtMmKN402WPj3_VFsgUelxpc8U-",
       "1+15+325882+150+18791+34817+56500+77156+106244+125879+149935+169035+186060+205979+230292+246809+265764+"
       "289629"},
      {"first track 3", {3, {0, 20000, 40000}, 60000, {}}, "2NlSICTpt.SvFuMFyQvLd0AYG88-",
       "3+5+60150+150+20150+40150"},
      // The audio session ends 11,400 frames before the data track at 40,000;
      // the disc's lead-out is not used.
      {"enhanced CD", {1, {0, 10000, 20000}, 99999, 40000}, "s1gZA4b1gQb9TeMNgCcGXOGbQE8-",
       "1+3+28750+150+10150+20150"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    StatusOr<MusicBrainzDiscId> disc = ComputeMusicBrainzDiscId(row.layout);
    ASSERT_TRUE(disc.ok()) << disc.status().message();
    EXPECT_EQ(disc->id, row.id);
    EXPECT_EQ(disc->toc, row.toc);
  }
}

TEST(MusicBrainzDiscId, RefusesImpossibleLayouts) {
  struct Row {
    DiscLayout layout;
    const char* reason;
  };
  const Row rows[] = {
      {{1, {}, 1000, {}}, "no audio tracks"},
      {{0, {0, 100}, 1000, {}}, "outside 1 to 99"},
      {{98, {0, 100, 200}, 1000, {}}, "outside 1 to 99"},
      {{1, {0, 500, 500}, 1000, {}}, "track 3 does not start after"},
      {{1, {-5, 500}, 1000, {}}, "track 1 does not start after"},
      {{1, {0, 500}, 500, {}}, "ends before track 2 starts"},
      {{1, {0, 500}, 90000, 11000}, "ends before track 2 starts"},  // data track inside the gap
  };
  for (const Row& row : rows) {
    StatusOr<MusicBrainzDiscId> disc = ComputeMusicBrainzDiscId(row.layout);
    ASSERT_FALSE(disc.ok()) << row.reason;
    EXPECT_EQ(disc.status().code(), StatusCode::kInvalidArgument);
    EXPECT_NE(disc.status().message().find(row.reason), std::string::npos) << disc.status().message();
  }
}
