#include "PathComponent.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace {

constexpr char32_t kReplacement = U'_';

bool IsForbidden(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL and C1 controls
  switch (c) {
    case U'/': case U'\\': case U':': case U'*': case U'?':
    case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return false;
  }
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Length of the well-formed UTF-8 sequence at the start of s and its
// character, or 0 when s does not start with one.
size_t DecodeOne(std::string_view s, char32_t& c) {
  auto byte = [&](size_t i) { return uint8_t(s[i]); };
  uint8_t b0 = byte(0);
  if (b0 < 0x80) {
    c = b0;
    return 1;
  }
  size_t n;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    n = 2, min = 0x80, c = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    n = 3, min = 0x800, c = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    n = 4, min = 0x10000, c = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are not UTF-8.
  if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  return n;
}

}  // namespace

std::u32string DecodeText(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  while (!text.empty()) {
    char32_t c;
    size_t n = DecodeOne(text, c);
    if (n == 0) c = uint8_t(text[0]), n = 1;
    out += c;
    text.remove_prefix(n);
  }
  return out;
}

std::string MakePathComponent(std::string_view text, std::string_view suffix) {
  std::u32string chars = DecodeText(text);
  bool onlyDots = true;
  for (char32_t& c : chars) {
    if (IsForbidden(c)) c = kReplacement;
    onlyDots = onlyDots && c == U'.';
  }
  if (chars.empty()) chars = std::u32string(1, kReplacement);
  if (onlyDots)
    for (char32_t& c : chars) c = kReplacement;

  const size_t limit = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 1;
  std::string name;
  for (char32_t c : chars) {
    size_t before = name.size();
    AppendUtf8(name, c);
    if (name.size() > limit) {
      name.resize(before);  // keep whole characters only
      break;
    }
  }
  name += suffix;
  return name;
}

std::string AlbumFolderPath(std::string_view artist, std::string_view album) {
  return std::string(kMusicFolder) + '/' + MakePathComponent(artist) + '/' + MakePathComponent(album);
}

std::string TrackFilePath(std::string_view artist, std::string_view album, std::string_view title) {
  return AlbumFolderPath(artist, album) + '/' + MakePathComponent(title, kMp3Suffix);
}

bool MakeAlbumFolders(std::string_view artist, std::string_view album, std::string* error) {
  const std::string music = kMusicFolder;
  const std::string artistFolder = music + '/' + MakePathComponent(artist);
  const std::string albumFolder = artistFolder + '/' + MakePathComponent(album);
  for (const std::string* folder : {&music, &artistFolder, &albumFolder}) {
    if (mkdir(folder->c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st;
    if (stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (error)
      *error = "cannot make the folder " + *folder + ": " +
               std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category()).message();
    return false;
  }
  return true;
}

std::string NumberedName(std::string_view name, std::string_view ext, int n) {
  if (name.size() < ext.size() || name.substr(name.size() - ext.size()) != ext) ext = {};
  std::string_view stem = name.substr(0, name.size() - ext.size());
  const std::string tail = " (" + std::to_string(n) + ")" + std::string(ext);
  if (stem.size() + tail.size() > kMaxNameBytes) {
    size_t keep = tail.size() < kMaxNameBytes ? kMaxNameBytes - tail.size() : 0;
    while (keep > 0 && (uint8_t(stem[keep]) & 0xC0) == 0x80) --keep;  // whole characters only
    stem = stem.substr(0, keep);
  }
  return std::string(stem) + tail;
}
