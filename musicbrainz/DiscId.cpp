// SPDX-License-Identifier: GPL-3.0-or-later
#include "musicbrainz/DiscId.h"

#include <discid/discid.h>

#include <memory>

namespace sonavel {

namespace {

struct DiscIdDeleter {
  void operator()(DiscId* disc) const { discid_free(disc); }
};
// Owner of one libdiscid object; the texts it returns live as long as it.
using DiscIdPtr = std::unique_ptr<DiscId, DiscIdDeleter>;

// Addresses as the disc ID counts them: from the start of the lead-in.
constexpr int32_t kLeadIn = 150;

}  // namespace

StatusOr<MusicBrainzDiscId> ComputeMusicBrainzDiscId(const DiscLayout& layout) {
  const int count = int(layout.trackStarts.size());
  if (count == 0) return Status::InvalidArgument("the disc has no audio tracks");
  const int first = layout.firstTrack;
  const int last = first + count - 1;
  if (first < 1 || last > 99)
    return Status::InvalidArgument("track numbers " + std::to_string(first) + " to " + std::to_string(last) +
                                   " are outside 1 to 99");
  const int32_t leadOut = layout.dataTrackStart ? *layout.dataTrackStart - kSessionGapFrames : layout.leadOut;
  for (int i = 0; i < count; ++i) {
    const int32_t start = layout.trackStarts[size_t(i)];
    if (start < 0 || (i > 0 && start <= layout.trackStarts[size_t(i) - 1]))
      return Status::InvalidArgument("track " + std::to_string(first + i) + " does not start after the one before");
  }
  if (leadOut <= layout.trackStarts.back())
    return Status::InvalidArgument("the audio ends before track " + std::to_string(last) + " starts");

  // libdiscid's array: the lead-out, then each track at its own number.
  int offsets[100] = {};
  offsets[0] = leadOut + kLeadIn;
  for (int i = 0; i < count; ++i) offsets[first + i] = layout.trackStarts[size_t(i)] + kLeadIn;
  DiscIdPtr disc(discid_new());
  if (!disc) return Status::Internal("libdiscid: out of memory");
  if (!discid_put(disc.get(), first, last, offsets))
    return Status::InvalidArgument(std::string("libdiscid: ") + discid_get_error_msg(disc.get()));

  MusicBrainzDiscId result;
  result.id = discid_get_id(disc.get());
  result.toc = std::to_string(first) + "+" + std::to_string(last) + "+" + std::to_string(offsets[0]);
  for (int i = first; i <= last; ++i) result.toc += "+" + std::to_string(offsets[i]);
  return result;
}

}  // namespace sonavel
