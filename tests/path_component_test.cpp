// SPDX-License-Identifier: GPL-3.0-or-later
// MakePathComponent, the album folder helpers and the plan of one rip: every
// text becomes exactly one name that FAT, NTFS and Linux accept, and the
// tracks of one rip never share a file.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "rip/files/PathComponent.h"
#include "rip/files/RipPlan.h"

using namespace sonavel;

namespace {

namespace fs = std::filesystem;

struct Row {
  const char* text;
  const char* suffix;
  const char* expected;
};

// Valid UTF-8 decodes and encodes back to the same bytes; a byte that
// DecodeText had to take as Latin-1 comes back as two.
bool ValidUtf8(const std::string& s) {
  std::string again;
  for (char32_t c : DecodeText(s)) {
    if (c < 0x80) {
      again += char(c);
    } else if (c < 0x800) {
      again += {char(0xC0 | c >> 6), char(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      again += {char(0xE0 | c >> 12), char(0x80 | (c >> 6 & 0x3F)), char(0x80 | (c & 0x3F))};
    } else {
      again += {char(0xF0 | c >> 18), char(0x80 | (c >> 12 & 0x3F)), char(0x80 | (c >> 6 & 0x3F)),
                char(0x80 | (c & 0x3F))};
    }
  }
  return again == s;
}

// Whatever the text, the result is one name that stays in its folder.
void ExpectOneName(const std::string& name) {
  EXPECT_EQ(name.find('/'), std::string::npos) << name;
  EXPECT_NE(name, "");
  EXPECT_NE(name, ".");
  EXPECT_NE(name, "..");
  EXPECT_NE(name.front(), '.') << name;  // nothing hidden
  EXPECT_LE(name.size(), kMaxNameBytes);
}

TEST(PathComponent, ReplacesWhatNoFileSystemTakes) {
  const Row bad[] = {
      {"a/b", "", "a_b"},
      {"a\\b", "", "a_b"},
      {"x:y?", "", "x_y_"},
      {"*\"<>|", "", "_____"},
      {"tab\there\n", "", "tab_here_"},
      {"del\x7f", "", "del_"},
      {"nel\xc2\x85", "", "nel_"},  // U+0085, a C1 control
      {"", "", "_"},
      {"", ".mp3", "_.mp3"},
      {".", "", "_"},
      {"..", "", "__"},
      {"..", ".mp3", "__.mp3"},
      {"...", "", "___"},
      {"../..", "", "_._.."},
      {".hidden", "", "_hidden"},
      {"...a", ".flac", "_..a.flac"},
      {".sonavel-99999-intro", ".mp3", "_sonavel-99999-intro.mp3"},  // never one of the hidden files
      {"caf\xe9", "", "caf\xc3\xa9"},          // Latin-1 byte: é in UTF-8
      {"\xc0\xaf", "", "\xc3\x80\xc2\xaf"},    // overlong '/', not a separator
      {"\xed\xa0\x80", "", "\xc3\xad\xc2\xa0_"},  // a surrogate is not UTF-8; U+0080 is a control
  };
  for (const Row& r : bad) {
    std::string name = MakePathComponent(r.text, r.suffix);
    EXPECT_EQ(name, r.expected) << "text: " << r.text;
    ExpectOneName(name);
    EXPECT_TRUE(ValidUtf8(name)) << name;
  }
}

TEST(PathComponent, KeepsGoodNames) {
  const Row good[] = {
      {"Track No. 01", ".mp3", "Track No. 01.mp3"},
      {"Bj\xc3\xb6rk", "", "Bj\xc3\xb6rk"},
      {"\xc3\x87""a va \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac", "", "\xc3\x87""a va \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac"},
      {"\xf0\x9d\x84\x9e", ".mp3", "\xf0\x9d\x84\x9e.mp3"},
      {"a.b", "", "a.b"},
      {"a..", "", "a.."},
      {"-rf", "", "-rf"},
      {" spaced ", "", " spaced "},
  };
  for (const Row& r : good) EXPECT_EQ(MakePathComponent(r.text, r.suffix), r.expected);
}

TEST(PathComponent, CutsToTheNameLimitOnCharacterBoundaries) {
  struct Cut {
    std::string unit;  // one character
    const char* suffix;
    size_t keptChars;
  };
  const Cut cuts[] = {
      {"a", ".mp3", 251},
      {"a", "", 255},
      {"\xc3\xa9", ".mp3", 125},              // 2 bytes: 250 + 4
      {"\xe6\x9d\xb1", ".mp3", 83},           // 3 bytes: 249 + 4
      {"\xf0\x9d\x84\x9e", ".mp3", 62},       // 4 bytes: 248 + 4
      {"\xf0\x9d\x84\x9e", "", 63},           // 252
  };
  for (const Cut& c : cuts) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += c.unit;
    std::string expected;
    for (size_t i = 0; i < c.keptChars; ++i) expected += c.unit;
    expected += c.suffix;
    std::string name = MakePathComponent(text, c.suffix);
    EXPECT_EQ(name, expected) << c.unit << c.suffix;
    EXPECT_LE(name.size(), kMaxNameBytes);
    EXPECT_GT(name.size() + c.unit.size(), kMaxNameBytes);  // nothing more would fit
  }
  // Exactly at the limit nothing is cut.
  EXPECT_EQ(MakePathComponent(std::string(251, 'x'), ".mp3"), std::string(251, 'x') + ".mp3");
}

class AlbumFolders : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sonavel-folders-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    m_old = fs::current_path();
    fs::current_path(m_root);
  }
  void TearDown() override {
    fs::current_path(m_old);
    fs::remove_all(m_root);
  }
  fs::path m_root, m_old;
};

