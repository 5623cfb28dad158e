// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/WxText.h"

#include "platform/Utf8.h"

namespace sonavel {

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr wchar_t kEllipsis = 0x2026;

bool IsControl(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

template <class Keep>
wxString Decode(const std::string& text, size_t maxChars, Keep keep) {
  wxString out;
  size_t chars = 0;
  // Each step decodes one UTF-8 sequence; when DecodeOne returns 0, one byte becomes U+FFFD and
  // the loop moves on by that byte, so malformed input always advances. maxChars counts
  // characters, not bytes, and the ellipsis is added only when text is left: with maxChars 3,
  // "abcd" gives "abc…", while "abc" ends the loop first and gets none.
  for (size_t i = 0; i < text.size();) {
    if (chars == maxChars) {
      out += wxUniChar(kEllipsis);
      break;
    }
    char32_t c = 0;
    size_t n = utf8::DecodeOne(std::string_view(text).substr(i), c);
    uint32_t cp = c;
    if (n == 0) {
      cp = kReplacement;
      n = 1;
    }
    out += wxUniChar(keep(cp) ? cp : kReplacement);
    i += n;
    ++chars;
  }
  return out;
}

}  // namespace

wxString ToWx(const std::string& utf8) {
  // With npos as the limit, the ellipsis check never matches.
  return Decode(utf8, std::string::npos, [](uint32_t) { return true; });
}

std::string FromWx(const wxString& text) { return text.utf8_string(); }

wxString ForDisplay(const std::string& utf8, size_t maxChars) {
  return Decode(utf8, maxChars, [](uint32_t cp) { return !IsControl(cp); });
}

}  // namespace sonavel
