// SPDX-License-Identifier: GPL-3.0-or-later
// The secure read of one track: a second read compared with the first,
// sector by sector, with the drive's cache defeated before it, and sectors
// in dispute read again until one value has come back twice.
//
// A track's audio, shifted by the drive's read offset, lies in a run of disc
// sectors; the first and the last of them may hold audio of the neighbours
// too. The unit of every comparison is the track's piece of one disc sector:
// the bytes of that sector that belong to the track. Sectors before the
// disc's first frame or from its lead-out on are silence and never read.
//
// The rip reads a track once (the test pass) and feeds its audio to a
// TestPassRecord. A track that AccurateRip proves after that read needs
// nothing more. Any other track goes to SecureRead, which reads the copy
// pass and settles every dispute, and gives back the sectors whose audio
// differs from the test pass, for the caller to patch before the audio
// reaches a file that takes its name (ApplyCorrections).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "platform/Frames.h"
#include "platform/Status.h"
#include "rip/read/SecureReadSettings.h"

namespace sonavel {

// The longest disc: 100 minutes. A lead-out past it is no CD's.
inline constexpr uint32_t kMaxDiscFrames = 100 * kFramesPerMinute;

// "13.5 MiB" of `frames` audio frames.
std::string MiBText(uint64_t frames);

// Where a track's audio is and what a cache defeat may read.
struct SecureTrack {
  uint32_t start = 0;   // the track's first frame (logical block)
  uint32_t length = 0;  // frames of audio
  // Sample i of the track (from 0) is disc sample start * 588 + i +
  // readOffsetSamples; -44100 to 44100.
  int32_t readOffsetSamples = 0;
  uint32_t leadOut = 0;  // disc frames from here on are silence; 1 to 100 minutes
  // Disc frames [defeatFirst, defeatEnd) hold audio a cache defeat may read:
  // the disc's audio tracks. Empty (the default): [0, leadOut).
  uint32_t defeatFirst = 0;
  uint32_t defeatEnd = 0;
  int32_t framesPerRead = 26;  // frames per request of the copy pass and the defeats; 1 to 750
};

// The disc sectors [first, end) a track's audio lies in, cut to the disc.
struct SectorSpan {
  uint32_t first = 0;
  uint32_t end = 0;
  uint32_t Size() const { return end - first; }
};
SectorSpan TrackSectors(const SecureTrack& track);

// The test pass as the rip read it: the CRC-32 of the track's piece of each
// sector, whether that sector was read, and the CRC-32 of the whole track.
// Fed the track's audio in order, block by block, as the first read gives
// it. Used by one thread at a time.
class TestPassRecord {
 public:
  explicit TestPassRecord(const SecureTrack& track);

  // The next `frames` frames of the track's audio. `read` false: some of it
  // could not be read (and is silence); every sector it touches is then in
  // dispute from the start.
  void Add(const uint8_t* pcm, uint32_t frames, bool read);
  // Sector `sector` of the disc could not be read, whatever its audio was fed as.
  void MarkUnread(uint32_t sector);

  // Whether this record was made for `track`'s audio.
  bool IsFor(const SecureTrack& track) const;
  // True once the whole track has been fed.
  bool Complete() const { return m_fed == m_bytes; }
  uint32_t TrackCrc() const { return m_trackCrc; }

