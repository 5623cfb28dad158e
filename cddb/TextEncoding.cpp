// SPDX-License-Identifier: GPL-3.0-or-later
#include "cddb/TextEncoding.h"

#include <cstdint>

#include "platform/Utf8.h"

namespace sonavel {

bool IsValidUtf8(std::string_view text) { return utf8::IsValid(text); }

std::string Latin1ToUtf8(std::string_view text) {
  std::string out;
  // The extra eighth allows for bytes 0x80 to 0xFF, which take two bytes in UTF-8; 80 input bytes
  // reserve 90.
  out.reserve(text.size() + text.size() / 8);
  for (char ch : text) utf8::Append(out, char32_t(uint8_t(ch)));
  return out;
}

std::string ReplyTextToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    size_t end = text.find('\n');
    // A line keeps its newline. A last line without one runs to the end of the text.
    std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    // Each line is judged on its own, so one ISO-8859-1 line does not change the valid UTF-8 lines
    // around it.
    if (IsValidUtf8(line)) {
      out += line;
    } else {
      out += Latin1ToUtf8(line);
    }
  }
  return out;
}

}  // namespace sonavel
