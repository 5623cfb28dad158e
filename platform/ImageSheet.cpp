// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ImageSheet.h"

#include <cerrno>
#include <fstream>

#include "platform/Utf8.h"

namespace sonavel {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The first word of `line` equals `keyword`, case aside.
bool StartsWithKeyword(std::string_view line, std::string_view keyword) {
  // Needs a blank right after the keyword, so "FILE" alone or "FILEX a" fails. Each byte of the
  // line is upper-cased before the compare, so the keyword must be passed in upper case; "file
  // a.bin" matches "FILE".
  if (line.size() <= keyword.size() || !IsBlank(line[keyword.size()])) return false;
  for (size_t i = 0; i < keyword.size(); ++i)
    if (Upper(line[i]) != keyword[i]) return false;
  return true;
}

// The file name after FILE: a quoted text, or the first word.
std::string FileArgument(std::string_view rest) {
  while (!rest.empty() && IsBlank(rest.front())) rest.remove_prefix(1);
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    // With no closing quote, find returns npos and the name runs to the end of the line.
    return std::string(rest.substr(0, rest.find('"')));
  }
  size_t end = 0;
  while (end < rest.size() && !IsBlank(rest[end])) ++end;
  return std::string(rest.substr(0, end));
}

}  // namespace

StatusOr<ImageSheet> ReadImageSheet(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A failed open need not set errno; EIO then gives an I/O error instead of "unknown error".
  if (!in) return ErrnoStatus(errno ? errno : EIO, path);
  ImageSheet sheet;
  sheet.text.resize(kMaxSheetBytes);
  in.read(sheet.text.data(), std::streamsize(sheet.text.size()));
  // A short read sets eof and fail but not bad, so a sheet under kMaxSheetBytes is no error;
  // gcount then trims the buffer.
  if (in.bad()) return ErrnoStatus(errno ? errno : EIO, path);
  sheet.text.resize(size_t(in.gcount()));
  if (sheet.text.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0) {
    sheet.byteOrderMark = true;
    sheet.text.erase(0, kByteOrderMark.size());
  }
  // A sheet of ASCII bytes alone reads the same either way, so utf8 stays false for it.
  bool high = false;
  for (char c : sheet.text) high |= static_cast<unsigned char>(c) > 0x7F;
  sheet.utf8 = high && utf8::IsValid(sheet.text);
  return sheet;
}

std::string CueFileName(const std::string& cuePath, std::string_view text) {
  // The folder keeps its trailing slash: /discs/a.cue gives /discs/, and a bare a.cue gives an
  // empty folder.
  const size_t slash = cuePath.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : cuePath.substr(0, slash + 1);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    while (!line.empty() && IsBlank(line.front())) line.remove_prefix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!StartsWithKeyword(line, "FILE")) continue;
    const std::string name = FileArgument(line.substr(4));
    // Only the first FILE line counts; an empty name there falls back to the .bin default below.
    if (name.empty()) break;
    return name.front() == '/' ? name : folder + name;
  }
  const size_t dot = cuePath.rfind('.');
  // A dot before the last slash belongs to a folder: /a.d/sheet gives /a.d/sheet.bin.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return cuePath + ".bin";
  // Only an exact .CUE gives .BIN; x.Cue gives x.bin.
  const bool upper = cuePath.compare(dot, std::string::npos, ".CUE") == 0;
  return cuePath.substr(0, dot) + (upper ? ".BIN" : ".bin");
}

std::string Utf8FromLatin1Reading(std::string_view text) {
  std::string bytes;
  for (char32_t cp : utf8::Decode(text, utf8::InvalidByte::kReplacement)) {
    // A code point above U+00FF cannot have come from one byte, so the text is not a Latin-1
    // reading.
    if (cp > 0xFF) return std::string(text);
    bytes += char(cp);
  }
  // U+00C3 U+00A9 become the bytes C3 A9, which are valid UTF-8 and are returned. A lone U+00E9
  // becomes the byte E9, which is not, so the text comes back as given.
  return utf8::IsValid(bytes) ? bytes : std::string(text);
}

}  // namespace sonavel
