// SPDX-License-Identifier: GPL-3.0-or-later
// The AccurateRip database file and the verdict on each track. No I/O.
#include <cstdio>

#include "accuraterip/AccurateRip.h"

namespace sonavel {

namespace {

constexpr size_t kHeaderBytes = 13;
constexpr size_t kEntryBytes = 9;

uint32_t LittleEndian32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

std::string AccurateRipRequestPath(const AccurateRipDiscId& id) {
  char path[96];
  std::snprintf(path, sizeof path, "/accuraterip/%x/%x/%x/dBAR-%03zu-%08x-%08x-%08x.bin", id.id1 & 0xF,
                id.id1 >> 4 & 0xF, id.id1 >> 8 & 0xF, id.AudioTrackCount(), id.id1, id.id2, id.cddbId);
  return path;
}

bool ParseAccurateRipFile(std::string_view bytes, std::vector<AccurateRipBlock>& blocks, std::string& error) {
  blocks.clear();
  if (bytes.empty()) {
    error = "empty database file";
    return false;
  }
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  size_t at = 0;
  std::vector<AccurateRipBlock> parsed;
  while (at < bytes.size()) {
    const size_t left = bytes.size() - at;
    const size_t tracks = data[at];
    if (left < kHeaderBytes || left - kHeaderBytes < tracks * kEntryBytes) {
      error = "truncated database file";
      return false;
    }
    AccurateRipBlock block;
    block.id1 = LittleEndian32(data + at + 1);
    block.id2 = LittleEndian32(data + at + 5);
    block.cddbId = LittleEndian32(data + at + 9);
    at += kHeaderBytes;
    block.tracks.resize(tracks);
    for (AccurateRipTrackEntry& entry : block.tracks) {
      entry.confidence = data[at];
      entry.checksum = LittleEndian32(data + at + 1);
      entry.frameChecksum = LittleEndian32(data + at + 5);
      at += kEntryBytes;
    }
    parsed.push_back(std::move(block));
  }
  blocks = std::move(parsed);
  return true;
}

std::string AccurateRipTrackResult::Text() const {
  switch (kind) {
    case kAccurate:
      return "accurate (confidence " + std::to_string(confidence) + ")";
    case kNotAccurate:
      return "not accurate";
    case kNotInDatabase:
      return reason.empty() ? "not in database" : "not in database (" + reason + ")";
    case kOutOfScope:
      return "not in AccurateRip's scope";
    case kNotChecked:
      break;
  }
  return "not checked: " + reason;
}

AccurateRipTrackResult AccurateRipTrackResult::NotChecked(std::string why) {
  AccurateRipTrackResult result;
  result.kind = kNotChecked;
  result.reason = std::move(why);
  return result;
}

AccurateRipTrackResult CheckAccurateRipTrack(const AccurateRipLookup& lookup, size_t position, uint32_t v1,
                                             uint32_t v2) {
  AccurateRipTrackResult result;
  switch (lookup.status) {
    case AccurateRipLookup::kFailed:
      return AccurateRipTrackResult::NotChecked(lookup.reason);
    case AccurateRipLookup::kNotInDatabase:
      result.kind = AccurateRipTrackResult::kNotInDatabase;
      return result;
    case AccurateRipLookup::kFound:
      break;
  }
  result.kind = AccurateRipTrackResult::kNotAccurate;
  bool placeholder = false, vouched = false;
  for (const AccurateRipBlock& block : lookup.blocks) {
    if (position >= block.tracks.size()) continue;
    const AccurateRipTrackEntry& entry = block.tracks[position];
    // Nobody vouches for an entry of confidence 0: the database fills such
    // entries in for data and very short tracks, often with a checksum of
    // 0, which a silent track's sums equal.
    placeholder = placeholder || entry.confidence == 0;
    vouched = vouched || entry.confidence > 0;
    if (entry.confidence == 0) continue;
    if (entry.checksum != v1 && entry.checksum != v2) continue;
    if (result.kind != AccurateRipTrackResult::kAccurate || entry.confidence > result.confidence) {
      result.kind = AccurateRipTrackResult::kAccurate;
      result.confidence = entry.confidence;
    }
  }
  // Placeholders only: the database holds nothing to compare this track with.
  if (placeholder && !vouched) {
    result.kind = AccurateRipTrackResult::kNotInDatabase;
    result.reason = kPlaceholderOnly;
  }
  return result;
}

}  // namespace sonavel
