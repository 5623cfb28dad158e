// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/read/SecureRead.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>

namespace sonavel {

namespace {

// A disc sector and a track frame hold the same number of bytes, so sector positions are reckoned
// in frame-sized steps of the disc's byte stream.
constexpr int64_t kSectorBytes = kBytesPerFrame;
// The most frames one ReadFrames request may ask for: CheckTrack rejects a larger framesPerRead,
// and the reader's constructor clamps its block to it.
constexpr int32_t kMaxFramesPerRequest = 750;
// The read offset limit in samples, checked by CheckTrack in both directions.
constexpr int64_t kMaxOffset = 44100;

// Rounds toward negative infinity, where '/' truncates toward zero: FloorDiv(-1, 588) is 0 - 1 =
// -1, while -1 / 588 is 0. A negative read offset near the disc's start puts track bytes before
// sector 0, so plain division would give the wrong sector. b must be positive, as it is in every
// call here.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// The disc byte at which the track's audio begins once the read offset is applied; it can be
// negative. With start 10 and offset +6 it is (5880 + 6) * 4 = 23544.
int64_t FirstByte(const SecureTrack& t) {
  return (int64_t(t.start) * kSamplesPerFrame + t.readOffsetSamples) * kBytesPerSamplePair;
}

// libdeflate_crc32 continues from the CRC it is given, so chained calls give the CRC of the joined
// bytes, and 0 starts a new one.
uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) { return uint32_t(libdeflate_crc32(crc, data, size)); }

// Extends `crc` as though `size` zero bytes had been fed, one frame of zeros at a time; a size of
// 0 returns it unchanged. The copy CRC uses it for track bytes that lie off the disc or were not
// delivered.
uint32_t CrcOfZeros(uint32_t crc, uint64_t size) {
  static const uint8_t kZeros[kBytesPerFrame] = {};
  for (; size > 0; size -= std::min<uint64_t>(size, sizeof kZeros))
    crc = Crc(crc, kZeros, size_t(std::min<uint64_t>(size, sizeof kZeros)));
  return crc;
}

// Where the track's piece of a disc sector lies: bytes [from, to) of the
// sector, which are the track's bytes from trackByte on.
struct Piece {
  uint32_t from = 0;
  uint32_t to = 0;
  uint64_t trackByte = 0;
  uint32_t Size() const { return to - from; }
};

// Intersects the sector's disc bytes with the track's. With firstByte 23544 and 2352-byte sectors,
// sector 10 (disc bytes 23520 to 23872) gives from 24, to 2352, trackByte 0, and sector 11 gives
// from 0, to 2352, trackByte 2328.
Piece PieceOf(int64_t firstByte, uint64_t bytes, uint32_t sector) {
  const int64_t lo = std::max<int64_t>(int64_t(sector) * kSectorBytes, firstByte);
  const int64_t hi = std::min<int64_t>((int64_t(sector) + 1) * kSectorBytes, firstByte + int64_t(bytes));
  Piece p;
  p.from = uint32_t(lo - int64_t(sector) * kSectorBytes);
  p.to = uint32_t(hi - int64_t(sector) * kSectorBytes);
  p.trackByte = uint64_t(lo - firstByte);
  return p;
}

// Returns the first rule the track breaks, before any read is made.
Status CheckTrack(const SecureTrack& t) {
  if (t.framesPerRead < 1 || t.framesPerRead > kMaxFramesPerRequest)
    return Status::InvalidArgument("frames per read must be between 1 and " + std::to_string(kMaxFramesPerRequest));
  if (t.readOffsetSamples < -kMaxOffset || t.readOffsetSamples > kMaxOffset)
    return Status::InvalidArgument("the read offset must be between -44100 and 44100 samples");
  // The sum is done in 64 bits so the check itself cannot wrap; this keeps every frame number of
  // the track within 32 bits.
  if (uint64_t(t.start) + t.length > uint64_t(UINT32_MAX))
    return Status::InvalidArgument("the track ends past the last frame number");
  // Without it every frame would be silence off the disc, and nothing read.
  if (t.leadOut == 0) return Status::InvalidArgument("the disc's lead-out is not known");
  // The defeats keep a word for every frame of the disc.
  if (t.leadOut > kMaxDiscFrames) return Status::InvalidArgument("the disc's lead-out is past where any CD ends");
  return Status();
}

// "M:SS.ff" ranges of ascending frame offsets, those less than a second
// apart joined, so that damage scattered over a second reads as one place:
// "0:04.30–0:04.34, 1:02.10", at most ten ranges.
std::string Places(const std::vector<uint32_t>& frames) {
  constexpr size_t kMaxRanges = 10;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (uint32_t f : frames) {
    // `frames` must be ascending. A frame less than one second after the current range's end
    // extends that range; any other frame opens a new one.
    if (!ranges.empty() && f < ranges.back().second + kFramesPerSecond) {
      ranges.back().second = f;
    } else {
      ranges.emplace_back(f, f);
    }
  }
  std::string text;
  for (size_t i = 0; i < ranges.size() && i < kMaxRanges; ++i) {
    text += i ? ", " : "";
    text += SectorTime(ranges[i].first);
    if (ranges[i].second != ranges[i].first) text += "\u2013" + SectorTime(ranges[i].second);
  }
  // Past ten ranges only a count follows: with 13 ranges the text ends "and 3 more places".
  if (ranges.size() > kMaxRanges) text += " and " + std::to_string(ranges.size() - kMaxRanges) + " more places";
  return text;
}

}  // namespace

