// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the MusicBrainz disc ID reply reader on any bytes. A
// reply it accepts has at least one release, each pointing at a medium it
// holds and numbered from it; a refused one is a protocol error or "not
// found", with a reason.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "musicbrainz/MusicBrainz.h"

using namespace sonavel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  const MusicBrainzDiscId disc{"compilation", "1+3+40150+150+20150+30150"};
  StatusOr<MusicBrainzMatch> match = ParseMusicBrainzReply(body, disc, 3);
  if (!match.ok()) {
    const StatusCode code = match.status().code();
    if ((code != StatusCode::kProtocolError && code != StatusCode::kNotFound) || match.status().message().empty())
      std::abort();
    return 0;
  }
  if (match->releases.empty()) std::abort();
  for (const MusicBrainzRelease& release : match->releases) {
    if (release.id.empty() || release.medium >= release.media.size() ||
        release.discNumber != release.media[release.medium].position ||
        release.discTotal != int(release.media.size()))
      std::abort();
  }
  return 0;
}
