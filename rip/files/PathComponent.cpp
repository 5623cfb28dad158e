// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/files/PathComponent.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/Utf8.h"

namespace sonavel {

namespace {

// Every forbidden character becomes this, as do empty names and names made only of dots.
constexpr char32_t kReplacement = U'_';

bool IsForbidden(char32_t c) {
  // Undecodable bytes arrive as Latin-1, so a stray byte such as 0x85 becomes U+0085, a C1
  // control, and then '_'.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;  // C0, DEL and C1 controls
  switch (c) {
    case U'/': case U'\\': case U':': case U'*': case U'?':
    case U'"': case U'<': case U'>': case U'|':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::u32string DecodeText(std::string_view text) { return utf8::Decode(text, utf8::InvalidByte::kLatin1); }

std::string MakePathComponent(std::string_view text, std::string_view suffix) {
  std::u32string chars = DecodeText(text);
  bool onlyDots = true;
  for (char32_t& c : chars) {
    if (IsForbidden(c)) c = kReplacement;
    // This is tested after replacement: ".." stays dots and becomes "__", while "./" becomes "._"
    // and then "__" through the leading-dot rule.
    onlyDots = onlyDots && c == U'.';
  }
  // This also guarantees that `chars.front()` below exists.
  if (chars.empty()) chars = std::u32string(1, kReplacement);
  if (onlyDots)
    for (char32_t& c : chars) c = kReplacement;
  // A leading dot hides the file from the user, and would let a title take
  // the form of our own hidden files, which a sweep removes.
  if (chars.front() == U'.') chars.front() = kReplacement;

  // With ".mp3" the name may take 251 bytes, so with its suffix it fits in 255.
  const size_t limit = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 1;
  std::string name;
  for (char32_t c : chars) {
    size_t before = name.size();
    utf8::Append(name, c);
    if (name.size() > limit) {
      // A character that would cross the limit is dropped whole: at 250 of 251 bytes, a 2-byte
      // character is left out.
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

Status MakeAlbumFolders(std::string_view artist, std::string_view album) {
  const std::string music = kMusicFolder;
  const std::string artistFolder = music + '/' + MakePathComponent(artist);
  const std::string albumFolder = artistFolder + '/' + MakePathComponent(album);
  for (const std::string* folder : {&music, &artistFolder, &albumFolder}) {
    if (mkdir(folder->c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st;
    // stat follows links, so a link to a folder is accepted. An existing file that is not a folder
    // is reported as ENOTDIR.
    if (stat(folder->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return ErrnoStatus(err == EEXIST ? ENOTDIR : err, "cannot make the folder " + *folder);
  }
  return Status::Ok();
}

std::string NumberedName(std::string_view name, std::string_view ext, int n) {
  // `ext` is dropped when `name` does not end with it: "a.flac" with ".mp3" gives "a.flac (2)".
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

}  // namespace sonavel
