// SPDX-License-Identifier: GPL-3.0-or-later
// UTF-8, the one encoding of texts inside the program. Strict rules
// everywhere: no overlong forms, no surrogates, nothing above U+10FFFF.
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace sonavel {

namespace utf8 {

// What a byte that does not start a well-formed sequence becomes.
enum class InvalidByte {
  kLatin1,       // the Latin-1 character of the same value (paths, tags)
  kReplacement,  // U+FFFD (display)
};

// Length of the well-formed sequence at the start of `text` and its code
// point in `cp`, or 0 (cp unspecified) when `text` is empty or does not start
// with one.
size_t DecodeOne(std::string_view text, char32_t& cp);

bool IsValid(std::string_view text);

// The code points of `text`; each byte outside a well-formed sequence is one
// code point, chosen by `invalid`.
std::u32string Decode(std::string_view text, InvalidByte invalid);

// Appends the encoding of `cp`. REQUIRES: cp is a Unicode scalar value.
void Append(std::string& out, char32_t cp);

}  // namespace utf8

}  // namespace sonavel
