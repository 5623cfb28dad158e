// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/SecureRead.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

namespace sonavel {

namespace {

constexpr int64_t kSectorBytes = kBytesPerFrame;
constexpr int32_t kMaxFramesPerRequest = 750;
constexpr int64_t kMaxOffset = 44100;
constexpr uint32_t kMaxDiscFrames = 100 * kFramesPerMinute;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

int64_t FirstByte(const SecureTrack& t) {
  return (int64_t(t.start) * kSamplesPerFrame + t.readOffsetSamples) * kBytesPerSamplePair;
}

uint32_t Crc(uint32_t crc, const uint8_t* data, size_t size) { return uint32_t(libdeflate_crc32(crc, data, size)); }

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

Piece PieceOf(int64_t firstByte, uint64_t bytes, uint32_t sector) {
  const int64_t lo = std::max<int64_t>(int64_t(sector) * kSectorBytes, firstByte);
  const int64_t hi = std::min<int64_t>((int64_t(sector) + 1) * kSectorBytes, firstByte + int64_t(bytes));
  Piece p;
  p.from = uint32_t(lo - int64_t(sector) * kSectorBytes);
  p.to = uint32_t(hi - int64_t(sector) * kSectorBytes);
  p.trackByte = uint64_t(lo - firstByte);
  return p;
}

Status CheckTrack(const SecureTrack& t) {
  if (t.framesPerRead < 1 || t.framesPerRead > kMaxFramesPerRequest)
    return Status::InvalidArgument("frames per read must be between 1 and " + std::to_string(kMaxFramesPerRequest));
  if (t.readOffsetSamples < -kMaxOffset || t.readOffsetSamples > kMaxOffset)
    return Status::InvalidArgument("the read offset must be between -44100 and 44100 samples");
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
  if (ranges.size() > kMaxRanges) text += " and " + std::to_string(ranges.size() - kMaxRanges) + " more places";
  return text;
}

}  // namespace

std::string SectorTime(uint32_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%02u.%02u", unsigned(frames / kFramesPerMinute),
                unsigned(frames / kFramesPerSecond % 60), unsigned(frames % kFramesPerSecond));
  return text;
}

SectorSpan TrackSectors(const SecureTrack& track) {
  if (track.length == 0) return {};
  const int64_t firstSample = int64_t(track.start) * kSamplesPerFrame + track.readOffsetSamples;
  const int64_t endSample = firstSample + int64_t(track.length) * kSamplesPerFrame;
  const int64_t from = std::max<int64_t>(FloorDiv(firstSample, kSamplesPerFrame), 0);
  const int64_t to = std::min<int64_t>(FloorDiv(endSample + kSamplesPerFrame - 1, kSamplesPerFrame), track.leadOut);
  if (from >= to) return {};
  return {uint32_t(from), uint32_t(to)};
}

TestPassRecord::TestPassRecord(const SecureTrack& track)
    : m_track(track),
      m_span(TrackSectors(track)),
      m_firstByte(FirstByte(track)),
      m_bytes(uint64_t(track.length) * kBytesPerFrame),
      m_crc(m_span.Size(), 0),
      m_read(m_span.Size(), true) {}

