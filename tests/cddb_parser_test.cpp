// SPDX-License-Identifier: GPL-3.0-or-later
// The reply parsers: xmcd entries, query replies, read replies, and the small
// text helpers they use.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "cddb/CDDB.h"
#include "cddb/LastError.h"
#include "platform/Settings.h"
#include "cddb/TextEncoding.h"

using namespace sonavel;

namespace {

using Record = CCDDBDiscRecord;

// A valid xmcd header with two offsets, a 300 s length, revision 2 and a two-word submitter; Entry
// adds the DISCID and DTITLE that every accepted entry needs.
const std::string kHeader =
    "# xmcd\n#\n# Track frame offsets:\n#\t150\n#\t13500\n#\n# Disc length: 300 seconds\n#\n"
    "# Revision: 2\n# Submitted via: fixture 1.0\n#\n";

// A valid entry around the given key lines (two offsets, no titles).
std::string Entry(const std::string& keys) { return kHeader + "DISCID=0b012a02\nDTITLE=Artist / Album\n" + keys; }

// A full entry with CRLF line ends: offsets 150 + 1000·i, so the twelfth is 11150, twelve titles,
// an EXTD line and twelve empty EXTT lines.
std::string TwelveTrackEntry() {
  std::string e = "# xmcd CD database file\r\n#\r\n# Track frame offsets:\r\n";
  for (int i = 0; i < 12; ++i) e += "#\t" + std::to_string(150 + 1000 * i) + "\r\n";
  e += "#\r\n# Disc length: 2000 seconds\r\n#\r\n# Revision: 7\r\n# Submitted via: ExampleRipper 2.5\r\n#\r\n";
  e += "DISCID=a50fa00c\r\nDTITLE=The Band / The Record\r\nDYEAR=1987\r\nDGENRE=Pop\r\n";
  for (int i = 0; i < 12; ++i) e += "TTITLE" + std::to_string(i) + "=Song " + std::to_string(i + 1) + "\r\n";
  e += "EXTD=Recorded live\r\n";
  for (int i = 0; i < 12; ++i) e += "EXTT" + std::to_string(i) + "=\r\n";
  return e + "PLAYORDER=\r\n";
}

// `check` runs even when the entry is rejected, to show what was filled before the rejection; null
// when there is nothing to check.
struct RecordCase {
  const char* name;
  std::string entry;
  bool accepted;
  std::function<void(const Record&)> check;
};

// Each case starts from a record whose genre is already set, so any leftover text would show in
// the checks.
TEST(DiscRecordParser, Cases) {
  const std::vector<RecordCase> cases = {
      {"complete twelve-track entry", TwelveTrackEntry(), true,
       [](const Record& r) {
         ASSERT_EQ(r.trackOffsets.size(), 12u);
         EXPECT_EQ(r.trackOffsets[0], 150);
         EXPECT_EQ(r.trackOffsets[11], 11150);
         EXPECT_EQ(r.discLength, 2000);
         EXPECT_EQ(r.revision, 7);
         // The submitter comment splits at spaces into name and version; with no third word the
         // comment stays empty.
         EXPECT_EQ(r.submitterName, "ExampleRipper");
         EXPECT_EQ(r.submitterVersion, "2.5");
         EXPECT_EQ(r.submitterComment, "");
         EXPECT_EQ(r.discId, 0xa50fa00cu);
         EXPECT_EQ(r.artist, "The Band");
         EXPECT_EQ(r.title, "The Record");
         EXPECT_EQ(r.year, 1987);
         EXPECT_EQ(r.genre, "Pop");
         ASSERT_EQ(r.trackTitles.size(), 12u);
         EXPECT_EQ(r.trackTitles[0], "Song 1");
         EXPECT_EQ(r.trackTitles[11], "Song 12");
         EXPECT_EQ(r.extendedData, "Recorded live");
         // Twelve empty EXTT lines still give twelve entries, each an empty string.
         EXPECT_EQ(r.extendedTrackData.size(), 12u);
         EXPECT_TRUE(r.playOrder.empty());
       }},
      {"repeated keys are joined", Entry("DTITLE= And More\nDGENRE=Hard\nDGENRE= Rock\nTTITLE0=Split \nTTITLE0=title\n"
                                         "EXTT0=a\nEXTT0=b\nEXTD=x\nEXTD=y\n"),
       true,
       [](const Record& r) {
         EXPECT_EQ(r.artist, "Artist");
         // DTITLE lines are joined before the split at " / ": "Artist / Album" plus " And More"
         // gives the title "Album And More".
         EXPECT_EQ(r.title, "Album And More");
         EXPECT_EQ(r.genre, "Hard Rock");
         // Repeated keys are joined with nothing between them: "Split " followed by "title".
         EXPECT_EQ(r.trackTitles, std::vector<std::string>{"Split title"});
         EXPECT_EQ(r.extendedTrackData, std::vector<std::string>{"ab"});
         EXPECT_EQ(r.extendedData, "xy");
       }},
      {"DTITLE split over lines before the split", kHeader + "DISCID=0b012a02\nDTITLE=Some Art\nDTITLE=ist / Album\n", true,
       [](const Record& r) {
         // The split comes after the join, so "Some Art" and "ist / Album" give "Some Artist" and
         // "Album".
         EXPECT_EQ(r.artist, "Some Artist");
         EXPECT_EQ(r.title, "Album");
       }},
      {"DTITLE without separator", kHeader + "DISCID=0b012a02\nDTITLE=Only One/Name\n", true,
       [](const Record& r) {
         // A "/" without spaces around it is not the separator; with none, artist and title both
         // take the whole text.
         EXPECT_EQ(r.artist, "Only One/Name");
         EXPECT_EQ(r.title, "Only One/Name");
       }},
      {"DTITLE split at the first separator", kHeader + "DISCID=0b012a02\nDTITLE= A / B / C \n", true,
       [](const Record& r) {
         // Only the first " / " splits, and only that separator's spaces are dropped: the leading
         // and trailing spaces stay.
         EXPECT_EQ(r.artist, " A");
         EXPECT_EQ(r.title, "B / C ");
       }},
      {"escapes", Entry("TTITLE0=one\\ntwo\nTTITLE1=a\\tb\nTTITLE2=back\\\\slash\nTTITLE3=x\\\\ny\nEXTT0=\nEXTT1=\nEXTT2=\nEXTT3=\n"),
       true,
       [](const Record& r) {
         // The \n escape is replaced before \\, so the entry text x\\ny yields x, one backslash, a
         // line break and y.
         EXPECT_EQ(r.trackTitles, (std::vector<std::string>{"one\ntwo", "a\tb", "back\\slash", "x\\\ny"}));
       }},
      {"missing EXTT lines", Entry("TTITLE0=a\nTTITLE1=b\n"), false, nullptr},
      {"DISCID of 7 characters does not count", kHeader + "DISCID=b012a02\nDTITLE=A / B\n", false, nullptr},
      {"first of several identifiers", kHeader + "DISCID=0b012a02,12345678\nDTITLE=A / B\n", true,
       [](const Record& r) { EXPECT_EQ(r.discId, 0x0b012a02u); }},
      {"short comments and comments after the length add no offset",
       "# xmcd\n# Track frame offsets:\n#\t150\n#5\n#\n# Disc length: 300\n#\t777\n# Submitted via: a b\n"
       "DISCID=0b012a02\nDTITLE=A / B\n",
       true,
       [](const Record& r) {
         // "#5" has no space after "#" and so no text, and the "#\t777" after the length line adds
         // no offset; "Disc length: 300" counts without the word "seconds".
         EXPECT_EQ(r.trackOffsets, std::vector<int32_t>{150});
         EXPECT_EQ(r.discLength, 300);
       }},
      {"keys with a space or in lower case are ignored", Entry("DYEAR =1999\ndyear=1998\nDGENRE =x\n"), true,
       [](const Record& r) {
         // A key with a trailing space or in lower case matches no known key, so year and genre
         // keep their empty values.
         EXPECT_EQ(r.year, 0);
         EXPECT_EQ(r.genre, "");
       }},
      {"TTITLE renumbered downwards", Entry("TTITLE0=a\nTTITLE1=b\nTTITLE2=c\nTTITLE1=B\nEXTT0=\nEXTT1=\n"), true,
       [](const Record& r) { EXPECT_EQ(r.trackTitles, (std::vector<std::string>{"a", "bB"})); }},
      {"track numbers of 100 or more and negative ones are ignored",
       Entry("TTITLE99=last\nEXTT99=\nTTITLE999999999=x\nEXTT999999999=x\nTTITLE100=x\nEXTT100=x\nTTITLE-1=x\n"), true,
       [](const Record& r) {
         // TTITLE99 makes the list 100 long, with empty titles before it; indices of 100 or more,
         // huge ones and negative ones add nothing.
         ASSERT_EQ(r.trackTitles.size(), 100u);
         EXPECT_EQ(r.trackTitles[99], "last");
         EXPECT_EQ(r.trackTitles[0], "");
       }},
      {"PLAYORDER beginning with a comma", Entry("PLAYORDER=,3,4\n"), true,
       [](const Record& r) { EXPECT_EQ(r.playOrder, (std::vector<int32_t>{0, 3, 4})); }},
      {"PLAYORDER ending with a comma, over two lines", Entry("PLAYORDER=1,2\nPLAYORDER=,\n"), true,
       [](const Record& r) { EXPECT_EQ(r.playOrder, (std::vector<int32_t>{1, 2})); }},
      {"submitter with four words keeps three",
       "# xmcd\n# Track frame offsets:\n#\t150\n# Disc length: 300\n# Submitted via: Ripper 1.0 beta extra\n"
       "DISCID=0b012a02\nDTITLE=A / B\n",
       true,
       [](const Record& r) {
         // Only three words are kept, as name, version and comment; the fourth is dropped.
         EXPECT_EQ(r.submitterName, "Ripper");
         EXPECT_EQ(r.submitterVersion, "1.0");
         EXPECT_EQ(r.submitterComment, "beta");
       }},
      {"submitter with one word is rejected at once",
       "# xmcd\n# Track frame offsets:\n#\t150\n# Disc length: 300\n# Submitted via: Ripper\nDISCID=0b012a02\nDTITLE=A / B\n",
       false,
       [](const Record& r) {
         // The parse stops at the one-word submitter line: offsets read earlier remain, and the
         // DISCID line after it is never reached.
         EXPECT_EQ(r.trackOffsets, std::vector<int32_t>{150});
         EXPECT_EQ(r.discId, 0u);  // the lines after the comment were never read
       }},
      {"submitter with no word", "# xmcd\n# Track frame offsets:\n#\t150\n# Disc length: 300\n# Submitted via:\n"
                                 "DISCID=0b012a02\nDTITLE=A / B\n",
       false, nullptr},
      {"no xmcd comment", Entry("").substr(7), false, nullptr},
      {"no offsets", "# xmcd\n# Disc length: 300\n# Submitted via: a b\nDISCID=0b012a02\nDTITLE=A / B\n", false, nullptr},
      {"no disc length", "# xmcd\n# Track frame offsets:\n#\t150\n# Submitted via: a b\nDISCID=0b012a02\nDTITLE=A / B\n",
       false, nullptr},
      {"no submitter", "# xmcd\n# Track frame offsets:\n#\t150\n# Disc length: 3\nDISCID=0b012a02\nDTITLE=A / B\n", false,
       [](const Record& r) {
         // The missing submitter is found only after every line is read, so the DISCID is filled;
         // the DTITLE split into artist and title has not happened.
         EXPECT_EQ(r.discId, 0x0b012a02u);  // filled before the rejection
         EXPECT_EQ(r.artist, "");
       }},
      {"no DTITLE", kHeader + "DISCID=0b012a02\n", false, nullptr},
      {"a length comment without a number", "# xmcd\n# Track frame offsets:\n#\t150\n# Disc length:\n"
                                            "# Submitted via: a b\nDISCID=0b012a02\nDTITLE=A / B\n",
       true, [](const Record& r) { EXPECT_EQ(r.discLength, 0); }},
      {"a line runs to the next CRLF, across LFs",
       "# xmcd\r\n# Track frame offsets:\r\n#\t150\r\n# Disc length: 3\r\n# Submitted via: a b\r\n"
       "DISCID=0b012a02\r\nDTITLE=A / B\r\nTTITLE0=x\nEXTT0=y\r\nEXTT0=\r\n",
       true,
       [](const Record& r) {
         // In this entry a lone LF does not end a line, so the TTITLE value takes in the following
         // LF-ended text. The later EXTT0 line gives the one empty extended entry.
         EXPECT_EQ(r.trackTitles, std::vector<std::string>{"x\nEXTT0=y"});
         EXPECT_EQ(r.extendedTrackData, std::vector<std::string>{""});
       }},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    Record record;
    record.genre = "left over";  // every parse starts from an empty record
    lasterror::Set(0);
    EXPECT_EQ(CCDDB::ParseDiscRecord(c.entry, record), c.accepted);
    // A rejected entry sets kProtoNotSupported; an accepted one leaves the cleared slot at 0.
    EXPECT_EQ(lasterror::Get(), c.accepted ? 0 : lasterror::kProtoNotSupported);
    if (!c.accepted) {
      // Rejection leaves fields filled only after the checks empty, as the title and play order
      // here.
      EXPECT_TRUE(record.playOrder.empty() && record.title.empty());
    }
    if (c.check) c.check(record);
  }
}

// Comment text is taken only after a space or tab following "#", trimmed of spaces and tabs at
// both ends; so "#5" gives an empty text while still counting as a comment.
TEST(DiscRecordParser, LineHelpers) {
  struct {
    const char* line;
    bool comment;
    const char* text;
  } comments[] = {
      {"# xmcd ", true, "xmcd"}, {"#5", true, ""}, {"#", true, ""}, {"# ", true, ""}, {"#\t 12\t", true, "12"},
      {"x#", false, ""},         {"", false, ""},
  };
  for (const auto& c : comments) {
    std::string text = "unchanged";
    EXPECT_EQ(CCDDB::GetCommentText(c.line, text), c.comment) << c.line;
    if (c.comment) {
      EXPECT_EQ(text, c.text) << c.line;
    }
  }

  struct {
    const char* line;
    bool split;
    const char* key;
    const char* value;
  } keys[] = {
      {"DTITLE=a=b", true, "DTITLE", "a=b"}, {" K = v ", true, " K ", " v "}, {"=", true, "", ""},
      {"no key", false, "", ""},           {"X=\\\\t", true, "X", "\\\t"},   {"X=\\\\\\\\n", true, "X", "\\\\\n"},
  };
  // The split is at the first "=". Spaces on either side stay in key and value, which is why
  // "DYEAR =" matched nothing above. Escapes in the value are decoded as the record parser decodes
  // them.
  for (const auto& c : keys) {
    std::string key, value;
    EXPECT_EQ(CCDDB::SplitKeyValue(c.line, key, value), c.split) << c.line;
    EXPECT_EQ(key, c.key) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }

  struct {
    const char* target;
    const char* find;
    const char* put;
    const char* result;
  } replaces[] = {
      {"aaaa", "aa", "a", "aa"}, {"abc", "x", "y", "abc"}, {"xax", "x", "xx", "xxaxx"}, {"", "a", "b", ""},
  };
  // Replacement runs left to right over the original text without rescanning what was put in:
  // "aaaa" gives "aa", and "xax" with x→xx stops at "xxaxx".
  for (const auto& c : replaces) {
    std::string target = c.target;
    CCDDB::ReplaceAll(target, c.find, c.put);
    EXPECT_EQ(target, c.result) << c.target;
  }
}

struct QueryCase {
  const char* body;
  bool ok;
  std::vector<CCDDBQueryResult> results;
  int error;  // the slot afterwards; 777 when left alone
};

// Status 200 is one match, and 210 or 211 a list ending at "." or the end of the text. A line
// without " / " leaves the artist empty and keeps the title's trailing space. Fields may be
// separated by more than one space. A bad list line or a missing line end fails the whole reply,
// while 202 succeeds with no matches. Only an unknown or missing status sets kProtoNotSupported.
TEST(QueryResponseParser, Cases) {
  const std::vector<QueryCase> cases = {
      {"200 rock 7a0b5c09 Some Artist / Some Album\r\n", true, {{"rock", 0x7a0b5c09, "Some Artist", "Some Album"}}, 777},
      {"200 rock 7a0b5c09 No Slash Here \r\n", true, {{"rock", 0x7a0b5c09, "", "No Slash Here "}}, 777},
      {"211 Found inexact matches\r\nrock 7a0b5c09 A / B\r\njazz  00000001 A/B / C\r\nmisc 0000abcd E\r\n", true,
       {{"rock", 0x7a0b5c09, "A", "B"}, {"jazz", 1, "A", "B / C"}, {"misc", 0xabcd, "", "E"}}, 777},
      {"210 exact\nrock 12345678 X / Y\n.", true, {{"rock", 0x12345678, "X", "Y"}}, 777},
      {"211 list\r\nnothing\r\nrock 12345678\r\n", false, {}, 777},
      {"211 list without a line end", false, {}, 777},
      {"202 No match for disc ID 12345678.\r\n", true, {}, 777},
      {"200 nothing\r\n", false, {}, 777},
      {"200\r\n", false, {}, lasterror::kProtoNotSupported},
      {"500 Command syntax error.\r\n", false, {}, lasterror::kProtoNotSupported},
      {"<html><body>404</body></html>\n", false, {}, lasterror::kProtoNotSupported},
      {"", false, {}, lasterror::kProtoNotSupported},
  };
  for (const QueryCase& c : cases) {
    SCOPED_TRACE(c.body);
    // The stale entry shows every parse replaces the list, whether it succeeds or fails.
    std::vector<CCDDBQueryResult> results = {{"stale", 1, "", ""}};
    lasterror::Set(777);
    EXPECT_EQ(CCDDB::ParseQueryResponse(c.body, results), c.ok);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(lasterror::Get(), c.error);
  }
}

// Only status 210 followed by a valid entry fills the record. A 401 reply, or one too short to
// hold a status, is a success that leaves the record untouched, while 210 with no line end or a
// bad entry fails.
TEST(ReadResponseParser, StatusDecidesWhetherTheEntryIsRead) {
  CCDDBDiscRecord untouched;
  untouched.title = "as before";
  struct {
    std::string body;
    bool ok;
    int error;
    bool filled;
  } cases[] = {
      {"210 rock 0b012a02 CD database entry follows\r\n" + Entry(""), true, 777, true},
      {"401 rock 0b012a02 No such CD entry in database.\r\n", true, 777, false},
      {"21", true, 777, false},
      {"210 no line end", false, lasterror::kProtoNotSupported, false},
      {"210 rock 0b012a02\r\n# not an entry\r\n", false, lasterror::kProtoNotSupported, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case starts from the same marked record, so any write to it shows when it is compared
    // below.
    CCDDBDiscRecord record = untouched;
    lasterror::Set(777);
    EXPECT_EQ(CCDDB::ParseReadResponse(c.body, record), c.ok);
    EXPECT_EQ(lasterror::Get(), c.error);
    if (c.filled) {
      EXPECT_EQ(record.artist, "Artist");
      EXPECT_EQ(record.title, "Album");
    } else if (c.ok) {
      EXPECT_EQ(record, untouched);
    }
  }
}

// Valid UTF-8 passes unchanged. Otherwise every byte is taken as Latin-1, and each byte of 0x80 or
// above becomes two UTF-8 bytes; cut sequences, overlong forms and surrogates all count as
// invalid.
TEST(ReplyText, DecodedFromLatin1UnlessValidUtf8) {
  struct {
    std::string in;
    bool valid;
    std::string out;
  } cases[] = {
      {"plain ASCII", true, "plain ASCII"},
      {"Bj\xc3\xb6rk", true, "Bj\xc3\xb6rk"},
      {"Bj\xf6rk", false, "Bj\xc3\xb6rk"},
      {"\xe9t\xe9 \xff", false, "\xc3\xa9t\xc3\xa9 \xc3\xbf"},
      {"\xc3", false, "\xc3\x83"},                      // cut sequence
      {"\xc0\xaf", false, "\xc3\x80\xc2\xaf"},          // overlong
      {"\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xc2\x80"},  // surrogate
      {"\xf0\x9f\x8e\xb5", true, "\xf0\x9f\x8e\xb5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.in), c.valid) << c.in;
    EXPECT_EQ(ReplyTextToUtf8(c.in), c.out) << c.in;
  }
}

// Characters other than letters and digits become "_". A valid multibyte character gives one "_",
// while text that is not UTF-8 gives one per byte. Request words keep letters, digits, "_" and
// "-"; every other byte becomes %XX in upper-case hex, so here "+", "&", "=" and the line break do
// not appear as themselves in the request.
TEST(RequestWords, SanitisedAndEncoded) {
  EXPECT_EQ(CCDDB::SanitizeHelloName("J. Doe"), "J__Doe");
  EXPECT_EQ(CCDDB::SanitizeHelloName("my-pc"), "my_pc");
  EXPECT_EQ(CCDDB::SanitizeHelloName("Jos\xc3\xa9"), "Jos_");  // one character, one "_"
  EXPECT_EQ(CCDDB::SanitizeHelloName("\xe6\x9d\xb1\xf0\x9f\x8e\xb5x"), "__x");
  EXPECT_EQ(CCDDB::SanitizeHelloName("Jos\xe9"), "Jos_");        // not UTF-8: byte for byte
  EXPECT_EQ(CCDDB::SanitizeHelloName("a\xc3"), "a_");
  EXPECT_EQ(CCDDB::EncodeRequestWord("rock"), "rock");
  EXPECT_EQ(CCDDB::EncodeRequestWord("new_age-2"), "new_age-2");
  EXPECT_EQ(CCDDB::EncodeRequestWord("rock+x&proto=1\r\nHost: y"), "rock%2Bx%26proto%3D1%0D%0AHost%3A%20y");
  EXPECT_EQ(CCDDB::EncodeRequestWord("\xe9"), "%E9");
}

// A host alone gets port 80. The port must be digits only, from 1 to 65535, and an empty host or a
// "/" in it is refused; IsHostPort agrees with ParseHostPort on every row.
TEST(ServerSetting, HostOrHostAndPort) {
  struct {
    const char* text;
    bool ok;
    const char* host;
    int port;
  } cases[] = {
      {"127.0.0.1:8080", true, "127.0.0.1", 8080}, {"cddb.example", true, "cddb.example", 80},
      {"h:65535", true, "h", 65535},               {"h:0", false, "", 0},
      {"h:65536", false, "", 0},                   {"h:", false, "", 0},
      {":80", false, "", 0},                       {"h:80x", false, "", 0},
      {"h/x:80", false, "", 0},                    {"", false, "", 0},
  };
  for (const auto& c : cases) {
    HostPort parsed{"", 0};
    EXPECT_EQ(ParseHostPort(c.text, parsed), c.ok) << c.text;
    EXPECT_EQ(parsed.host, c.host) << c.text;
    EXPECT_EQ(parsed.port, c.port) << c.text;
    EXPECT_EQ(IsHostPort(c.text), c.ok) << c.text;
  }
}

}  // namespace
