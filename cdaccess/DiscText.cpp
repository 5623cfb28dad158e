// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdaccess/DiscText.h"

#include <cdio/cdio.h>
#include <cdio/cdtext.h>
#include <cdio/logging.h>

#include <cstdlib>
#include <memory>

#include "platform/Utf8.h"

namespace sonavel {

namespace {

struct CdioCloser {
  void operator()(CdIo_t* p) const { cdio_destroy(p); }
};
struct FreeCloser {
  void operator()(char* p) const { std::free(p); }
};

// libcdio's complaints about an image go to stdout; the table of contents
// was read and judged already, so they are dropped here.
void QuietLog(cdio_log_level_t, const char*) {}
class QuietCdioLog {
 public:
  QuietCdioLog() : m_previous(cdio_log_set_handler(QuietLog)) {}
  ~QuietCdioLog() { cdio_log_set_handler(m_previous); }
  QuietCdioLog(const QuietCdioLog&) = delete;
  QuietCdioLog& operator=(const QuietCdioLog&) = delete;

 private:
  cdio_log_handler_t m_previous;
};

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

std::string Owned(char* text) {
  std::unique_ptr<char, FreeCloser> owner(text);
  return Clean(text);
}

}  // namespace

bool DiscText::HasNames() const {
  if (!album.empty() || !artist.empty()) return true;
  for (const std::string& t : titles)
    if (!t.empty()) return true;
  return false;
}

DiscText ReadImageText(const std::string& source, const Toc& toc) {
  DiscText out;
  out.titles.resize(toc.tracks.size());
  out.performers.resize(toc.tracks.size());
  out.isrcs.resize(toc.tracks.size());
  if (source.empty()) return out;
  QuietCdioLog quiet;
  std::unique_ptr<CdIo_t, CdioCloser> cdio(cdio_open(source.c_str(), DRIVER_UNKNOWN));
  if (!cdio) return out;
  out.mcn = Owned(cdio_get_mcn(cdio.get()));
  if (out.mcn.find_first_not_of('0') == std::string::npos) out.mcn.clear();  // all zeros: none
  cdtext_t* text = cdio_get_cdtext(cdio.get());  // owned by the handle
  if (text) {
    out.album = Clean(cdtext_get_const(text, CDTEXT_FIELD_TITLE, 0));
    out.artist = Clean(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, 0));
  }
  for (size_t i = 0; i < toc.tracks.size(); ++i) {
    const int number = toc.tracks[i].number;
    if (text) {
      out.titles[i] = Clean(cdtext_get_const(text, CDTEXT_FIELD_TITLE, track_t(number)));
      out.performers[i] = Clean(cdtext_get_const(text, CDTEXT_FIELD_PERFORMER, track_t(number)));
    }
    if (!toc.tracks[i].IsData()) out.isrcs[i] = Owned(cdio_get_track_isrc(cdio.get(), track_t(number)));
  }
  return out;
}

}  // namespace sonavel
