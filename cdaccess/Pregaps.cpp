// SPDX-License-Identifier: GPL-3.0-or-later
#include "cdaccess/Pregaps.h"

#include <algorithm>
#include <string>

namespace sonavel {

namespace {

// Frames without a position in a row that the search reads past; a disc
// has them one at a time, at most one in ten.
constexpr uint32_t kMaxSkips = 4;

class GapProbe {
 public:
  GapProbe(const CdDrive& drive, int number) : m_drive(drive), m_number(number) {}

  // Whether frame lba lies in the track's pregap (its Q names the track), or
  // nothing when its Q gives no position.
  StatusOr<std::optional<bool>> InGap(uint32_t lba) {
    if (++m_reads > kMaxPregapReadsPerTrack) return Status::IoError("too many frames without a position");
    StatusOr<SubchannelQ> q = m_drive.ReadSubchannelQ(lba);
    if (!q.ok()) return q.status();
    if (q->adr != 1) return std::optional<bool>();
    return std::optional<bool>(q->track == m_number);
  }

  // The answer of the frame nearest `mid` within (low, high) that has one,
  // trying mid, mid + 1, mid - 1, mid + 2 ... kMaxSkips frames either way;
  // *at is where. Nothing when none of them gives a position.
  StatusOr<std::optional<bool>> NearestInGap(uint32_t mid, uint32_t low, uint32_t high, uint32_t* at) {
    for (uint32_t d = 0; d <= kMaxSkips; ++d) {
      for (int sign : {1, -1}) {
        if (d == 0 && sign < 0) continue;
        const int64_t f = int64_t(mid) + sign * int64_t(d);
        if (f <= int64_t(low) || f >= int64_t(high)) continue;
        StatusOr<std::optional<bool>> gap = InGap(uint32_t(f));
        if (!gap.ok() || gap->has_value()) {
          *at = uint32_t(f);
          return gap;
        }
      }
    }
    return std::optional<bool>();
  }

 private:
  const CdDrive& m_drive;
  int m_number;
  int m_reads = 0;
};

// The first frame of the track's pregap, or none; `floor` is the previous
// track's start, which the pregap lies after. Frames without a position
// between the last frame of the previous track and the first frame found in
// the pregap count as the pregap's.
StatusOr<std::optional<uint32_t>> SearchPregap(const CdDrive& drive, const TocTrack& track, uint32_t floor) {
  using Found = std::optional<uint32_t>;
  if (track.start <= floor + 1) return Found();
  GapProbe probe(drive, track.number);
  // in: a frame known in the gap; out: one known before it (floor is).
  uint32_t in = track.start, out = floor, at = 0;
  StatusOr<std::optional<bool>> gap = probe.NearestInGap(track.start - 1, floor, track.start, &at);
  if (!gap.ok()) return gap.status();
  if (!gap->has_value() || !**gap) return Found();
  in = at;
  for (uint32_t step = 2;; step *= 2) {
    if (step >= in - floor) break;
    gap = probe.NearestInGap(in - step, floor, in, &at);
    if (!gap.ok()) return gap.status();
    if (!gap->has_value()) break;  // a run of frames without a position: bisect from here
    if (!**gap) {
      out = at;
      break;
    }
    in = at;
  }
  while (in - out > 1) {
    gap = probe.NearestInGap(out + (in - out) / 2, out, in, &at);
    if (!gap.ok()) return gap.status();
    if (!gap->has_value()) break;
    (**gap ? in : out) = at;
  }
  return Found(out + 1);
}

}  // namespace

Status FindPregaps(const CdDrive& drive, Toc& toc, const CancelToken* cancel) {
  Status first;
  for (size_t k = 0; k < toc.tracks.size(); ++k) {
    if (cancel && cancel->IsCancelled()) return Status::Cancelled("the search for pregaps was cancelled");
    TocTrack& track = toc.tracks[k];
    if (track.IsData() || track.pregap) continue;
    if (k == 0) {
      if (track.start > 0) track.pregap = 0;
      continue;
    }
    StatusOr<std::optional<uint32_t>> found = SearchPregap(drive, track, toc.tracks[k - 1].start);
    if (found.ok()) {
      track.pregap = *found;
      continue;
    }
    if (found.status().code() == StatusCode::kNotFound) return found.status();
    if (first.ok())
      first = Status(found.status().code(),
                     "track " + std::to_string(track.number) + ": the pregap: " + found.status().message());
  }
  return first;
}

}  // namespace sonavel