// Splits a frame count into whole minutes, seconds within the minute and frames within the second.
// kFramesPerMinute + 2 * kFramesPerSecond + 5 gives "1:02.05".
std::string SectorTime(uint32_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u.%02u", unsigned(frames / kFramesPerMinute),
                unsigned(frames / kFramesPerSecond % 60), unsigned(frames % kFramesPerSecond));
  return text;
}

// The disc sectors that overlap the offset track: the first sample is floored to a sector and the
// end sample is rounded up, then the span is clipped to [0, leadOut). Start 10, length 3, offset 0
// gives [10, 13). With offset +6 the samples run from 5886 to 7650, which gives [10, 14): four
// sectors for three frames.
SectorSpan TrackSectors(const SecureTrack& track) {
  if (track.length == 0) return {};
  const int64_t firstSample = int64_t(track.start) * kSamplesPerFrame + track.readOffsetSamples;
  const int64_t endSample = firstSample + int64_t(track.length) * kSamplesPerFrame;
  const int64_t from = std::max<int64_t>(FloorDiv(firstSample, kSamplesPerFrame), 0);
  const int64_t to = std::min<int64_t>(FloorDiv(endSample + kSamplesPerFrame - 1, kSamplesPerFrame), track.leadOut);
  // The span is empty when the track lies wholly before sector 0 or at or past the lead-out.
  if (from >= to) return {};
  return {uint32_t(from), uint32_t(to)};
}

// Each sector in the span starts with CRC 0 and counts as read until Add or MarkUnread says
// otherwise.
TestPassRecord::TestPassRecord(const SecureTrack& track)
    : m_track(track),
      m_span(TrackSectors(track)),
      m_firstByte(FirstByte(track)),
      m_bytes(uint64_t(track.length) * kBytesPerFrame),
      m_crc(m_span.Size(), 0),
      m_read(m_span.Size(), true) {}

// Feeds track bytes in order, continuing from m_fed, and stops at the track's length so extra
// frames are ignored. Each span sector's CRC covers only the track's part of it, which is what
// Copy compares against. Bytes before the span go only into the whole-track CRC.
void TestPassRecord::Add(const uint8_t* pcm, uint32_t frames, bool read) {
  const uint64_t end = std::min<uint64_t>(m_fed + uint64_t(frames) * kBytesPerFrame, m_bytes);
  m_trackCrc = Crc(m_trackCrc, pcm, size_t(end - m_fed));
  for (uint64_t pos = m_fed; pos < end;) {
    // m_firstByte + pos can be negative, so FloorDiv is needed here.
    const int64_t sector = FloorDiv(m_firstByte + int64_t(pos), kSectorBytes);
    // A chunk never crosses a sector boundary, so each sector's CRC grows from its own contiguous
    // bytes.
    const uint64_t sectorEnd = uint64_t((sector + 1) * kSectorBytes - m_firstByte);
    const uint64_t chunk = std::min(end, sectorEnd) - pos;
    if (sector >= m_span.first && sector < m_span.end) {
      const size_t k = size_t(sector - m_span.first);
      m_crc[k] = Crc(m_crc[k], pcm + (pos - m_fed), size_t(chunk));
      if (!read) m_read[k] = false;
    }
    pos += chunk;
  }
  m_fed = end;
}