TEST_F(AlbumFolders, MakesTheFoldersTheRipperWritesInto) {
  EXPECT_EQ(AlbumFolderPath("a/b", ".."), "Music/a_b/__");
  EXPECT_EQ(TrackFilePath("AC/DC", "x:y", ""), "Music/AC_DC/x_y/_.mp3");

  ASSERT_TRUE(MakeAlbumFolders("a/b", "..").ok());
  EXPECT_TRUE(fs::is_directory("Music/a_b/__"));
  EXPECT_TRUE(MakeAlbumFolders("a/b", "..").ok());  // existing folders are fine
  ASSERT_TRUE(MakeAlbumFolders("a/b", "other").ok());
  EXPECT_TRUE(fs::is_directory("Music/a_b/other"));
  // Nothing was made outside Music, and Music holds only the one artist.
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator("Music"), fs::directory_iterator()), 1);
}

TEST_F(AlbumFolders, FailsWhenMusicIsNotAFolder) {
  std::ofstream("Music") << "not a folder";
  EXPECT_EQ(MakeAlbumFolders("Artist", "Album").message(), "cannot make the folder Music: Not a directory");
}

TEST_F(AlbumFolders, NamesTheOsReasonOnAReadOnlyFileSystem) {
  fs::create_directory("ro");
  if (geteuid() != 0 || mount("tmpfs", "ro", "tmpfs", MS_RDONLY, "size=64k") != 0)
    GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  fs::current_path("ro");
  const Status made = MakeAlbumFolders("Artist", "Album");
  fs::current_path("..");
  umount2("ro", MNT_DETACH);
  EXPECT_FALSE(made.ok());
  EXPECT_EQ(made.message(), "cannot make the folder Music: Read-only file system");
}

TEST(NumberedName, KeepsTheNumberAndTheExtensionThroughTheCut) {
  const std::string e3 = "\xe6\x9d\xb1";  // one 3-byte character
  struct NRow {
    std::string name;
    int n;
    std::string expected;
  };
  const NRow rows[] = {
      {"Song.mp3", 2, "Song (2).mp3"},
      {"a.b.mp3", 3, "a.b (3).mp3"},
      {"_.mp3", 12, "_ (12).mp3"},
      {"noext", 2, "noext (2)"},
      {std::string(251, 'x') + ".mp3", 2, std::string(247, 'x') + " (2).mp3"},
      {std::string(245, 'x') + ".mp3", 10, std::string(245, 'x') + " (10).mp3"},
      // The cut falls inside the 3-byte character: it goes whole.
      {std::string(245, 'x') + e3 + "yyy.mp3", 2, std::string(245, 'x') + " (2).mp3"},
  };
  for (const NRow& row : rows) {
    std::string got = NumberedName(row.name, ".mp3", row.n);
    EXPECT_EQ(got, row.expected) << row.name;
    EXPECT_LE(got.size(), kMaxNameBytes);
  }
}

