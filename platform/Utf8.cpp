// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Utf8.h"

#include <cstdint>

namespace sonavel {

namespace utf8 {

// The lead byte sets the length and its payload bits; each continuation byte shifts in six more
// bits. Example: E2 82 AC gives cp 0x2, then 0x82, then 0x20AC, which is at least 0x800, so 3 is
// returned.
size_t DecodeOne(std::string_view text, char32_t& cp) {
  if (text.empty()) return 0;
  const auto byte = [&](size_t k) { return uint8_t(text[k]); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  size_t n;
  char32_t min;
  // C0 and C1 are left out because they could only encode values below 0x80, which are overlong.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, min = 0x80, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, min = 0x800, cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;  // a continuation byte, C0/C1 or F5-FF cannot start a character
  }
  // The length is checked before any continuation byte is read, so a truncated sequence returns 0
  // without reading past the view.
  if (text.size() < n) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  // min rejects overlong forms (E0 80 80 decodes to 0, below 0x800), and the range tests reject
  // surrogates and F4 90 and above.
  if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
  return n;
}

bool IsValid(std::string_view text) {
  while (!text.empty()) {
    char32_t cp;
    size_t n = DecodeOne(text, cp);
    if (n == 0) return false;
    text.remove_prefix(n);
  }
  return true;
}

std::u32string Decode(std::string_view text, InvalidByte invalid) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t cp;
    size_t n = DecodeOne(text, cp);
    // Exactly one bad byte becomes one code point, and decoding resumes at the next byte, so one
    // stray byte cannot swallow a valid sequence after it.
    if (n == 0) cp = invalid == InvalidByte::kLatin1 ? char32_t(uint8_t(text[0])) : U'\uFFFD', n = 1;
    out += cp;
    text.remove_prefix(n);
  }
  return out;
}

// Example: U+00E9 is below 0x800 and becomes C3 A9.
void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

}  // namespace utf8

}  // namespace sonavel
