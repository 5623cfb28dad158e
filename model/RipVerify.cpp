// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipVerify.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "cdaccess/Toc.h"

namespace sonavel {

std::string UncheckedReason(const TrackRipResult& result) {
  if (result.cancelled || !result.gaps.empty() || result.unreadBlocks > 0) {
    // Only the read's own problems: a file error is no reason to doubt the audio.
    TrackRipResult read;
    read.cancelled = result.cancelled;
    read.stoppedAt = result.stoppedAt;
    read.gaps = result.gaps;
    read.unreadBlocks = result.unreadBlocks;
    std::string reason = IncompleteReason(read);
    if (!reason.empty()) return reason;
  }
  if (!result.checksums.complete) return "the track was not read whole";
  return {};
}

namespace {

// The verdicts, with the lookup made by `lookup` only when a track can be checked.
std::vector<AccurateRipTrackResult> Verify(bool haveDisc, const AccurateRipDiscId& disc,
                                           const std::vector<int32_t>& rows,
                                           const std::vector<TrackRipResult>& results,
                                           const std::function<AccurateRipLookup()>& lookUp) {
  std::vector<AccurateRipTrackResult> verdicts(rows.size());
  auto hidden = [&](size_t i) {
    if (rows[i] != kHiddenTrackRow) return false;
    verdicts[i].kind = AccurateRipTrackResult::kOutOfScope;
    return true;
  };
  if (!haveDisc) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (!hidden(i)) verdicts[i] = AccurateRipTrackResult::NotChecked("the table of contents gives no disc identifier");
    return verdicts;
  }

  std::vector<size_t> positions(rows.size(), SIZE_MAX);  // SIZE_MAX: not to be compared
  bool any = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto audio = std::find(disc.audioRows.begin(), disc.audioRows.end(), rows[i]);
    if (hidden(i)) {
    } else if (audio == disc.audioRows.end()) {
      verdicts[i] = AccurateRipTrackResult::NotChecked("not an audio track");
    } else if (i >= results.size()) {
      verdicts[i] = AccurateRipTrackResult::NotChecked("the track was not ripped");
    } else if (std::string reason = UncheckedReason(results[i]); !reason.empty()) {
      verdicts[i] = AccurateRipTrackResult::NotChecked(std::move(reason));
    } else {
      positions[i] = size_t(audio - disc.audioRows.begin());
      any = true;
    }
  }
  if (!any) return verdicts;

  const AccurateRipLookup lookup = lookUp();
  for (size_t i = 0; i < rows.size(); ++i) {
    if (positions[i] == SIZE_MAX) continue;
    const TrackChecksums& sums = results[i].checksums;
    verdicts[i] = CheckAccurateRipTrack(lookup, positions[i], sums.accurateRipV1, sums.accurateRipV2);
  }
  return verdicts;
}

}  // namespace

std::vector<AccurateRipTrackResult> VerifyRippedTracks(const Toc& toc, const std::vector<int32_t>& rows,
                                                       const std::vector<TrackRipResult>& results,
                                                       const AccurateRipServer& server,
                                                       const AccurateRipLookupLimits& limits) {
  AccurateRipDiscId disc;
  const bool haveDisc = ComputeAccurateRipDiscId(toc, disc);
  return Verify(haveDisc, disc, rows, results, [&] { return LookUpAccurateRip(server, disc, limits); });
}

std::vector<AccurateRipTrackResult> VerifyRippedTracks(const AccurateRipPrefetch& prefetch,
                                                       const std::vector<int32_t>& rows,
                                                       const std::vector<TrackRipResult>& results) {
  return Verify(prefetch.haveDisc, prefetch.disc, rows, results, [&] {
    if (prefetch.asked) return prefetch.lookup;
    AccurateRipLookup none;
    none.reason = "the disc was not looked up";
    return none;
  });
}

AccurateRipPrefetch FetchAccurateRip(const Toc& toc, const std::vector<int32_t>& rows,
                                     const AccurateRipServer& server, const AccurateRipLookupLimits& limits) {
  AccurateRipPrefetch out;
  out.haveDisc = ComputeAccurateRipDiscId(toc, out.disc);
  if (!out.haveDisc) return out;
  const bool any = std::any_of(rows.begin(), rows.end(), [&](int32_t row) {
    return std::find(out.disc.audioRows.begin(), out.disc.audioRows.end(), row) != out.disc.audioRows.end();
  });
  if (!any) return out;
  out.asked = true;
  out.lookup = LookUpAccurateRip(server, out.disc, limits);
  return out;
}

int AccurateRipConfidence(const AccurateRipPrefetch& prefetch, int row, const TrackChecksums& sums) {
  if (!prefetch.asked || prefetch.lookup.status != AccurateRipLookup::kFound || !sums.complete) return -1;
  const auto audio = std::find(prefetch.disc.audioRows.begin(), prefetch.disc.audioRows.end(), row);
  if (audio == prefetch.disc.audioRows.end()) return -1;
  const AccurateRipTrackResult verdict =
      CheckAccurateRipTrack(prefetch.lookup, size_t(audio - prefetch.disc.audioRows.begin()), sums.accurateRipV1,
                            sums.accurateRipV2);
  return verdict.kind == AccurateRipTrackResult::kAccurate ? verdict.confidence : -1;
}

std::string AccurateRipPrefetch::Describe() const {
  if (!haveDisc) return "not looked up: the table of contents gives no disc identifier";
  if (!asked) return "not looked up: no audio track was ripped";
  switch (lookup.status) {
    case AccurateRipLookup::kFound:
      return "found (" + std::to_string(lookup.blocks.size()) + (lookup.blocks.size() == 1 ? " entry)" : " entries)");
    case AccurateRipLookup::kNotInDatabase: return "the disc is not in the database";
    case AccurateRipLookup::kFailed: break;
  }
  return "the database could not be reached (" + lookup.reason + ")";
}

std::string ChecksumHex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

TrackVerdictFields VerdictFields(int number, const TrackRipResult& result, const AccurateRipTrackResult& verdict) {
  TrackVerdictFields fields;
  fields.number = number;
  if (result.checksums.complete) {
    fields.crc32 = ChecksumHex(result.checksums.crc32);
  }
  // Audio outside the database's disc has no AccurateRip checksums to show.
  if (result.checksums.complete && verdict.kind != AccurateRipTrackResult::kOutOfScope) {
    fields.accurateRipV1 = ChecksumHex(result.checksums.accurateRipV1);
    fields.accurateRipV2 = ChecksumHex(result.checksums.accurateRipV2);
  }
  fields.verdict = verdict.Text();
  return fields;
}

}  // namespace sonavel