 private:
  friend class SecureReader;
  SecureTrack m_track;
  SectorSpan m_span;
  int64_t m_firstByte;  // disc byte of the track's first audio byte; may be negative
  uint64_t m_bytes;     // bytes of the track's audio
  uint64_t m_fed = 0;
  uint32_t m_trackCrc = 0;
  std::vector<uint32_t> m_crc;  // per sector of m_span, of its piece
  std::vector<bool> m_read;
};

// Reads the track once, in requests of framesPerRead frames, into `audio`
// (length * kBytesPerFrame bytes, silence where a read failed or off the
// disc) and feeds `record`, which must be new. For callers that hold a
// track in memory, and for tests; the rip streams its test pass instead.
// Gives the sectors asked of the drive; an error for a track that cannot be
// read at all (a bad track or record) or when cancelled.
StatusOr<uint64_t> ReadTestPass(const CdDrive& drive, const SecureTrack& track, TestPassRecord& record,
                                std::vector<uint8_t>& audio, const CancelToken& cancel);

enum class SecureVerdict {
  kVerified,    // the copy pass read every sector as the test pass did
  kCorrected,   // sectors in dispute each read one value twice
  kSuspicious,  // a sector never read the same value twice: it has its most frequent one
  kUnreadable,  // a sector never read at all: it is silence
  kCancelled,   // stopped before the end; nothing is proven
};

// Audio of the track that differs from the test pass: the bytes at
// trackByte (from the track's first byte) are to read `bytes`.
struct SectorCorrection {
  uint64_t trackByte = 0;
  std::vector<uint8_t> bytes;
};

struct SecureReadResult {
  SecureVerdict verdict = SecureVerdict::kVerified;
  // One line for the log and the window: "copy verified", "corrected: 5
  // sectors at 0:04.30–0:04.34, up to 7 reads", "suspicious at 2:41.33",
  // "unreadable at 1:02.10"; parts joined by "; ". Positions are M:SS.ff
  // from the track's start, of the track's piece of each sector.
  std::string summary;
  uint32_t testCrc = 0;  // CRC-32 of the track's audio as the test pass read it
  uint32_t copyCrc = 0;  // and as the copy pass read it (silence where it failed)
  // Sectors SecureRead asked of the drive: the copy pass, the defeats and
  // the reads of sectors in dispute. The test pass is not counted.
  uint64_t sectorsAsked = 0;
  uint64_t defeatSectors = 0;  // of those, read to defeat the cache
  // False when the disc has too little audio to put defeatFrames sectors
  // between two reads of a sector: a compare may then have met the cache,
  // and the track is not proven.
  bool cacheDefeated = true;
  int mostReads = 0;  // the most reads one sector took, the test pass's included
  // Offsets in frames from the track's start of the pieces of the sectors
  // each list names, ascending.
  std::vector<uint32_t> corrected, suspicious, unreadable;
  std::vector<SectorCorrection> corrections;  // ascending, not overlapping

  // The track's audio is what the disc holds, as far as reading can tell.
  bool Proven() const {
    return cacheDefeated && (verdict == SecureVerdict::kVerified || verdict == SecureVerdict::kCorrected);
  }
};

// The reads of one rip that a drive's cache may still answer for: for each
// sector of the disc, how many sectors were surely taken off the disc since
// it was last asked for. Shared by the secure reads of a disc's tracks, on
// the one thread that reads the disc.
class ReadHistory {
 public:
  // `limit`: the most frames the drive's cache is taken to hold (0: it has
  // none). Disc frames [defeatFirst, defeatEnd) may be read to defeat it
  // (empty: [0, leadOut)). REQUIRES: leadOut at most 100 minutes.
  ReadHistory(uint32_t leadOut, uint32_t limit, uint32_t defeatFirst = 0, uint32_t defeatEnd = 0);

  // The sectors of `span` were just read in order, each off the disc (a
  // test pass).
  void Passed(SectorSpan span);
  // Whether a cache of `limit` sectors that keeps the most recently read
  // ones surely no longer holds `sector`.
  bool SurelyOut(uint32_t sector) const { return m_misses - m_lastRead[sector] >= m_limit; }
  uint32_t Limit() const { return uint32_t(m_limit); }

 private:
  friend class SecureReader;
  static constexpr int64_t kNever = INT64_MIN / 4;
  int64_t m_limit;
  uint32_t m_leadOut;
  uint32_t m_defeatFirst;
  uint32_t m_defeatEnd;
  int64_t m_misses = 0;             // sectors surely taken off the disc so far
  std::vector<int64_t> m_lastRead;  // m_misses when each sector was last asked for
};

// The copy pass and the settling of disputes for one track, after its test
// pass. `options.maxReads` is the most reads of one sector (the test pass's
// included); the history's limit is the most frames a drive's cache is
// taken to hold.
//
// Cache defeat. A sector is compared only once the cache surely no longer
// holds it: the history counts at least `limit` other sectors taken off the
// disc since it was last read. Before each request of the copy pass, and
// before a round of reads of the sectors in dispute, the reader reads other
// sectors only as far as that count still falls short, so a track longer
// than the cache, or tested in a stretch of the disc longer than it, needs
// no such read at all. It counts only reads it knows took sectors off the
// disc (sectors it has not read since `limit` others were). It reads the
// ones farthest from the sectors about to be compared first, in ascending
// runs; on a short disc the track's own settled sectors serve as well. When
// the disc has too little audio for that, cacheDefeated is false.
//
// Disputes. A sector whose copy differs from its test (or either failed) is
// read again, one sector per request, once per round, until one value has
// come back twice or it has been read maxReads times; failed reads count.
// Then it takes its most frequent value (the earliest of equals) and makes
// the track suspicious, or, never read, silence and unreadable.
//
// `cancel` is polled before every request. Used on the thread that reads
// the disc; the drive, track, record, history and cancel outlive it.
class SecureReader {
 public:
  SecureReader(const CdDrive& drive, const SecureTrack& track, const TestPassRecord& test,
               const SecureReadOptions& options, const CancelToken& cancel, ReadHistory& history);