// Compares only what fixes the track's byte layout and its span. framesPerRead is not compared, so
// a record made with another block size still matches; a different lead-out that changes the span
// does not.
bool TestPassRecord::IsFor(const SecureTrack& track) const {
  const SectorSpan span = TrackSectors(track);
  return m_track.start == track.start && m_track.length == track.length &&
         m_track.readOffsetSamples == track.readOffsetSamples && m_span.first == span.first && m_span.end == span.end;
}

// Sectors outside the span are ignored.
void TestPassRecord::MarkUnread(uint32_t sector) {
  if (sector >= m_span.first && sector < m_span.end) m_read[sector - m_span.first] = false;
}

// Reads the span once, in order, and places each delivered sector's piece at its track position.
// Returns the sectors asked for, failed ones included.
StatusOr<uint64_t> ReadTestPass(const CdDrive& drive, const SecureTrack& track, TestPassRecord& record,
                                std::vector<uint8_t>& audio, const CancelToken& cancel) {
  if (Status s = CheckTrack(track); !s.ok()) return s;
  const SectorSpan span = TrackSectors(track);
  const int64_t firstByte = FirstByte(track);
  const uint64_t bytes = uint64_t(track.length) * kBytesPerFrame;
  // Track bytes off the disc, and bytes of sectors the drive did not deliver, stay zero.
  audio.assign(bytes, 0);
  std::vector<uint8_t> block(size_t(track.framesPerRead) * kBytesPerFrame);
  std::vector<uint32_t> unread;
  uint64_t asked = 0;
  for (uint32_t at = span.first; at < span.end;) {
    if (cancel.IsCancelled()) return Status::Cancelled();
    const uint32_t count = std::min<uint32_t>(uint32_t(track.framesPerRead), span.end - at);
    StatusOr<uint32_t> got = drive.ReadFrames(at, count, block.data());
    asked += count;
    // A failed request counts as nothing delivered, and a short one keeps its leading sectors. The
    // min keeps a count above the one asked for from over-reading the block.
    const uint32_t delivered = got.ok() ? std::min(*got, count) : 0;
    for (uint32_t k = 0; k < count; ++k) {
      if (k >= delivered) {
        unread.push_back(at + k);
        continue;
      }
      const Piece p = PieceOf(firstByte, bytes, at + k);
      std::memcpy(audio.data() + p.trackByte, block.data() + size_t(k) * kBytesPerFrame + p.from, p.Size());
    }
    at += count;
  }
  // The record should be fresh: Add continues from what was fed before, so a second pass into the
  // same record adds nothing. Undelivered sectors get a CRC of zeros but lose their read mark, so
  // Copy never agrees with them.
  record.Add(audio.data(), track.length, true);
  for (uint32_t sector : unread) record.MarkUnread(sector);
  return asked;
}

// Keeps one last-read count per disc sector, capped at kMaxDiscFrames. The defeat range is clipped
// to the lead-out, and an empty or inverted range becomes the whole disc: (500, 400) gives [0,
// leadOut).
ReadHistory::ReadHistory(uint32_t leadOut, uint32_t limit, uint32_t defeatFirst, uint32_t defeatEnd)
    : m_limit(int64_t(limit)),
      m_leadOut(std::min(leadOut, kMaxDiscFrames)),
      m_defeatFirst(defeatFirst),
      m_defeatEnd(std::min(defeatEnd, m_leadOut)),
      m_lastRead(m_leadOut, kNever) {
  if (m_defeatFirst >= m_defeatEnd) {
    m_defeatFirst = 0;
    m_defeatEnd = m_leadOut;
  }
}

