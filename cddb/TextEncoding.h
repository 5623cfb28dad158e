// SPDX-License-Identifier: GPL-3.0-or-later
// Text decoding of CDDB replies: a level-5 reply is ISO-8859-1, a level-6
// one UTF-8, and servers mix both; the program holds UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace sonavel {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Each byte as the code point of the same number.
std::string Latin1ToUtf8(std::string_view text);
// Decoded one line at a time (each up to and including its "\n"): a line
// that is valid UTF-8 stays as it is, any other is read as ISO-8859-1.
std::string ReplyTextToUtf8(std::string_view text);

}  // namespace sonavel
