#include "TextEncoding.h"

#include <cstdint>

#include "Utf8.h"

bool IsValidUtf8(std::string_view text) { return utf8::IsValid(text); }

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (char ch : text) utf8::Append(out, char32_t(uint8_t(ch)));
  return out;
}

std::string ReplyTextToUtf8(std::string_view text) {
  return IsValidUtf8(text) ? std::string(text) : Latin1ToUtf8(text);
}