// Gives each sector a larger miss count than the one before it, as if the sectors had come off the
// disc in this order. Sectors at or past the lead-out are skipped.
void ReadHistory::Passed(SectorSpan span) {
  for (uint32_t d = span.first; d < std::min(span.end, m_leadOut); ++d) m_lastRead[d] = ++m_misses;
}

// Reads match a value on CRC and exact bytes. A test-pass value keeps no bytes, so for it a
// matching CRC is enough. The second agreeing instance of any value settles the dispute; an
// unmatched read is stored with a copy of its bytes.
void SecureReader::Dispute::Add(uint32_t crc, const uint8_t* piece, uint32_t size) {
  for (Value& v : values)
    if (v.crc == crc && (v.fromTest || std::memcmp(v.bytes.data(), piece, size) == 0)) {
      if (++v.count >= 2) settled = true;
      return;
    }
  values.push_back({crc, 1, false, std::vector<uint8_t>(piece, piece + size)});
}

// maxReads is at least 2, the test and copy reads that every dispute starts with; at 2 no dispute
// is ever reread. The span, first byte and length come from the test record, which
// CheckSecureTrack matched to this track.
SecureReader::SecureReader(const CdDrive& drive, const SecureTrack& track, const TestPassRecord& test,
                           const SecureReadOptions& options, const CancelToken& cancel, ReadHistory& history)
    : m_drive(drive),
      m_track(track),
      m_test(test),
      m_cancel(cancel),
      m_history(history),
      m_maxReads(std::max(options.maxReads, 2)),
      m_span(test.m_span),
      m_firstByte(test.m_firstByte),
      m_bytes(test.m_bytes),
      m_block(size_t(std::clamp(track.framesPerRead, 1, kMaxFramesPerRequest)) * kBytesPerFrame) {
  m_result.testCrc = test.m_trackCrc;
}

// One request. Sectors asked for a compare must be surely out, or the
// compare proves nothing. False when cancelled.
bool SecureReader::Read(uint32_t first, uint32_t count, bool compare, uint8_t* out, uint32_t& delivered) {
  if (m_cancel.IsCancelled()) return false;
  ReadHistory& h = m_history;
  // A compare read of any sector that is not surely out clears cacheDefeated, and Finish then
  // reports the disc as too short.
  if (compare)
    for (uint32_t d = first; d < first + count; ++d)
      if (!h.SurelyOut(d)) m_result.cacheDefeated = false;
  // Taken before the read, because the loop below rewrites the history of these very sectors.
  std::vector<bool> wasOut(count);
  for (uint32_t k = 0; k < count; ++k) wasOut[k] = h.SurelyOut(first + k);
  StatusOr<uint32_t> got = m_drive.ReadFrames(first, count, out);
  m_result.sectorsAsked += count;
  delivered = got.ok() ? std::min(*got, count) : 0;
  for (uint32_t k = 0; k < count; ++k) {
    // Only a sector that was surely out came off the disc; one that
    // failed may still have entered the cache.
    if (k < delivered && wasOut[k]) ++h.m_misses;
    // Every sector asked takes the current count. A sector answered from the cache becomes the
    // newest without the count rising.
    h.m_lastRead[first + k] = h.m_misses;
  }
  return true;
}

