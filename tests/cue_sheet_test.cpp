// SPDX-License-Identifier: GPL-3.0-or-later
// The cue sheet's text for layouts no generated image rips to yet: a hidden
// track's file, a data track between audio tracks, one image file, and texts
// that would break a line or a quote.
#include <gtest/gtest.h>

#include "model/CueSheet.h"
#include "platform/CdDrive.h"

using namespace sonavel;

namespace {

TEST(CueSheet, LayoutsAndTexts) {
  CueSheetInput disc;
  disc.performer = "A \"quoted\"\nname";
  disc.title = "Album";
  disc.catalog = "0123456789012";
  disc.genre = "Rock";
  disc.date = "1999";
  disc.tracks = {{1, "One", "", "GBAAA9900001", 0, 150, 0u, "01.flac", 300},
                 // Track 2 is a data track, which no sheet lists.
                 {3, "Three", "", "", kControlPreEmphasis, 1000, 900u, "03.flac", 200}};
  struct {
    const char* name;
    std::string hiddenFile, imageFile;
    const char* expected;
  } cases[] = {
      {"a hidden track holds the first INDEX 00; a data track's gap is no file's", "00.flac", "",
       "REM GENRE \"Rock\"\r\nREM DATE 1999\r\nCATALOG 0123456789012\r\n"
       "PERFORMER \"A 'quoted' name\"\r\nTITLE \"Album\"\r\n"
       "FILE \"00.flac\" WAVE\r\n"
       "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    ISRC GBAAA9900001\r\n    INDEX 00 00:00:00\r\n"
       "FILE \"01.flac\" WAVE\r\n    INDEX 01 00:00:00\r\n"
       "FILE \"03.flac\" WAVE\r\n  TRACK 03 AUDIO\r\n    TITLE \"Three\"\r\n    FLAGS PRE\r\n"
       "    PREGAP 00:01:25\r\n    INDEX 01 00:00:00\r\n"},
      {"one image file: every index at its disc frame", "", "disc.flac",
       "REM GENRE \"Rock\"\r\nREM DATE 1999\r\nCATALOG 0123456789012\r\n"
       "PERFORMER \"A 'quoted' name\"\r\nTITLE \"Album\"\r\n"
       "FILE \"disc.flac\" WAVE\r\n"
       "  TRACK 01 AUDIO\r\n    TITLE \"One\"\r\n    ISRC GBAAA9900001\r\n    INDEX 00 00:00:00\r\n"
       "    INDEX 01 00:02:00\r\n"
       "  TRACK 03 AUDIO\r\n    TITLE \"Three\"\r\n    FLAGS PRE\r\n    INDEX 00 00:12:00\r\n"
       "    INDEX 01 00:13:25\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CueSheetInput input = disc;
    input.hiddenFile = c.hiddenFile;
    input.imageFile = c.imageFile;
    EXPECT_EQ(MakeCueSheet(input), c.expected);
  }
}

}  // namespace
