// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipVerify.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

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

std::vector<AccurateRipTrackResult> VerifyRippedTracks(const Toc& toc, const std::vector<int32_t>& rows,
                                                       const std::vector<TrackRipResult>& results,
                                                       const AccurateRipServer& server,
                                                       const AccurateRipLookupLimits& limits) {
  std::vector<AccurateRipTrackResult> verdicts(rows.size());
  AccurateRipDiscId disc;
  if (!ComputeAccurateRipDiscId(toc, disc)) {
    for (auto& verdict : verdicts)
      verdict = AccurateRipTrackResult::NotChecked("the table of contents gives no disc identifier");
    return verdicts;
  }

  std::vector<size_t> positions(rows.size(), SIZE_MAX);  // SIZE_MAX: not to be compared
  bool any = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto audio = std::find(disc.audioRows.begin(), disc.audioRows.end(), rows[i]);
    if (audio == disc.audioRows.end()) {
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

  const AccurateRipLookup lookup = LookUpAccurateRip(server, disc, limits);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (positions[i] == SIZE_MAX) continue;
    const TrackChecksums& sums = results[i].checksums;
    verdicts[i] = CheckAccurateRipTrack(lookup, positions[i], sums.accurateRipV1, sums.accurateRipV2);
  }
  return verdicts;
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
    fields.accurateRipV1 = ChecksumHex(result.checksums.accurateRipV1);
    fields.accurateRipV2 = ChecksumHex(result.checksums.accurateRipV2);
  }
  fields.verdict = verdict.Text();
  return fields;
}

}  // namespace sonavel
