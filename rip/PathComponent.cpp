/*
 * Turns tag text into names of files and folders under kMusicFolder. Bytes are decoded as UTF-8,
 * with a stray byte read as Latin-1; control and reserved characters become '_', and a name made
 * only of dots is replaced. The name is cut to kMaxNameBytes, suffix included, at a character
 * boundary. The path builders join the artist, album and title components, and MakeAlbumFolders
 * creates the same three levels.
 */
#include "PathComponent.h"

#include "System.h"
#include "Utf8.h"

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

}  // namespace

std::u32string DecodeText(std::string_view text) { return utf8::Decode(text, utf8::InvalidByte::kLatin1); }

std::string MakePathComponent(std::string_view text, std::string_view suffix) {
  std::u32string chars = DecodeText(text);
  bool onlyDots = true;
  for (char32_t& c : chars) {
    if (IsForbidden(c)) c = kReplacement;
    onlyDots = onlyDots && c == U'.';
  }
  // Empty text becomes "_", and "." or ".." become "_" or "__", so a component never names the
  // current or parent folder.
  if (chars.empty()) chars = std::u32string(1, kReplacement);
  if (onlyDots)
    for (char32_t& c : chars) c = kReplacement;

  // The limit counts bytes of the stem before the suffix. A suffix as long as the whole limit
  // still leaves one byte, so the stem is never empty.
  const size_t limit = suffix.size() < kMaxNameBytes ? kMaxNameBytes - suffix.size() : 1;
  std::string name;
  for (char32_t c : chars) {
    size_t before = name.size();
    utf8::Append(name, c);
    if (name.size() > limit) {
      // A character whose bytes would pass the limit is dropped whole, so the name stays valid
      // UTF-8.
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

bool MakeAlbumFolders(std::string_view artist, std::string_view album) {
  std::string music = kMusicFolder;
  std::string artistFolder = music + '/' + MakePathComponent(artist);
  std::string albumFolder = artistFolder + '/' + MakePathComponent(album);
  // Each step is tried even after a failure, as a folder may exist already.
  sys::MakeDirectory(music);
  sys::MakeDirectory(artistFolder);
  // The result reports only the album folder's step.
  return sys::MakeDirectory(albumFolder);
}