TEST(RipPlan, TracksOfOneRipNeverShareAFile) {
  const std::string a251(251, 'a');
  struct PRow {
    std::vector<std::string> titles;
    std::vector<std::string> names;
  };
  const PRow rows[] = {
      {{"Same", "Same", "Same"}, {"Same.mp3", "Same (2).mp3", "Same (3).mp3"}},
      {{"a?b", "a*b", "a:b", "a_b"}, {"a_b.mp3", "a_b (2).mp3", "a_b (3).mp3", "a_b (4).mp3"}},
      {{"", "_"}, {"_.mp3", "_ (2).mp3"}},
      {{a251 + "x", a251 + "y"}, {a251 + ".mp3", std::string(247, 'a') + " (2).mp3"}},
      // A title that is unique keeps its name, even when it looks numbered.
      {{"A", "A", "A (2)"}, {"A.mp3", "A (3).mp3", "A (2).mp3"}},
      // Case counts, as on Linux.
      {{"Song", "song"}, {"Song.mp3", "song.mp3"}},
      {{"a.b", "a.b"}, {"a.b.flac", "a.b (2).flac"}},
  };
  for (const PRow& row : rows) {
    const bool flac = row.names[0].ends_with(".flac");
    std::vector<RipTarget> plan = PlanRip("Ar", "Al", row.titles, flac ? ".flac" : ".mp3");
    ASSERT_EQ(plan.size(), row.names.size());
    for (size_t i = 0; i < plan.size(); ++i) {
      EXPECT_EQ(plan[i].path, "Music/Ar/Al/" + row.names[i]) << i;
      EXPECT_FALSE(plan[i].replace);
    }
  }
}

TEST_F(AlbumFolders, KeepBothNumbersPastFilesOnDiskAndInThePlan) {
  ASSERT_TRUE(MakeAlbumFolders("Ar", "Al").ok());
  for (const char* name : {"One.mp3", "Two.mp3", "Two (2).mp3", "Same.mp3"})
    std::ofstream(std::string("Music/Ar/Al/") + name) << "old";
  fs::create_symlink("nowhere", "Music/Ar/Al/Link.mp3");  // a dangling link is a name taken

  std::vector<RipTarget> plan = PlanRip("Ar", "Al", {"One", "Two", "Same", "Same", "New", "Link"});
  EXPECT_EQ(ExistingTargets(plan), (std::vector<size_t>{0, 1, 2, 5}));
  KeepBoth(plan);
  std::vector<std::string> paths;
  for (const RipTarget& t : plan) paths.push_back(t.path.substr(std::string("Music/Ar/Al/").size()));
  // "Same (2)" is the second "Same" of the plan, so the first one on disk gets (3).
  EXPECT_EQ(paths, (std::vector<std::string>{"One (2).mp3", "Two (3).mp3", "Same (3).mp3", "Same (2).mp3",
                                             "New.mp3", "Link (2).mp3"}));
  EXPECT_TRUE(ExistingTargets(plan).empty());
}

}  // namespace