void TestPassRecord::Add(const uint8_t* pcm, uint32_t frames, bool read) {
  const uint64_t end = std::min<uint64_t>(m_fed + uint64_t(frames) * kBytesPerFrame, m_bytes);
  m_trackCrc = Crc(m_trackCrc, pcm, size_t(end - m_fed));
  for (uint64_t pos = m_fed; pos < end;) {
    const int64_t sector = FloorDiv(m_firstByte + int64_t(pos), kSectorBytes);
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

bool TestPassRecord::IsFor(const SecureTrack& track) const {
  const SectorSpan span = TrackSectors(track);
  return m_track.start == track.start && m_track.length == track.length &&
         m_track.readOffsetSamples == track.readOffsetSamples && m_span.first == span.first && m_span.end == span.end;
}

void TestPassRecord::MarkUnread(uint32_t sector) {
  if (sector >= m_span.first && sector < m_span.end) m_read[sector - m_span.first] = false;
}

StatusOr<uint64_t> ReadTestPass(const CdDrive& drive, const SecureTrack& track, TestPassRecord& record,
                                std::vector<uint8_t>& audio, const std::atomic<bool>& cancel) {
  if (Status s = CheckTrack(track); !s.ok()) return s;
  const SectorSpan span = TrackSectors(track);
  const int64_t firstByte = FirstByte(track);
  const uint64_t bytes = uint64_t(track.length) * kBytesPerFrame;
  audio.assign(bytes, 0);
  std::vector<uint8_t> block(size_t(track.framesPerRead) * kBytesPerFrame);
  std::vector<uint32_t> unread;
  uint64_t asked = 0;
  for (uint32_t at = span.first; at < span.end;) {
    if (cancel.load()) return Status::Cancelled();
    const uint32_t count = std::min<uint32_t>(uint32_t(track.framesPerRead), span.end - at);
    StatusOr<uint32_t> got = drive.ReadFrames(at, count, block.data());
    asked += count;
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
  record.Add(audio.data(), track.length, true);
  for (uint32_t sector : unread) record.MarkUnread(sector);
  return asked;
}

// One track's copy pass and disputes; SecureRead's working state.
class SecureReader {
 public:
  SecureReader(const CdDrive& drive, const SecureTrack& track, const TestPassRecord& test,
               const SecureReadOptions& options, const std::atomic<bool>& cancel,
               std::function<void(uint32_t)> onRound)
      : m_drive(drive),
        m_track(track),
        m_test(test),
        m_cancel(cancel),
        m_onRound(std::move(onRound)),
        m_limit(int64_t(options.defeatFrames)),
        m_maxReads(std::max(options.maxReads, 2)),
        m_span(test.m_span),
        m_firstByte(test.m_firstByte),
        m_bytes(test.m_bytes) {
    m_defeatFirst = track.defeatFirst;
    m_defeatEnd = std::min(track.defeatEnd, track.leadOut);
    if (m_defeatFirst >= m_defeatEnd) {
      m_defeatFirst = 0;
      m_defeatEnd = track.leadOut;
    }
    m_lo = std::min(m_span.first, m_defeatFirst);
    const uint32_t hi = std::max(m_span.end, m_defeatEnd);
    m_lastRead.assign(hi - m_lo, kNever);
    // The test pass read the track in order, just before.
    for (uint32_t d = m_span.first; d < m_span.end; ++d) m_lastRead[d - m_lo] = ++m_misses;
    m_result.testCrc = test.m_trackCrc;
  }

  StatusOr<SecureReadResult> Run();

 private:
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::min() / 4;

  struct Value {
    uint32_t crc = 0;
    int count = 0;
    bool fromTest = false;       // the test pass's value: the caller holds its bytes
    std::vector<uint8_t> bytes;  // the piece, unless fromTest
  };
  struct Dispute {
    int reads = 0;
    bool settled = false;
    std::vector<Value> values;  // in the order first seen
    void Add(uint32_t crc, const uint8_t* piece, uint32_t size) {
      for (Value& v : values)
        if (v.crc == crc && (v.fromTest || std::memcmp(v.bytes.data(), piece, size) == 0)) {
          if (++v.count >= 2) settled = true;
          return;
        }
      values.push_back({crc, 1, false, std::vector<uint8_t>(piece, piece + size)});
    }
  };

  // Whether `sector` is surely out of a cache of m_limit sectors that keeps
  // the most recently read ones.
  bool SurelyOut(uint32_t sector) const { return m_misses - m_lastRead[sector - m_lo] >= m_limit; }

  // One request. Sectors asked for a compare must be surely out, or the
  // compare proves nothing. False when cancelled.
  bool Read(uint32_t first, uint32_t count, bool compare, uint8_t* out, uint32_t& delivered) {
    if (m_cancel.load()) return false;
    if (compare)
      for (uint32_t d = first; d < first + count; ++d)
        if (!SurelyOut(d)) m_result.cacheDefeated = false;
    std::vector<bool> wasOut(count);
    for (uint32_t k = 0; k < count; ++k) wasOut[k] = SurelyOut(first + k);
    StatusOr<uint32_t> got = m_drive.ReadFrames(first, count, out);
    m_result.sectorsAsked += count;
    delivered = got.ok() ? std::min(*got, count) : 0;
    for (uint32_t k = 0; k < count; ++k) {
      // Only a sector that was surely out came off the disc; one that
      // failed may still have entered the cache.
      if (k < delivered && wasOut[k]) ++m_misses;
      m_lastRead[first + k - m_lo] = m_misses;
    }
    return true;
  }

  // Reads sectors not in `about` (indexed from m_span.first) until every
  // sector of it is surely out. False when cancelled.
  bool Defeat(const std::vector<bool>& about);

  // Folds one read of sector d (its whole frame) into the disputes.
  void AddRead(uint32_t d, const uint8_t* frame) {
    const Piece p = PieceOf(m_firstByte, m_bytes, d);
    m_disputes[d].Add(Crc(0, frame + p.from, p.Size()), frame + p.from, p.Size());
  }

  SecureReadResult Cancelled() {
    m_result.verdict = SecureVerdict::kCancelled;
    m_result.summary = "cancelled";
    m_result.corrections.clear();
    return m_result;
  }
  void Settle();

  const CdDrive& m_drive;
  const SecureTrack& m_track;
  const TestPassRecord& m_test;
  const std::atomic<bool>& m_cancel;
  std::function<void(uint32_t)> m_onRound;
  int64_t m_limit;
  int m_maxReads;
  SectorSpan m_span;
  int64_t m_firstByte;
  uint64_t m_bytes;
  uint32_t m_defeatFirst = 0;
  uint32_t m_defeatEnd = 0;
  uint32_t m_lo = 0;
  int64_t m_misses = 0;             // sectors surely taken off the disc so far
  std::vector<int64_t> m_lastRead;  // m_misses when each sector was last asked for
  std::map<uint32_t, Dispute> m_disputes;
  SecureReadResult m_result;
};

bool SecureReader::Defeat(const std::vector<bool>& about) {
  std::vector<uint8_t> block(size_t(m_track.framesPerRead) * kBytesPerFrame);
  for (;;) {
    int64_t newest = kNever;
    for (uint32_t k = 0; k < about.size(); ++k)
      if (about[k]) newest = std::max(newest, m_lastRead[m_span.first + k - m_lo]);
    const int64_t need = m_limit - (m_misses - newest);
    if (need <= 0) return true;

    // Far from the track first, then the longest unread.
    std::vector<std::tuple<int64_t, int64_t, uint32_t>> candidates;  // (-distance, last read, sector)
    for (uint32_t d = m_defeatFirst; d < m_defeatEnd; ++d) {
      const bool inside = d >= m_span.first && d < m_span.end;
      if ((inside && about[d - m_span.first]) || !SurelyOut(d)) continue;
      const int64_t distance = d < m_span.first ? m_span.first - d : inside ? 0 : int64_t(d) - m_span.end + 1;
      candidates.emplace_back(-distance, m_lastRead[d - m_lo], d);
    }
    if (candidates.empty()) return true;  // the compares will say the cache was not defeated
    const size_t take = std::min<size_t>(candidates.size(), size_t(need));
    std::nth_element(candidates.begin(), candidates.begin() + (take - 1), candidates.end());
    std::vector<uint32_t> chosen;
    for (size_t i = 0; i < take; ++i) chosen.push_back(std::get<2>(candidates[i]));
    std::sort(chosen.begin(), chosen.end());
    for (size_t i = 0; i < chosen.size();) {
      size_t run = 1;
      while (i + run < chosen.size() && run < size_t(m_track.framesPerRead) && chosen[i + run] == chosen[i] + run) ++run;
      uint32_t delivered = 0;
      if (!Read(chosen[i], uint32_t(run), false, block.data(), delivered)) return false;
      m_result.defeatSectors += run;
      i += run;
    }
  }
}

StatusOr<SecureReadResult> SecureReader::Run() {
  const uint32_t n = m_span.Size();
  uint32_t copyCrc = 0;
  if (n == 0) {
    m_result.copyCrc = CrcOfZeros(0, m_bytes);
    m_result.summary = "copy verified";
    return m_result;
  }
  // The copy pass.
  if (!Defeat(std::vector<bool>(n, true))) return Cancelled();
  copyCrc = CrcOfZeros(copyCrc, PieceOf(m_firstByte, m_bytes, m_span.first).trackByte);
  std::vector<uint8_t> block(size_t(m_track.framesPerRead) * kBytesPerFrame);
  for (uint32_t at = m_span.first; at < m_span.end;) {
    const uint32_t count = std::min<uint32_t>(uint32_t(m_track.framesPerRead), m_span.end - at);
    uint32_t delivered = 0;
    if (!Read(at, count, true, block.data(), delivered)) return Cancelled();
    for (uint32_t k = 0; k < count; ++k) {
      const uint32_t d = at + k;
      const size_t i = d - m_span.first;
      const Piece p = PieceOf(m_firstByte, m_bytes, d);
      const uint8_t* piece = block.data() + size_t(k) * kBytesPerFrame + p.from;
      if (k >= delivered) {
        copyCrc = CrcOfZeros(copyCrc, p.Size());
      } else {
        copyCrc = Crc(copyCrc, piece, p.Size());
        if (m_test.m_read[i] && Crc(0, piece, p.Size()) == m_test.m_crc[i]) continue;  // agreed
      }
      Dispute& dispute = m_disputes[d];
      dispute.reads = 2;
      if (m_test.m_read[i]) dispute.values.push_back({m_test.m_crc[i], 1, true, {}});
      if (k < delivered) AddRead(d, block.data() + size_t(k) * kBytesPerFrame);
    }
    at += count;
  }
  const Piece last = PieceOf(m_firstByte, m_bytes, m_span.end - 1);
  m_result.copyCrc = CrcOfZeros(copyCrc, m_bytes - last.trackByte - last.Size());

  // Rounds: each sector still in dispute once more, after a defeat.
  for (;;) {
    std::vector<bool> about(n, false);
    bool any = false;
    for (auto& [d, dispute] : m_disputes)
      if (!dispute.settled && dispute.reads < m_maxReads) about[d - m_span.first] = any = true;
    if (!any) break;
    if (m_onRound) m_onRound(uint32_t(std::count(about.begin(), about.end(), true)));
    if (!Defeat(about)) return Cancelled();
    for (auto& [d, dispute] : m_disputes) {
      if (!about[d - m_span.first]) continue;
      uint32_t delivered = 0;
      if (!Read(d, 1, true, block.data(), delivered)) return Cancelled();
      ++dispute.reads;
      if (delivered == 1) AddRead(d, block.data());
    }
  }
  Settle();
  return m_result;
}

void SecureReader::Settle() {
  SecureReadResult& r = m_result;
  r.mostReads = 2;
  int correctedReads = 0;
  for (auto& [d, dispute] : m_disputes) {
    r.mostReads = std::max(r.mostReads, dispute.reads);
    const Piece p = PieceOf(m_firstByte, m_bytes, d);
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
  r.verdict = !r.unreadable.empty()   ? SecureVerdict::kUnreadable
              : !r.suspicious.empty() ? SecureVerdict::kSuspicious
              : !r.corrected.empty()  ? SecureVerdict::kCorrected
                                      : SecureVerdict::kVerified;
  if (r.verdict == SecureVerdict::kVerified) parts.insert(parts.begin(), "copy verified");
  for (const std::string& part : parts) r.summary += (r.summary.empty() ? "" : "; ") + part;
}

StatusOr<SecureReadResult> SecureRead(const CdDrive& drive, const SecureTrack& track, const TestPassRecord& test,
                                      const SecureReadOptions& options, const std::atomic<bool>& cancel,
                                      const std::function<void(uint32_t disputed)>& onRound) {
  if (Status s = CheckTrack(track); !s.ok()) return s;
  if (!test.IsFor(track))
    return Status::InvalidArgument("the test pass was recorded for another track");
  if (!test.Complete()) return Status::InvalidArgument("the test pass did not cover the whole track");
  SecureReader reader(drive, track, test, options, cancel, onRound);
  return reader.Run();
}

void ApplyCorrections(const SecureReadResult& result, uint64_t trackByte, uint8_t* block, size_t size) {
  const uint64_t end = trackByte + size;
  for (const SectorCorrection& c : result.corrections) {
    const uint64_t lo = std::max(c.trackByte, trackByte);
    const uint64_t hi = std::min(c.trackByte + c.bytes.size(), end);
    if (lo < hi) std::memcpy(block + (lo - trackByte), c.bytes.data() + (lo - c.trackByte), size_t(hi - lo));
  }
}

}  // namespace sonavel
