#include "WxText.h"

namespace {

constexpr wchar_t kReplacement = 0xFFFD;
constexpr wchar_t kEllipsis = 0x2026;

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t SequenceLength(const std::string& s, size_t i, uint32_t& cp) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t n;
  uint32_t min;
  if (b0 < 0x80) { cp = b0; return 1; }
  if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; cp = b0 & 0x1F; min = 0x80; }
  else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; cp = b0 & 0x0F; min = 0x800; }
  else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; cp = b0 & 0x07; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

bool IsControl(uint32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
}

template <class Keep>
wxString Decode(const std::string& utf8, size_t maxChars, Keep keep) {
  wxString out;
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size();) {
    if (chars == maxChars) {
      out += wxUniChar(kEllipsis);
      break;
    }
    uint32_t cp = 0;
    size_t n = SequenceLength(utf8, i, cp);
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
  return Decode(utf8, std::string::npos, [](uint32_t) { return true; });
}

std::string FromWx(const wxString& text) { return text.utf8_string(); }

wxString ForDisplay(const std::string& utf8, size_t maxChars) {
  return Decode(utf8, maxChars, [](uint32_t cp) { return !IsControl(cp); });
}