  // The copy pass. False when cancelled.
  bool Copy();
  // The sectors still in dispute that another read may settle, ascending.
  std::vector<uint32_t> Open() const;
  // One round: each sector of Open() read once more. `defeat`: the cache is
  // defeated first where needed; otherwise only the sectors the cache surely
  // no longer holds are read. Gives how many were read; -1 when cancelled.
  int Round(bool defeat);
  // The verdict once nothing is open (or to give up on what is): settles
  // every dispute. Once.
  SecureReadResult Finish();
  // The verdict of a read stopped by a cancel: kCancelled, no corrections.
  SecureReadResult Cancelled();

  // Reads other sectors until the cache surely holds no sector of `span`.
  // False when cancelled.
  bool DefeatFor(SectorSpan span);
  // Sectors this reader asked of the drive so far.
  uint64_t SectorsAsked() const { return m_result.sectorsAsked; }

  // One round over the open sectors of several tracks that share one
  // history, with one defeat for all of them first (the reads of the defeat
  // count for the first). -1 when cancelled, else the sectors read.
  static int Rounds(const std::vector<SecureReader*>& readers);

 private:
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
    void Add(uint32_t crc, const uint8_t* piece, uint32_t size);
  };

  bool Read(uint32_t first, uint32_t count, bool compare, uint8_t* out, uint32_t& delivered);
  // Reads sectors for which `excluded` is false until every sector of
  // `need` is surely out. False when cancelled.
  template <class Excluded>
  bool Defeat(const std::vector<uint32_t>& need, Excluded excluded);
  bool Reread(uint32_t d);
  // Reads each sector of `open` once; with `onlyOut`, only those the cache
  // surely no longer holds. The sectors read, or -1 when cancelled.
  int ReadOpen(const std::vector<uint32_t>& open, bool onlyOut);
  void AddRead(uint32_t d, const uint8_t* frame);

  const CdDrive& m_drive;
  SecureTrack m_track;
  const TestPassRecord& m_test;
  const CancelToken& m_cancel;
  ReadHistory& m_history;
  int m_maxReads;
  SectorSpan m_span;
  int64_t m_firstByte;
  uint64_t m_bytes;
  std::map<uint32_t, Dispute> m_disputes;
  std::vector<uint8_t> m_block;
  SecureReadResult m_result;
};

// The copy pass and every dispute of one track, right after its test pass,
// with a history of its own that takes the test pass to have been read just
// before (SecureReader's rules, the cache taken to hold options.defeatFrames
// sectors). `onRound`, when set, is called before each round of reads of
// sectors in dispute with how many there are. An error for a track or record
// that does not fit (record not complete, or made for another track).
// Runs on the calling thread.
StatusOr<SecureReadResult> SecureRead(const CdDrive& drive, const SecureTrack& track, const TestPassRecord& test,
                                      const SecureReadOptions& options, const CancelToken& cancel,
                                      const std::function<void(uint32_t disputed)>& onRound = {});

// Ok when `track` and `test` fit together and the record is complete, as
// SecureReader needs; otherwise why not.
Status CheckSecureTrack(const SecureTrack& track, const TestPassRecord& test);

// The cache defeat of a rip on one drive, and what it rests on.
struct CacheDefeat {
  uint32_t frames = 0;  // the most frames the drive's cache is taken to hold
  // For the log: "8.0 MiB, the setting (the drive's buffer: 2.0 MiB; it
  // caches audio reads)".
  std::string note;
  uint64_t sectorsAsked = 0;  // by the timing probe
};

// Sectors the timing probe of SizeCacheDefeat reads.
inline constexpr uint32_t kCacheProbeSectors = 3 * 26;

// Sizes the cache defeat of a rip on `drive`: asks the drive for its buffer
// (CdDrive::BufferSizeKiB) and times a re-read of sectors it has just read,
// to see whether it caches audio reads (the drive's own clock,
// CdDrive::ClockMicros). The defeat is the larger of `settingFrames` and the
// buffer with a margin (a quarter more, and a second of audio); where the
// drive does not say, the setting's. It probes kCacheProbeSectors sectors
// ending at `probeEnd` (the end of the disc's audio, which a rip reads
// last). On the thread that reads the drive, before the rip.
CacheDefeat SizeCacheDefeat(const CdDrive& drive, uint32_t settingFrames, uint32_t probeEnd);

// Overwrites the bytes of `block`, the track's audio bytes [trackByte,
// trackByte + size), that `result` corrected.
void ApplyCorrections(const SecureReadResult& result, uint64_t trackByte, uint8_t* block, size_t size);

// "M:SS.ff" of a frame offset, e.g. "2:41.33".
std::string SectorTime(uint32_t frames);

}  // namespace sonavel
