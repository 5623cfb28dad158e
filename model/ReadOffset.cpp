// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/ReadOffset.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>

#include "cdaccess/Toc.h"
#include "platform/CancelToken.h"
#include "platform/Translate.h"
#include "rip/Ripper.h"
#include "rip/RipSettings.h"

namespace sonavel {

namespace {

// "2026-12-16" of a time, in UTC.
std::string Day(std::time_t time) {
  // Zero-initialised and filled with gmtime_r, so the day is in UTC; tm_year counts from 1900 and
  // tm_mon from 0, which is why both are shifted.
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return text;
}

// The day of a saved found offset when it is `offset`; empty otherwise.
std::string FoundDay(const Settings& settings, int32_t offset) {
  // The number must end exactly at the first space and equal `offset`: "+12 <day>" with offset 12
  // gives "<day>", because strtol accepts the '+'. After a hand-made change to 13 the result is
  // "", so the offset counts as set by the user.
  const std::string found = settings.Text(setting::kReadOffsetFound);
  const size_t space = found.find(' ');
  if (space == std::string::npos) return {};
  char* end = nullptr;
  const long value = std::strtol(found.c_str(), &end, 10);
  if (end != found.c_str() + space || value != offset) return {};
  return found.substr(space + 1);
}

// The search range is converted from samples to whole frames; the integer division drops any
// remainder.
constexpr uint32_t kMarginFrames = uint32_t(kOffsetSearchRange) / kSamplesPerFrame;
// The number of frames asked of the drive in each read of the search loop.
constexpr uint32_t kFramesPerRead = 75;

}  // namespace

std::string DetectCommandText() { return std::string(Tr("Preferences")) + " \u203a " + Tr("Detect"); }

std::string UnknownReadOffsetNotice() {
  return Tr("The read offset of this drive is unknown, so AccurateRip cannot confirm its tracks; run "
            "`sonavel-cli offset find`, or {command}",
            {{"command", DetectCommandText()}});
}

// kUnknown, and any value outside the enum, falls through to "(unknown)".
std::string ReadOffsetChoice::Text() const {
  const std::string value = SignedOffsetText(samples);
  switch (source) {
    case Source::kUser: return value + " (set by the user)";
    case Source::kFound: return value + " (found from a disc on " + detail + ")";
    case Source::kDriveList: return value + " (AccurateRip drive list: " + detail + ")";
    case Source::kImage: return value + " (disc image)";
    case Source::kUnknown: break;
  }
  return value + " (unknown)";
}

ReadOffsetChoice ChooseReadOffset(const Settings& settings, bool image, const DriveOffsetEntry* listed) {
  ReadOffsetChoice choice;
  // An image ignores the stored offset and the drive list; only an offset given on the command
  // line replaces the default of 0.
  if (image) {
    choice.source = ReadOffsetChoice::Source::kImage;
    if (settings.IsFromCommandLine(setting::kReadOffset)) {
      choice.samples = int32_t(settings.Number(setting::kReadOffset));
      choice.source = ReadOffsetChoice::Source::kUser;
    }
    return choice;
  }
  // The user's setting wins over the list; a matching saved day turns kUser into kFound.
  if (settings.IsSet(setting::kReadOffset)) {
    choice.samples = int32_t(settings.Number(setting::kReadOffset));
    choice.detail = FoundDay(settings, choice.samples);
    choice.source = choice.detail.empty() ? ReadOffsetChoice::Source::kUser : ReadOffsetChoice::Source::kFound;
    return choice;
  }
  // An in-range listed offset is used; an out-of-range one leaves samples 0 and the source
  // kUnknown, and only fills `warning`.
  if (listed && listed->offset >= -kMaxListedReadOffset && listed->offset <= kMaxListedReadOffset) {
    choice.samples = listed->offset;
    choice.source = ReadOffsetChoice::Source::kDriveList;
    choice.detail = listed->name;
  } else if (listed) {
    choice.warning = Tr("the AccurateRip drive list gives {drive} a read offset of {offset} samples, beyond any "
                        "real drive's ({max} either way); it was not used",
                        {{"drive", listed->name},
                         {"offset", SignedOffsetText(listed->offset)},
                         {"max", std::to_string(kMaxListedReadOffset)}});
  }
  return choice;
}

ReadOffsetChoice ChooseDriveReadOffset(const Settings& settings, const CdDrive& drive, bool image,
                                       const AccurateRipLookupLimits& limits, const std::string& cachePath,
                                       std::time_t now, std::string* warning) {
  // With an image or an offset the user set, the list would not be used, so it is not loaded.
  if (image || settings.IsSet(setting::kReadOffset)) return ChooseReadOffset(settings, image, nullptr);
  StatusOr<DriveIdentity> identity = drive.Identity();
  if (!identity.ok()) return ChooseReadOffset(settings, image, nullptr);
  StatusOr<std::vector<DriveOffsetEntry>> list =
      LoadDriveOffsets(AccurateRipServerSetting(settings), limits, cachePath, now, warning);
  if (!list.ok()) {
    // This replaces any warning LoadDriveOffsets itself wrote with the reason the list failed.
    if (warning) *warning = "the AccurateRip drive list is not available: " + list.status().message();
    return ChooseReadOffset(settings, image, nullptr);
  }
  return ChooseReadOffset(settings, image, FindDriveOffset(*list, identity->vendor, identity->model));
}

bool SaveFoundReadOffset(Settings& settings, int32_t offset, std::time_t date) {
  // kReadOffset is stored first; if storing the day then fails, the offset stays and FoundDay
  // finds no match, so it reads as set by the user.
  if (offset < -kMaxReadOffset || offset > kMaxReadOffset) return false;
  if (!settings.Store(setting::kReadOffset, std::to_string(offset))) return false;
  return settings.Store(setting::kReadOffsetFound, SignedOffsetText(offset) + " " + Day(date));
}

std::string AgreeingTracks(const OffsetFindOutcome& outcome, bool confidence) {
  std::string text;
  for (const OffsetTrackMatch& m : outcome.finding.tracks) {
    if (!text.empty()) text += ", ";
    // at() maps the match's position to the disc's track number and throws std::out_of_range for a
    // position it lacks.
    text += std::to_string(outcome.trackNumbers.at(m.position));
    if (confidence) text += " (confidence " + std::to_string(m.confidence) + ")";
  }
  return text;
}

OffsetFindOutcome FindReadOffset(const CdDrive& drive, const Toc& toc, const AccurateRipServer& server,
                                 const AccurateRipLookupLimits& limits, OffsetFindProgress* progress) {
  using Kind = OffsetFindOutcome::Kind;
  OffsetFindOutcome out;
  AccurateRipDiscId id;
  if (!ComputeAccurateRipDiscId(toc, id)) {
    out.reason = "the disc has no audio track AccurateRip can know";
    return out;
  }
  const std::vector<TrackEntry> tracks = TracksFromToc(toc);
  // trackNumbers is indexed by position in audioRows, the same positions the search's matches use.
  for (int row : id.audioRows) out.trackNumbers.push_back(toc.tracks[size_t(row)].number);

  AccurateRipLookup lookup = LookUpAccurateRip(server, id, limits);
  if (lookup.status == AccurateRipLookup::kNotInDatabase) {
    out.kind = Kind::kNotInDatabase;
    out.reason = "the AccurateRip database does not know this disc; try another";
    return out;
  }
  if (lookup.status != AccurateRipLookup::kFound) {
    // Any failed lookup after cancel is reported as a cancellation, not as a failure.
    const bool cancelled = limits.cancel && limits.cancel->IsCancelled();
    out.kind = cancelled ? Kind::kCancelled : Kind::kFailed;
    out.reason = cancelled ? "the search was cancelled" : "the AccurateRip lookup failed: " + lookup.reason;
    return out;
  }

  // The frames each track needs, and how many of them come from the drive.
  struct Span {
    int64_t first, end;  // frames, the margins included
  };
  std::vector<Span> spans;
  uint64_t total = 0;
  int64_t covered = 0;
  for (int row : id.audioRows) {
    const TrackEntry& t = tracks[size_t(row)];
    // For a track at 1000 of length 500 and margin M, the span is [1000-M, 1500+M). `total` counts
    // only frames in [0, leadOut) that no earlier span covered, so spans [0,600) and [400,1000)
    // count 600 + 400.
    Span span{int64_t(t.start) - kMarginFrames, int64_t(t.start) + t.length + kMarginFrames};
    const int64_t from = std::max<int64_t>({span.first, covered, 0});
    const int64_t to = std::min<int64_t>(span.end, id.leadOut);
    if (to > from) total += uint64_t(to - from);
    covered = std::max(covered, span.end);
    spans.push_back(span);
  }

  ReadOffsetSearch search(std::move(lookup.blocks), id.AudioTrackCount());
  // Two buffers, reused: the span in hand and the previous one. Every word
  // of the span is written: from the previous span, from the drive, or
  // silence beyond the disc.
  std::vector<uint32_t> samples, previous;
  Span previousSpan{0, 0};
  for (size_t position = 0; position < spans.size(); ++position) {
    const Span span = spans[position];
    samples.resize(size_t(span.end - span.first) * kSamplesPerFrame);
    auto at = [&](int64_t frame) { return samples.begin() + (frame - span.first) * kSamplesPerFrame; };
    // Spans come in ascending order, so the only overlap with the previous span is at the start of
    // this one.
    const int64_t reused = std::min(span.end, previousSpan.end);
    // Frames the previous span holds are taken from it, never read again.
    for (int64_t f = std::max(span.first, previousSpan.first); f < reused; ++f)
      std::copy_n(previous.begin() + (f - previousSpan.first) * kSamplesPerFrame, kSamplesPerFrame, at(f));
    // Reading starts past the previous span and never before frame 0, and stops at the lead-out.
    int64_t f = std::max<int64_t>({span.first, previousSpan.end, 0});
    const int64_t end = std::min<int64_t>(span.end, id.leadOut);
    // Frames before 0 and past the lead-out cannot be read, so they are filled with zeros.
    if (span.first < 0) std::fill(at(span.first), at(std::min<int64_t>(0, span.end)), 0);
    if (span.end > int64_t(id.leadOut)) std::fill(at(std::max<int64_t>(id.leadOut, span.first)), samples.end(), 0);
    while (f < end) {
      if (limits.cancel && limits.cancel->IsCancelled()) {
        out.kind = Kind::kCancelled;
        out.reason = "the search was cancelled";
        return out;
      }
      // At most kFramesPerRead frames per read, fewer for the last piece.
      const uint32_t count = uint32_t(std::min<int64_t>(kFramesPerRead, end - f));
      // The frames go straight into the words; on a big-endian host they are
      // turned round after.
      uint32_t* to = &*at(f);
      StatusOr<uint32_t> got = drive.ReadFrames(uint32_t(f), count, reinterpret_cast<uint8_t*>(to));
      // An error or a short read ends the search with the default kind, kFailed.
      if (!got.ok() || *got != count) {
        out.reason = "the disc cannot be read: " +
                     (got.ok() ? "frame " + std::to_string(f + *got) + " did not arrive" : got.status().message());
        return out;
      }
      out.sectorsRead += count;
      if constexpr (std::endian::native == std::endian::big)
        for (size_t i = 0; i < size_t(count) * kSamplesPerFrame; ++i) to[i] = __builtin_bswap32(to[i]);
      f += count;
      if (progress) progress->Reading(out.sectorsRead, total);
    }
    const TrackEntry& t = tracks[size_t(id.audioRows[position])];
    // The search gets the whole span, margins included, and the track's own length in samples.
    search.AddTrack(position, samples, t.length * kSamplesPerFrame);
    // The swap keeps this span as the previous one; the old buffer is resized and refilled on the
    // next pass.
    std::swap(previous, samples);
    previousSpan = span;
  }
  out.finding = search.Finish();
  // out.reason is copied from the finding for both kinds.
  out.kind = out.finding.found ? Kind::kFound : Kind::kNoMatch;
  out.reason = out.finding.reason;
  return out;
}

}  // namespace sonavel
