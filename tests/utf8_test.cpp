// SPDX-License-Identifier: GPL-3.0-or-later
// The one UTF-8 decoder: strict validation, and the two choices for a byte
// outside a well-formed sequence.
#include <gtest/gtest.h>

#include "platform/Utf8.h"

using namespace sonavel;

namespace {

// With kLatin1 each byte of a rejected sequence becomes the code point of the same value; with
// kReplacement each becomes U+FFFD, one per byte, so "\xe0\x80\xaf" gives three.
TEST(Utf8Test, DecodeWithEachChoiceForBadBytes) {
  struct Row {
    const char* name;
    std::string in;
    bool valid;
    std::u32string latin1;       // InvalidByte::kLatin1
    std::u32string replacement;  // InvalidByte::kReplacement
  };
  const Row rows[] = {
      {"empty", "", true, U"", U""},
      {"ascii and NUL", std::string("a\0b", 3), true, std::u32string(U"a\0b", 3), std::u32string(U"a\0b", 3)},
      {"two to four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5", true, U"\u00e9\u20ac\U0001F3B5",
       U"\u00e9\u20ac\U0001F3B5"},
      {"largest code point", "\xf4\x8f\xbf\xbf", true, U"\U0010FFFF", U"\U0010FFFF"},
      {"lone Latin-1 byte", "Caf\xe9", false, U"Caf\u00e9", U"Caf\uFFFD"},
      {"overlong slash", "\xc0\xaf", false, U"\u00c0\u00af", U"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xe0\x80\xaf", false, U"\u00e0\u0080\u00af", U"\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xed\xa0\x80", false, U"\u00ed\u00a0\u0080", U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", false, U"\u00f4\u0090\u0080\u0080", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut short at the end", "a\xe2\x82", false, U"a\u00e2\u0082", U"a\uFFFD\uFFFD"},
      {"continuation first", "\x80z", false, U"\u0080z", U"\uFFFDz"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(utf8::IsValid(r.in), r.valid);
    // For the valid rows both choices must give the same code points, since they differ only on
    // bytes outside a well-formed sequence.
    EXPECT_EQ(utf8::Decode(r.in, utf8::InvalidByte::kLatin1), r.latin1);
    EXPECT_EQ(utf8::Decode(r.in, utf8::InvalidByte::kReplacement), r.replacement);
  }
}

// Each code point sits at the edge of an encoded length of 1 to 4 bytes, or beside the surrogate
// gap at 0xD7FF and 0xE000.
TEST(Utf8Test, AppendIsTheInverseOfDecodeAtEachLengthBoundary) {
  for (char32_t cp : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string out;
    utf8::Append(out, cp);
    char32_t back = 0;
    // DecodeOne returns the number of bytes it consumed; matching out.size() shows that Append
    // wrote one whole sequence and nothing more.
    EXPECT_EQ(utf8::DecodeOne(out, back), out.size()) << std::hex << uint32_t(cp);
    EXPECT_EQ(back, cp);
  }
}

}  // namespace
