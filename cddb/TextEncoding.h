// Text decoding of CDDB replies: a level-5 reply is ISO-8859-1, while the
// program holds UTF-8.
#pragma once

#include <string>
#include <string_view>

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Each byte as the code point of the same number.
std::string Latin1ToUtf8(std::string_view text);
// The text itself when it is valid UTF-8, otherwise decoded from ISO-8859-1.
std::string ReplyTextToUtf8(std::string_view text);