// `need` must be sorted ascending, since it is binary-searched and its bounds are taken from its
// ends. The loop repeats because reads that fail or come from the cache do not raise m_misses. It
// stops when enough misses have come, when no candidate is left, or with false on cancel.
template <class Excluded>
bool SecureReader::Defeat(const std::vector<uint32_t>& need, Excluded excluded) {
  ReadHistory& h = m_history;
  if (need.empty()) return true;
  const uint32_t lo = need.front(), hi = need.back() + 1;
  for (;;) {
    int64_t newest = ReadHistory::kNever;
    for (uint32_t d : need) newest = std::max(newest, h.m_lastRead[d]);
    // The sectors still to come off the disc since the newest needed sector was read. With limit
    // 1000, misses 5000 and newest 4700, that is 700.
    const int64_t missing = h.m_limit - (h.m_misses - newest);
    if (missing <= 0) return true;

    // Far from the sectors to compare first, then the longest unread.
    std::vector<std::tuple<int64_t, int64_t, uint32_t>> candidates;  // (-distance, last read, sector)
    // Only surely-out candidates are taken, since only their reads raise the miss count.
    auto consider = [&](uint32_t d) {
      if (excluded(d) || std::binary_search(need.begin(), need.end(), d) || !h.SurelyOut(d)) return;
      // Distance to the range [lo, hi): 0 for a sector inside it that is not in `need`.
      const int64_t distance = d < lo ? int64_t(lo - d) : d >= hi ? int64_t(d) - hi + 1 : 0;
      candidates.emplace_back(-distance, h.m_lastRead[d], d);
    };
    for (uint32_t d = h.m_defeatFirst; d < h.m_defeatEnd; ++d) consider(d);
    // On a short disc the track's own settled sectors serve as well.
    for (uint32_t d = m_span.first; d < m_span.end; ++d)
      if (d < h.m_defeatFirst || d >= h.m_defeatEnd) consider(d);
    if (candidates.empty()) return true;  // the compares will say the cache was not defeated
    const size_t take = std::min<size_t>(candidates.size(), size_t(missing));
    // Tuples ordered ascending put the farthest sectors first, then those with the smallest
    // last-read count, then the lowest sector; the first `take` are read.
    std::nth_element(candidates.begin(), candidates.begin() + ptrdiff_t(take - 1), candidates.end());
    std::vector<uint32_t> chosen;
    for (size_t i = 0; i < take; ++i) chosen.push_back(std::get<2>(candidates[i]));
    // Sorted so that consecutive sectors go in one request, up to a block's frames. Chosen 100,
    // 101, 102, 200 with two frames a read gives requests at 100 (two sectors), 102 and 200.
    std::sort(chosen.begin(), chosen.end());
    const size_t perRead = m_block.size() / kBytesPerFrame;
    for (size_t i = 0; i < chosen.size();) {
      size_t run = 1;
      while (i + run < chosen.size() && run < perRead && chosen[i + run] == chosen[i] + run) ++run;
      uint32_t delivered = 0;
      if (!Read(chosen[i], uint32_t(run), false, m_block.data(), delivered)) return false;
      m_result.defeatSectors += run;
      i += run;
    }
  }
}

// Hashes only the track's piece of the sector, as the test record does, so the two CRCs can be
// compared.
void SecureReader::AddRead(uint32_t d, const uint8_t* frame) {
  const Piece p = PieceOf(m_firstByte, m_bytes, d);
  m_disputes[d].Add(Crc(0, frame + p.from, p.Size()), frame + p.from, p.Size());
}

// Corrections are cleared so a cancelled read cannot be applied to the audio.
SecureReadResult SecureReader::Cancelled() {
  m_result.verdict = SecureVerdict::kCancelled;
  m_result.summary = "cancelled";
  m_result.corrections.clear();
  return m_result;
}

