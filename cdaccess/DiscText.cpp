// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdaccess/DiscText.h"

#include <algorithm>
#include <map>
#include <string>

#include "platform/Utf8.h"

namespace sonavel {

namespace {

// Trimmed, controls dropped, valid UTF-8.
std::string Clean(const char* text) {
  if (!text) return {};
  std::string out;
  for (char32_t cp : utf8::Decode(text, utf8::InvalidByte::kLatin1))
    if (cp >= 0x20 && cp != 0x7f) utf8::Append(out, cp);
  const size_t first = out.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool IsIsrc(std::string_view text) {
  return text.size() == 12 &&
         std::all_of(text.begin(), text.begin() + 5, [](char c) { return IsDigit(c) || (c >= 'A' && c <= 'Z'); }) &&
         std::all_of(text.begin() + 5, text.end(), IsDigit);
}

bool IsCatalogNumber(std::string_view text) {
  return text.size() == 13 && std::all_of(text.begin(), text.end(), IsDigit) &&
         text.find_first_not_of('0') != std::string_view::npos;
}

bool DiscText::HasNames() const {
  if (!album.empty() || !artist.empty()) return true;
  for (const std::string& t : titles)
    if (!t.empty()) return true;
  return false;
}

DiscText ReadDiscText(const CdDrive& drive, const Toc& toc) {
  DiscText out;
  out.titles.resize(toc.tracks.size());
  out.performers.resize(toc.tracks.size());
  out.isrcs.resize(toc.tracks.size());
  if (!drive.IsOpen()) return out;
  const CdText text = drive.ReadCdText();
  out.album = Clean(text.album.c_str());
  out.artist = Clean(text.artist.c_str());
  auto of = [](const std::map<int, std::string>& texts, int number) {
    const auto it = texts.find(number);
    return it == texts.end() ? std::string() : Clean(it->second.c_str());
  };
  for (size_t i = 0; i < toc.tracks.size(); ++i) {
    out.titles[i] = of(text.titles, toc.tracks[i].number);
    out.performers[i] = of(text.performers, toc.tracks[i].number);
  }
  // An image's codes are in its sheet; a drive's wait for the rip.
  if (!drive.Entry().isImage) return out;
  out.mcn = Clean(drive.ReadCatalog().c_str());
  if (!IsCatalogNumber(out.mcn)) out.mcn.clear();
  for (size_t i = 0; i < toc.tracks.size(); ++i) {
    if (toc.tracks[i].IsData()) continue;
    out.isrcs[i] = Clean(drive.ReadIsrc(toc.tracks[i].number).c_str());
    if (!IsIsrc(out.isrcs[i])) out.isrcs[i].clear();
  }
  return out;
}

}  // namespace sonavel