namespace {

// Each part of a name pattern becomes exactly one name: values lose their
// '/', literal text stays, the file name keeps its extension within
// kMaxNameBytes, and a pattern that cannot name a file says why.
// An unknown artist, album or title takes the text the window shows; the
// hidden track is track 00.
TEST(NamePattern, UnknownNamesTakeTheWindowsTexts) {
  const struct {
    const char* albumArtist;
    const char* artist;
    const char* title;
    int track;
    const char* expected;
  } rows[] = {
      {"", "", "", 3, "Unknown Artist/Unknown Album/Unknown Artist - 03 - Track No. 03.mp3"},
      {"", "Guest", "Song", 1, "Unknown Artist/Unknown Album/Guest - 01 - Song.mp3"},
      {"Band", "", "", 0, "Band/Unknown Album/Band - 00 - Hidden Track.mp3"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.expected);
    TrackNameValues v;
    v.albumArtist = r.albumArtist;
    v.artist = r.artist;
    v.title = r.title;
    v.track = r.track;
    const StatusOr<std::string> path = ExpandNamePattern("{albumartist}/{album}/{artist} - {track} - {title}", v, ".mp3");
    ASSERT_TRUE(path.ok()) << path.status().message();
    EXPECT_EQ(*path, r.expected);
  }
}

TEST(NamePattern, ExpandsEachPartToOneName) {
  TrackNameValues v;
  v.albumArtist = "AC/DC";
  v.album = "..";
  v.title = "Back: in Black";
  v.track = 7;
  v.year = "1980";
  const std::string longTitle(300, 'x');
  const struct {
    const char* pattern;
    std::string title;  // replaces v.title when not empty
    const char* expected;  // null: refused, with `why` in the message
    const char* why;
  } rows[] = {
      {"{albumartist}/{album}/{title}", "", "AC_DC/__/Back_ in Black.mp3", nullptr},
      {"{albumartist}/{album}/{track} - {title}", "", "AC_DC/__/07 - Back_ in Black.mp3", nullptr},
      {"{year} {album}/{artist} - {track} - {title}", "", "1980 __/AC_DC - 07 - Back_ in Black.mp3", nullptr},
      {"{genre}{year}/{title}", "", "1980/Back_ in Black.mp3", nullptr},  // one empty value beside another is fine
      {".{title}", "", "_Back_ in Black.mp3", nullptr},                   // never hidden
      {"{track} {title}", longTitle, nullptr, nullptr},                    // checked below
      // Unknown disc, year and genre leave with what joins them; a folder of
      // nothing else is left out, a file name never.
      {"{genre}/{title}", "", "Back_ in Black.mp3", nullptr},
      {"{genre} - {year} - {album}/{title}", "", "1980 - __/Back_ in Black.mp3", nullptr},
      {"{albumartist}/{album} ({genre})/{disc}-{track} {title}", "", "AC_DC/__/07 Back_ in Black.mp3", nullptr},
      {"{albumartist}/Disc {disc}/[{genre}] {title}", "", "AC_DC/Back_ in Black.mp3", nullptr},
      {"{title}/{disc}", "", nullptr, "empty file name: {disc} is empty"},
      {"../{title}", "", nullptr, "would leave the music folder"},
      {"{album}/./{title}", "", nullptr, "'.' in the name pattern"},
      {"/{title}", "", nullptr, "must not start with '/'"},
      {"{title}/", "", nullptr, "must not end with '/'"},
      {"{album}//{title}", "", nullptr, "empty folder name ('//')"},
      {"{Title}", "", nullptr, "{Title} is not a placeholder"},
      {"{title", "", nullptr, "not closed"},
      {"title}", "", nullptr, "closes no placeholder"},
      {"", "", nullptr, "is empty"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.pattern);
    TrackNameValues values = v;
    if (!r.title.empty()) values.title = r.title;
    const StatusOr<std::string> path = ExpandNamePattern(r.pattern, values, ".mp3");
    if (r.expected) {
      ASSERT_TRUE(path.ok()) << path.status().message();
      EXPECT_EQ(*path, r.expected);
    } else if (r.why) {
      ASSERT_FALSE(path.ok());
      EXPECT_EQ(path.status().code(), StatusCode::kInvalidArgument);
      EXPECT_NE(path.status().message().find(r.why), std::string::npos) << path.status().message();
      EXPECT_EQ(IsNamePattern(r.pattern), path.status().message().find("gives an empty") != std::string::npos);
    } else {
      ASSERT_TRUE(path.ok());
      EXPECT_EQ(path->size(), kMaxNameBytes);
      EXPECT_EQ(path->substr(0, 3), "07 ");
      EXPECT_EQ(path->substr(path->size() - 4), ".mp3");
    }
  }
}

// Two tracks that the pattern names alike get numbered names; each planned
// file lies below the music folder.
TEST(NamePattern, PlansBelowTheMusicFolder) {
  std::vector<TrackNameValues> tracks(3);
  for (int i = 0; i < 3; ++i) {
    tracks[i].albumArtist = "A";
    tracks[i].album = "B";
    tracks[i].title = i == 2 ? "Other" : "Same";
    tracks[i].track = i + 1;
  }
  StatusOr<std::vector<RipTarget>> plan = PlanRip(RipNaming{"/m", "{album}/{title}"}, tracks, ".flac");
  ASSERT_TRUE(plan.ok());
  std::vector<std::string> paths;
  for (const RipTarget& t : *plan) paths.push_back(t.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/m/B/Same.flac", "/m/B/Same (2).flac", "/m/B/Other.flac"}));
  // A title nobody gave is the window's.
  tracks[1].title.clear();
  plan = PlanRip(RipNaming{"/m", "{title}"}, tracks, ".flac");
  ASSERT_TRUE(plan.ok());
  EXPECT_EQ((*plan)[1].path, "/m/Track No. 02.flac");
  EXPECT_FALSE(PlanRip(RipNaming{"/m", "{title}/{year}"}, tracks, ".flac").ok());
}

}  // namespace