// The copy pass reads the span again after a defeat for each request, and builds the CRC of the
// whole track, counting undelivered sectors as zeros. A sector becomes a dispute when the copy
// disagrees with the test, when the test did not read it, or when the copy was not delivered. With
// an empty span the track is all zeros.
bool SecureReader::Copy() {
  if (m_span.Size() == 0) {
    m_result.copyCrc = CrcOfZeros(0, m_bytes);
    return true;
  }
  // Zeros for the track bytes that lie before the first sector.
  uint32_t copyCrc = CrcOfZeros(0, PieceOf(m_firstByte, m_bytes, m_span.first).trackByte);
  const uint32_t perRead = uint32_t(m_block.size() / kBytesPerFrame);
  for (uint32_t at = m_span.first; at < m_span.end;) {
    const uint32_t count = std::min(perRead, m_span.end - at);
    // Only as much as this request still needs; the rest of the copy pass
    // is kept out of the defeat.
    std::vector<uint32_t> need(count);
    std::iota(need.begin(), need.end(), at);
    const uint32_t restFirst = at, restEnd = m_span.end;
    if (!Defeat(need, [&](uint32_t d) { return d >= restFirst && d < restEnd; })) return false;
    uint32_t delivered = 0;
    if (!Read(at, count, true, m_block.data(), delivered)) return false;
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t d = at + k;
      const size_t i = d - m_span.first;
      const Piece p = PieceOf(m_firstByte, m_bytes, d);
      const uint8_t* piece = m_block.data() + size_t(k) * kBytesPerFrame + p.from;
      if (k >= delivered) {
        copyCrc = CrcOfZeros(copyCrc, p.Size());
      } else {
        copyCrc = Crc(copyCrc, piece, p.Size());
        // Agreement needs the test to have read the sector as well.
        if (m_test.m_read[i] && Crc(0, piece, p.Size()) == m_test.m_crc[i]) continue;  // agreed
      }
      Dispute& dispute = m_disputes[d];
      // Both the test and the copy count as reads, even when either one failed.
      dispute.reads = 2;
      // The test's value enters with count 1 and no bytes.
      if (m_test.m_read[i]) dispute.values.push_back({m_test.m_crc[i], 1, true, {}});
      if (k < delivered) AddRead(d, m_block.data() + size_t(k) * kBytesPerFrame);
    }
    at += count;
  }
  const Piece last = PieceOf(m_firstByte, m_bytes, m_span.end - 1);
  // Zeros for the track bytes past the last sector.
  m_result.copyCrc = CrcOfZeros(copyCrc, m_bytes - last.trackByte - last.Size());
  return true;
}

std::vector<uint32_t> SecureReader::Open() const {
  std::vector<uint32_t> open;
  for (const auto& [d, dispute] : m_disputes)
    if (!dispute.settled && dispute.reads < m_maxReads) open.push_back(d);
  return open;
}

bool SecureReader::DefeatFor(SectorSpan span) {
  std::vector<uint32_t> need(span.Size());
  std::iota(need.begin(), need.end(), span.first);
  return Defeat(need, [](uint32_t) { return false; });
}

// Every reread raises the read count, delivered or not, so an unreadable sector stops being open
// once it reaches maxReads.
bool SecureReader::Reread(uint32_t d) {
  uint32_t delivered = 0;
  if (!Read(d, 1, true, m_block.data(), delivered)) return false;
  Dispute& dispute = m_disputes[d];
  ++dispute.reads;
  if (delivered == 1) AddRead(d, m_block.data());
  return true;
}

// With a defeat, every open sector is reread. Without one, only the open sectors that are already
// surely out are reread. Returns the number reread, or -1 when cancelled.
int SecureReader::Round(bool defeat) {
  const std::vector<uint32_t> open = Open();
  if (defeat && !Defeat(open, [](uint32_t) { return false; })) return -1;
  return ReadOpen(open, !defeat);
}

int SecureReader::ReadOpen(const std::vector<uint32_t>& open, bool onlyOut) {
  int read = 0;
  for (uint32_t d : open) {
    if (onlyOut && !m_history.SurelyOut(d)) continue;
    if (!Reread(d)) return -1;
    ++read;
  }
  return read;
}

// Several readers share one defeat, made by the first reader with its span and block. The first
// reader exists whenever any sector is open.
int SecureReader::Rounds(const std::vector<SecureReader*>& readers) {
  std::vector<uint32_t> need;
  for (SecureReader* r : readers) {
    const std::vector<uint32_t> open = r->Open();
    need.insert(need.end(), open.begin(), open.end());
  }
  if (need.empty()) return 0;
  std::sort(need.begin(), need.end());
  need.erase(std::unique(need.begin(), need.end()), need.end());
  if (!readers.front()->Defeat(need, [](uint32_t) { return false; })) return -1;
  // Every open sector, so that each round ends: where the disc is too short
  // for the defeat, the compares say so.
  int read = 0;
  for (SecureReader* r : readers) {
    const int n = r->ReadOpen(r->Open(), false);
    if (n < 0) return -1;
    read += n;
  }
  return read;
}

// Each dispute takes its value with the highest count, the earlier one on a tie. A dispute with no
// value is unreadable and corrected to zeros. A settled dispute is corrected, and an unsettled one
// is suspicious.
SecureReadResult SecureReader::Finish() {
  SecureReadResult& r = m_result;
  // The two reads every sector has, the least mostReads can report.
  r.mostReads = 2;
  int correctedReads = 0;
  for (auto& [d, dispute] : m_disputes) {
    r.mostReads = std::max(r.mostReads, dispute.reads);
    const Piece p = PieceOf(m_firstByte, m_bytes, d);
    // The track frame the sector's piece begins in, which is the number Places shows.
    const uint32_t frame = uint32_t(p.trackByte / kBytesPerFrame);
    const Value* best = nullptr;
    for (const Value& v : dispute.values)
      if (!best || v.count > best->count) best = &v;
    if (!best) {
      r.unreadable.push_back(frame);
      r.corrections.push_back({p.trackByte, std::vector<uint8_t>(p.Size(), 0)});
      continue;
    }
    if (dispute.settled) {
      r.corrected.push_back(frame);
      correctedReads = std::max(correctedReads, dispute.reads);
    } else {
      r.suspicious.push_back(frame);
    }
    // A winning test-pass value keeps no bytes, so it adds no correction.
    if (!best->fromTest) r.corrections.push_back({p.trackByte, best->bytes});
  }
  std::vector<std::string> parts;
  if (!r.unreadable.empty()) parts.push_back("unreadable at " + Places(r.unreadable));
  if (!r.suspicious.empty()) parts.push_back("suspicious at " + Places(r.suspicious));
  if (!r.corrected.empty()) {
    const size_t count = r.corrected.size();
    parts.push_back("corrected: " + std::to_string(count) + (count == 1 ? " sector at " : " sectors at ") +
                    Places(r.corrected) + ", up to " + std::to_string(correctedReads) + " reads");
  }
  if (!r.cacheDefeated) parts.push_back("the disc is too short to defeat the drive's cache");
  // Unreadable outranks suspicious, which outranks corrected. A cache that was not defeated only
  // adds a note to the summary.
  r.verdict = !r.unreadable.empty()   ? SecureVerdict::kUnreadable
              : !r.suspicious.empty() ? SecureVerdict::kSuspicious
              : !r.corrected.empty()  ? SecureVerdict::kCorrected
                                      : SecureVerdict::kVerified;
  if (r.verdict == SecureVerdict::kVerified) parts.insert(parts.begin(), "copy verified");
  for (const std::string& part : parts) r.summary += (r.summary.empty() ? "" : "; ") + part;
  return r;
}

Status CheckSecureTrack(const SecureTrack& track, const TestPassRecord& test) {
  if (Status s = CheckTrack(track); !s.ok()) return s;
  if (!test.IsFor(track)) return Status::InvalidArgument("the test pass was recorded for another track");
  if (!test.Complete()) return Status::InvalidArgument("the test pass did not cover the whole track");
  return Status();
}

// Checks the track, seeds the history with the test pass, makes the copy pass, then holds rounds
// until no dispute is open. Each round raises the read count of every open sector, so the loop
// ends at maxReads at the latest.
StatusOr<SecureReadResult> SecureRead(const CdDrive& drive, const SecureTrack& track, const TestPassRecord& test,
                                      const SecureReadOptions& options, const CancelToken& cancel,
                                      const std::function<void(uint32_t disputed)>& onRound) {
  if (Status s = CheckSecureTrack(track, test); !s.ok()) return s;
  ReadHistory history(track.leadOut, options.defeatFrames, track.defeatFirst, track.defeatEnd);
  // The test pass read the track in order, just before.
  history.Passed(TrackSectors(track));
  SecureReader reader(drive, track, test, options, cancel, history);
  if (!reader.Copy()) return reader.Cancelled();
  for (;;) {
    const std::vector<uint32_t> open = reader.Open();
    if (open.empty()) break;
    // onRound gets the number of open sectors before each round.
    if (onRound) onRound(uint32_t(open.size()));
    if (reader.Round(true) < 0) return reader.Cancelled();
  }
  return reader.Finish();
}

std::string MiBText(uint64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", double(frames) * kBytesPerFrame / (1024.0 * 1024.0));
  return text;
}

// Starts from the setting and raises it to the drive's buffer plus a margin when that is larger,
// capped at kMaxDiscFrames. The note says which source was used, and whether the drive seems to
// cache.
CacheDefeat SizeCacheDefeat(const CdDrive& drive, uint32_t settingFrames, uint32_t probeEnd) {
  CacheDefeat out;
  out.frames = settingFrames;
  // Sequential reads of [p, p + n) and [p + n, p + 2n), then [p + n, p + 2n)
  // again: a drive without a cache must come back for it, which takes as
  // long as reading it the first time, or longer; one that caches it
  // answers at once.
  std::string caches;
  // The probe covers the 2n sectors just before probeEnd. A shorter disc skips it, and the note
  // then says nothing about caching.
  constexpr uint32_t n = kCacheProbeSectors / 3;
  if (probeEnd >= 2 * n) {
    const uint32_t p = probeEnd - 2 * n;
    std::vector<uint8_t> block(size_t(n) * kBytesPerFrame);
    auto timed = [&](uint32_t lba, uint64_t& micros) {
      const uint64_t start = drive.ClockMicros();
      StatusOr<uint32_t> got = drive.ReadFrames(lba, n, block.data());
      micros = drive.ClockMicros() - start;
      out.sectorsAsked += n;
      return got.ok() && *got == n;
    };
    uint64_t warm = 0, first = 0, again = 0;
    // The drive counts as caching when the second reading takes under a quarter of the first's
    // time: 8000 µs against 40000 µs qualifies, since 32000 < 40000.
    if (timed(p, warm) && timed(p + n, first) && timed(p + n, again))
      caches = again * 4 < first ? "it caches audio reads" : "it does not seem to cache audio reads";
  }
  StatusOr<uint32_t> buffer = drive.BufferSizeKiB();
  std::string said;
  if (buffer.ok()) {
    // KiB to frames, rounded up: 2048 KiB is 2097152 bytes, or 892 frames. The margin adds a
    // quarter of that, 223 frames, and one second of frames.
    const uint64_t frames = (uint64_t(*buffer) * 1024 + kBytesPerFrame - 1) / kBytesPerFrame;
    const uint64_t margin = frames + frames / 4 + kFramesPerSecond;
    said = "the drive's buffer: " + MiBText(frames);
    // The buffer only ever raises the setting, never lowers it.
    if (margin > settingFrames) {
      out.frames = uint32_t(std::min<uint64_t>(margin, kMaxDiscFrames));
      out.note = MiBText(out.frames) + ", the drive's buffer and a margin (" + said;
    }
  } else {
    said = "the drive does not say its buffer size";
  }
  if (out.note.empty()) out.note = MiBText(out.frames) + ", the setting (" + said;
  out.note += caches.empty() ? ")" : "; " + caches + ")";
  return out;
}

// Overlays the part of each correction that overlaps the block [trackByte, trackByte + size), so
// blocks may be any slice of the track. A correction at 1000 of 2352 bytes against a block at 2000
// of 4096 bytes copies 1352 bytes, from correction offset 1000 to block offset 0.
void ApplyCorrections(const SecureReadResult& result, uint64_t trackByte, uint8_t* block, size_t size) {
  const uint64_t end = trackByte + size;
  for (const SectorCorrection& c : result.corrections) {
    const uint64_t lo = std::max(c.trackByte, trackByte);
    const uint64_t hi = std::min(c.trackByte + c.bytes.size(), end);
    if (lo < hi) std::memcpy(block + (lo - trackByte), c.bytes.data() + (lo - c.trackByte), size_t(hi - lo));
  }
}

}  // namespace sonavel
