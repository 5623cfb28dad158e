// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/DiscRipper.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <numeric>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "platform/File.h"
#include "platform/ThreadSafety.h"
#include "rip/files/DiscImage.h"
#include "rip/encode/FlacEncoder.h"
#include "rip/encode/Mp3Encoder.h"
#include "rip/encode/OpusEncoder.h"
#include "rip/RipParts.h"
#include "rip/read/SecureRead.h"

namespace sonavel {

namespace {

// Passes every call on to `inner`, one call at a time.
class SerialProgress final : public RipProgress {
 public:
  explicit SerialProgress(RipProgress& inner) : m_inner(&inner) {}
  void StartTrack(int track) override {
    MutexLock lock(m_mutex);
    m_inner->StartTrack(track);
  }
  void ReportProgress(int track, uint32_t framesDone) override {
    MutexLock lock(m_mutex);
    m_inner->ReportProgress(track, framesDone);
  }
  void TrackDone(int track, const TrackRipResult& result) override {
    MutexLock lock(m_mutex);
    m_inner->TrackDone(track, result);
  }
  void ReadPass(int track, Pass pass, uint32_t sectors) override {
    MutexLock lock(m_mutex);
    m_inner->ReadPass(track, pass, sectors);
  }

 private:
  Mutex m_mutex;
  RipProgress* const m_inner PT_GUARDED_BY(m_mutex);
};

// One block of a track's audio on its way from the reader to the encoder.
struct Block {
  std::vector<uint8_t> pcm;
  uint32_t frames = 0;
  bool read = false;
};

// The blocks of one encoding thread, reused for every track it takes.
using Ring = std::vector<Block>;

// The folder of the spool files: $TMPDIR, /tmp when unset.
std::string SpoolFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder && *folder ? folder : "/tmp";
}

// An unnamed temporary file holding blocks of one track, block n in the
// record at n * recordBytes. Owns its descriptor; the reader writes, the
// encoder reads, each record once and a record only after it was written.
class SpoolFile {
 public:
  // A new file in `dir`, gone from the folder from the start; null when none
  // can be made.
  static std::shared_ptr<SpoolFile> Make(const std::string& dir, size_t recordBytes) {
    UniqueFd fd;
#ifdef O_TMPFILE
    fd.Reset(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
#endif
    if (!fd.Valid()) {
      std::string path = dir + "/.sonavel-spool-XXXXXX";
      fd.Reset(::mkostemp(path.data(), O_CLOEXEC));
      if (!fd.Valid()) return nullptr;
      ::unlink(path.c_str());
    }
    return std::shared_ptr<SpoolFile>(new SpoolFile(std::move(fd), recordBytes));
  }

  // Writes `bytes` bytes as record `n`. A failure when they could not all
  // be written (a full or broken folder).
  Status Write(size_t n, const uint8_t* data, size_t bytes) {
    return WriteAllAt(m_fd.Get(), data, bytes, uint64_t(n) * m_recordBytes);
  }
  // Reads `bytes` bytes of record `n`; a failure saying why they could not
  // be read.
  Status Read(size_t n, uint8_t* data, size_t bytes) const {
    return ReadExactlyAt(m_fd.Get(), data, bytes, uint64_t(n) * m_recordBytes);
  }

 private:
  SpoolFile(UniqueFd fd, size_t recordBytes) : m_fd(std::move(fd)), m_recordBytes(recordBytes) {}
  UniqueFd m_fd;
  size_t m_recordBytes;
};

// "13.5 MiB" of `frames` audio frames.
std::string MiB(uint64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MiB", double(frames) * kBytesPerFrame / (1024.0 * 1024.0));
  return text;
}

// The verdict on a track whose two reads agree while the database proves
// other tracks of the disc but not it.
constexpr const char* kArDisagrees =
    "AccurateRip disagrees while the other tracks match: the drive may read these sectors the same wrong way every time";

// The reader's half of one track's read: in secure mode the first read's
// record, its AccurateRip checksums and a copy of its audio, then the
// verdict; in burst mode only the sectors asked. Add and Decide on the
// thread that reads the track; the rest after Decide, on the thread that
// settles the file.
class TrackProof {
 public:
  // The longest disc: 100 minutes.
  static constexpr uint32_t kMaxLeadOut = 100 * 60 * kFramesPerSecond;

  // `toFile`: the copy may go to a file in SpoolFolder(); otherwise, or when
  // none can be made, it is kept in memory.
  TrackProof(const RipSource& source, const TrackJob& job, const RipOptions& options, uint32_t leadOut,
             bool noCache, bool toFile)
      : m_job(job),
        m_options(options),
        m_secure(options.secure.mode == ReadMode::kSecure),
        m_framesPerRead(uint32_t(std::clamp(source.framesPerRead, 1, kMaxFramesPerRead))),
        m_sums(job.entry.length, job.firstAudioTrack, job.lastAudioTrack),
        m_track{.start = job.entry.start,
                .length = job.entry.length,
                .readOffsetSamples = source.readOffsetSamples,
                .leadOut = leadOut,
                .framesPerRead = source.framesPerRead},
        m_readOptions(options.secure) {
    // The record keeps a word per sector: only for a track inside a CD.
    if (m_secure && leadOut > 0 && leadOut <= kMaxLeadOut && uint64_t(m_track.start) + m_track.length <= leadOut)
      m_record.emplace(m_track);
    // A disc image has no cache to defeat.
    if (noCache) m_readOptions.defeatFrames = 0;
    m_report.secure = m_secure;
    if (m_secure) m_report.cacheDefeat = m_readOptions.defeatNote;
    if (m_secure && toFile) m_copy = SpoolFile::Make(SpoolFolder(), 1);
  }

  // The next block of the first read, in order.
  void Add(const uint8_t* pcm, uint32_t frames, bool read) {
    if (!m_secure) return;
    const size_t bytes = size_t(frames) * kBytesPerFrame;
    if (m_record) m_record->Add(pcm, frames, read);
    m_sums.Add(pcm, bytes);
    m_allRead = m_allRead && read;
    if (m_copyError.empty()) {
      if (m_copy) {
        if (Status kept = m_copy->Write(size_t(m_copied), pcm, bytes); !kept.ok()) m_copyError = kept.message();
      } else {
        try {
          m_memory.insert(m_memory.end(), pcm, pcm + bytes);
        } catch (const std::bad_alloc&) {
          m_copyError = "out of memory";
        }
      }
    }
    m_copied += bytes;
  }

  // After the first read: true when that decides the track (burst mode,
  // proven by the database, cancelled, or not to be checked); otherwise its
  // copy pass is due (Copy, then rounds through Reader(), then Conclude).
  // `history` (which secure mode needs) learns that the first read took
  // the track's sectors off the disc. `firstPass` is the sectors the first read asked; `stopped`: the
  // first read did not reach the track's end.
  bool Tested(const CdDrive& drive, ReadHistory* history, const CancelToken& cancel, uint64_t firstPass,
              bool stopped) {
    m_report.passes = 1;
    m_report.sectorsAsked = firstPass;
    if (!m_secure) return true;
    if (!m_record) {
      m_report.proof = ReadProof::kSuspicious;
      m_report.summary = "not checked: the track lies past where any CD ends";
      return true;
    }
    if (stopped || !m_record->Complete()) {
      m_cancelled = true;
      m_report.summary = "cancelled";
      return true;
    }
    history->Passed(TrackSectors(m_track));
    if (m_allRead && m_options.accurateRip) {
      const int confidence = m_options.accurateRip(m_job.trackIndex, m_sums.Result());
      if (confidence >= 0) {
        m_confidence = confidence;
        m_report.proof = ReadProof::kAccurate;
        m_report.summary = "accurate after one read (confidence " + std::to_string(confidence) + ")";
        return true;
      }
    }
    if (cancel.IsCancelled()) {
      m_cancelled = true;
      m_report.summary = "cancelled";
      return true;
    }
    if (Status fits = CheckSecureTrack(m_track, *m_record); !fits.ok()) {
      m_report.proof = ReadProof::kSuspicious;
      m_report.summary = "not checked: " + fits.message();
      return true;
    }
    m_reader.emplace(drive, m_track, *m_record, m_readOptions, cancel, *history);
    return false;
  }

  // The copy pass, after Tested gave false. False when cancelled.
  bool Copy(RipProgress& progress) {
    progress.ReadPass(m_job.trackIndex, RipProgress::Pass::kChecking, TrackSectors(m_track).Size());
    return m_reader->Copy();
  }
  // The secure read in progress between Tested and Conclude; null otherwise.
  SecureReader* Reader() { return m_reader ? &*m_reader : nullptr; }
  // Sectors still in dispute; 0 without a secure read in progress.
  uint32_t Open() const { return m_reader ? uint32_t(m_reader->Open().size()) : 0; }
  int TrackIndex() const { return m_job.trackIndex; }
  // Decides the track from its secure read: its verdict, or cancelled.
  void Conclude(bool cancelled) {
    if (!m_reader) {
      if (cancelled) {
        m_cancelled = true;
        m_report.summary = "cancelled";
      }
      return;
    }
    Conclude(cancelled ? m_reader->Cancelled() : m_reader->Finish());
    m_reader.reset();
  }

  // Tested, and right after it the copy pass and every round of the
  // disputes, with a defeat of the cache before each where needed: for a
  // track read on its own.
  void Decide(const CdDrive& drive, RipProgress& progress, const CancelToken& cancel, uint64_t firstPass,
              bool stopped, uint32_t leadOut, uint32_t limit) {
    if (!m_secure) return (void)Tested(drive, nullptr, cancel, firstPass, stopped);
    ReadHistory history(leadOut, limit);
    if (Tested(drive, &history, cancel, firstPass, stopped)) return;
    if (!Copy(progress)) return Conclude(true);
    for (uint32_t open; (open = Open()) > 0;) {
      progress.ReadPass(m_job.trackIndex, RipProgress::Pass::kRereading, open);
      if (m_reader->Round(true) < 0) return Conclude(true);
    }
    Conclude(false);
  }

 private:
  void Conclude(SecureReadResult read) {
    m_result = std::move(read);
    m_report.passes = 2;
    m_report.summary = m_result.summary;
    m_report.testCrc = m_result.testCrc;
    m_report.copyCrc = m_result.copyCrc;
    m_report.mostReads = m_result.mostReads;
    m_report.corrected = m_result.corrected;
    m_report.suspicious = m_result.suspicious;
    m_report.sectorsAsked += m_result.sectorsAsked;
    switch (m_result.verdict) {
      case SecureVerdict::kVerified: m_report.proof = ReadProof::kVerified; break;
      case SecureVerdict::kCorrected: m_report.proof = ReadProof::kCorrected; break;
      case SecureVerdict::kSuspicious: m_report.proof = ReadProof::kSuspicious; break;
      case SecureVerdict::kUnreadable: m_report.proof = ReadProof::kUnreadable; break;
      case SecureVerdict::kCancelled:
        m_cancelled = true;
        m_report.summary = "cancelled";
        m_report.passes = 1;
        break;
    }
    // Two reads that a cache may have answered prove nothing: the track is
    // never ok, and says why.
    if (!m_result.cacheDefeated &&
        (m_report.proof == ReadProof::kVerified || m_report.proof == ReadProof::kCorrected)) {
      m_report.proof = ReadProof::kSuspicious;
      m_report.cacheMayHaveAnswered = true;
      m_report.summary = "not proven: the drive's cache may have answered the second read (the disc is too short "
                         "to defeat a cache of " + MiB(m_readOptions.defeatFrames) + ")";
    }
  }

 public:
  // The database's confidence in the first read, when it proved it; -1 otherwise.
  int FirstReadConfidence() const { return m_confidence; }
  // Whether the audio as it is to be written (the first read with its
  // corrections) was proven by two reads.
  bool ReadTwice() const {
    return !m_cancelled && (m_report.proof == ReadProof::kVerified || m_report.proof == ReadProof::kCorrected);
  }
  // The database's confidence in the audio as it is to be written, after
  // Conclude; -1 when it does not prove it. Reads the kept first read back.
  int WrittenConfidence() const {
    if (!m_options.accurateRip || !ReadTwice() || !m_copyError.empty()) return -1;
    if (m_result.corrections.empty()) return m_options.accurateRip(m_job.trackIndex, m_sums.Result());
    ChecksumAccumulator sums(m_job.entry.length, m_job.firstAudioTrack, m_job.lastAudioTrack);
    std::vector<uint8_t> block(size_t(m_framesPerRead) * kBytesPerFrame);
    for (uint32_t done = 0; done < m_job.entry.length;) {
      const uint32_t frames = std::min(m_framesPerRead, m_job.entry.length - done);
      const size_t bytes = size_t(frames) * kBytesPerFrame;
      const uint64_t at = uint64_t(done) * kBytesPerFrame;
      if (m_copy) {
        if (!m_copy->Read(size_t(at), block.data(), bytes).ok()) return -1;
      } else {
        std::copy_n(m_memory.begin() + ptrdiff_t(at), bytes, block.begin());
      }
      ApplyCorrections(m_result, at, block.data(), bytes);
      sums.Add(block.data(), bytes);
      done += frames;
    }
    return m_options.accurateRip(m_job.trackIndex, sums.Result());
  }

  // A third read of the whole track, the cache defeated before it, for a
  // track whose two reads agree but which the database does not prove while
  // other tracks of the disc match it: the drive may read some sectors the
  // same wrong way every time. The new read is kept when the database
  // proves it with confidence 2 or more; otherwise the track is suspicious.
  // On the reading thread, after Conclude. False when cancelled: the track
  // is then cancelled.
  bool ReadAgain(const RipSource& source, ReadHistory& history, const CancelToken& cancel,
                 RipProgress& progress) {
    const SectorSpan span = TrackSectors(m_track);
    progress.ReadPass(m_job.trackIndex, RipProgress::Pass::kChecking, span.Size());
    SecureReader defeat(source.drive, m_track, *m_record, m_readOptions, cancel, history);
    const bool defeated = defeat.DefeatFor(span);
    m_report.sectorsAsked += defeat.SectorsAsked();
    if (!defeated) return Cancel();
    std::shared_ptr<SpoolFile> copy = SpoolFile::Make(SpoolFolder(), 1);
    std::vector<uint8_t> memory;
    ChecksumAccumulator sums(m_job.entry.length, m_job.firstAudioTrack, m_job.lastAudioTrack);
    DiscReader reader(source);
    std::vector<uint8_t> block(size_t(m_framesPerRead) * kBytesPerFrame);
    bool allRead = true;
    std::string copyError;
    for (uint32_t done = 0; done < m_job.entry.length;) {
      if (cancel.IsCancelled()) {
        m_report.sectorsAsked += reader.SectorsAsked();
        return Cancel();
      }
      const uint32_t frames = std::min(m_framesPerRead, m_job.entry.length - done);
      const size_t bytes = size_t(frames) * kBytesPerFrame;
      allRead = reader.Read(m_job.entry, done, frames, block.data()) && allRead;
      sums.Add(block.data(), bytes);
      if (copy) {
        if (Status kept = copy->Write(size_t(done) * kBytesPerFrame, block.data(), bytes); !kept.ok())
          copyError = kept.message();
      } else {
        try {
          memory.insert(memory.end(), block.data(), block.data() + bytes);
        } catch (const std::bad_alloc&) {
          copyError = "out of memory";
        }
      }
      done += frames;
    }
    history.Passed(span);
    m_report.sectorsAsked += reader.SectorsAsked();
    const int confidence = allRead && copyError.empty() ? m_options.accurateRip(m_job.trackIndex, sums.Result()) : -1;
    if (confidence >= 2) {
      m_copy = std::move(copy);
      m_memory = std::move(memory);
      m_copyError.clear();
      m_result.corrections.clear();
      m_result.unreadable.clear();
      m_readAgain = true;
      m_report.proof = ReadProof::kAccurate;
      m_report.summary += "; accurate after a third read (confidence " + std::to_string(confidence) + ")";
      return true;
    }
    m_report.proof = ReadProof::kSuspicious;
    m_report.databaseDisagrees = true;
    m_report.summary = kArDisagrees;
    return true;
  }

  // Cancels the track after Conclude. Always false.
  bool Cancel() {
    m_cancelled = true;
    m_report.summary = "cancelled";
    return false;
  }

  const SecureTrackReport& Report() const { return m_report; }
  bool Cancelled() const { return m_cancelled; }
  // The file written from the first read holds audio the verdict corrected.
  bool Rewrite() const { return !m_cancelled && (m_readAgain || !m_result.corrections.empty()); }

  // The track written again from the copy of its first read, with the
  // corrections applied, by `source`'s rules; the first file is gone.
  TrackRipResult WriteAgain(const RipSource& source, RipProgress& progress) const {
    std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(m_options);
    TrackWriter writer(m_job, *encoder, progress);
    if (writer.Begin(source, false)) {
      if (!m_copyError.empty()) writer.Fail("Cannot keep the track's first read for its corrections: " + m_copyError);
      std::vector<uint8_t> block(size_t(m_framesPerRead) * kBytesPerFrame);
      const uint32_t length = m_job.entry.length;
      for (uint32_t done = 0; done < length && m_copyError.empty();) {
        const uint32_t frames = std::min(m_framesPerRead, length - done);
        const size_t bytes = size_t(frames) * kBytesPerFrame;
        const uint64_t at = uint64_t(done) * kBytesPerFrame;
        if (m_copy) {
          if (Status back = m_copy->Read(size_t(at), block.data(), bytes); !back.ok()) {
            writer.Fail(back.WithContext("Cannot read back the track's audio"));
            break;
          }
        } else {
          std::copy_n(m_memory.begin() + ptrdiff_t(at), bytes, block.begin());
        }
        ApplyCorrections(m_result, at, block.data(), bytes);
        const auto unread = std::lower_bound(m_result.unreadable.begin(), m_result.unreadable.end(), done);
        const bool read = unread == m_result.unreadable.end() || *unread >= done + frames;
        if (!writer.Add(block.data(), frames, read)) break;
        done += frames;
      }
    }
    if (m_report.Doubtful()) writer.SetDoubtful();
    TrackRipResult result = writer.Finish(false);
    result.secure = m_report;
    return result;
  }

 private:
  const TrackJob& m_job;
  const RipOptions& m_options;
  const bool m_secure;
  const uint32_t m_framesPerRead;
  ChecksumAccumulator m_sums;
  SecureTrack m_track;
  std::optional<TestPassRecord> m_record;  // secure mode, for a track inside a CD
  std::optional<SecureReader> m_reader;    // between Tested and Conclude
  int m_confidence = -1;                   // the database's in the first read; -1: it did not prove it
  bool m_readAgain = false;                // the file is written from a third read (ReadAgain)
  SecureReadOptions m_readOptions;
  bool m_allRead = true;
  // The first read's audio: in the file, or in memory when none could be made.
  std::shared_ptr<SpoolFile> m_copy;
  std::vector<uint8_t> m_memory;
  uint64_t m_copied = 0;
  std::string m_copyError;  // why the copy is not whole
  bool m_cancelled = false;
  SecureReadResult m_result;
  SecureTrackReport m_report;
};

// Settles a track's file once its reader has decided: as written, or
// written again with the corrections, or removed after a cancel.
TrackRipResult SettleTrack(TrackWriter& writer, const TrackProof& proof, const RipSource& source,
                           RipProgress& progress) {
  if (proof.Cancelled()) {
    TrackRipResult result = writer.Finish(true);
    result.secure = proof.Report();
    return result;
  }
  if (proof.Rewrite() && !writer.Failed()) {
    writer.Discard();
    return proof.WriteAgain(source, progress);
  }
  if (proof.Report().Doubtful()) writer.SetDoubtful();
  TrackRipResult result = writer.Finish(false);
  result.secure = proof.Report();
  return result;
}

// One track read and encoded on the calling thread, as RipTrack does, and in
// secure mode proven before its file takes its name.
TrackRipResult RipOneTrack(const RipSource& source, const TrackJob& job, const RipOptions& options,
                           RipProgress& progress, const CancelToken& cancel, uint32_t leadOut, bool noCache,
                           bool copyToFile) {
  std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(options);
  TrackWriter writer(job, *encoder, progress);
  if (!writer.Begin(source)) return writer.Finish(false);
  TrackProof proof(source, job, options, leadOut, noCache, copyToFile);
  DiscReader reader(source);
  std::vector<uint8_t> block(size_t(source.framesPerRead) * kBytesPerFrame);
  const uint32_t length = job.entry.length;
  bool cancelled = false;
  while (writer.Done() < length) {
    if (cancel.IsCancelled()) {
      cancelled = true;
      break;
    }
    const uint32_t frames = std::min<uint32_t>(uint32_t(source.framesPerRead), length - writer.Done());
    const bool read = reader.Read(job.entry, writer.Done(), frames, block.data());
    proof.Add(block.data(), frames, read);
    if (!writer.Add(block.data(), frames, read)) break;
  }
  if (writer.Failed()) return writer.Finish(false);
  proof.Decide(source.drive, progress, cancel, reader.SectorsAsked(), cancelled, leadOut,
               noCache ? 0 : options.secure.defeatFrames);
  if (cancelled) {
    TrackRipResult result = writer.Finish(true);
    result.secure = proof.Report();
    return result;
  }
  return SettleTrack(writer, proof, source, progress);
}

// One started track between the reader and the thread that encodes it. Each
// lives in Pipeline::feeds, which the pipeline's mutex guards: every field is
// read and written through feeds[slot] with the mutex held. The blocks of the
// ring and the records of the spool file are not: a block outside the queue
// is the reader's, one inside it the encoder's, and a spool record the
// encoder's once counted.
struct Feed {
  const TrackJob* job = nullptr;
  Ring* ring = nullptr;    // the encoding thread's blocks, set by Begin
  size_t head = 0;         // the oldest queued block
  size_t count = 0;        // blocks queued
  bool begun = false;      // the thread has made the file (or failed to)
  bool stop = false;       // the thread wants no more blocks (failure, cancel)
  bool ended = false;      // the reader has queued its last block
  bool cancelled = false;  // the reader stopped for a cancel
  bool settled = false;    // its file is settled and its result stored
  size_t queued = 0;       // blocks ever queued
  // Blocks the reader wrote to a spool file instead of queueing them, while
  // the queue was full and another thread could start a later track. The
  // encoder takes the first `beforeSpool` queued blocks, then the spooled
  // ones, then the rest of the queue.
  std::shared_ptr<SpoolFile> spool;
  size_t beforeSpool = SIZE_MAX;
  std::vector<uint32_t> spoolFrames;  // frames of each spooled block
  std::vector<bool> spoolRead;        // and whether it was read
  bool spoolOpen = false;             // more blocks may be spooled
  uint64_t spooledBytes = 0;          // audio in the spool file
  // Each side wakes the other only when it is waiting and there is a half
  // queue to work on, so that they do not take turns block by block.
  bool readerWaits = false;   // for the queue to be half empty
  bool encoderWaits = false;  // for the queue to be half full
  // The reader's half of the track's read, and whether it has decided
  // (after the track's last block); the file is settled only then.
  std::shared_ptr<TrackProof> proof;
  bool decided = false;
  // A track whose blocks are all encoded before the reader has decided on
  // it waits here, its file hidden, while its thread takes the next track;
  // a thread settles it once decided (Pipeline::m_settle).
  std::unique_ptr<TrackEncoder> parkedEncoder;
  std::unique_ptr<TrackWriter> parkedWriter;
  bool parkedCancelled = false;
};

// Queued blocks at which a waiting reader or encoder goes on.
constexpr size_t kHalfQueue = size_t(std::max(kQueuedBlocksPerTrack / 2, 1));

// Whether the encoder of a queue-only feed that ran dry still waits for
// more: until half the queue is there, or the track's last block.
bool Hungry(const Feed& feed) {
  return feed.count < kHalfQueue && !feed.ended && !feed.stop && feed.beforeSpool == SIZE_MAX;
}

// Where a track's next block comes from.
enum class Next { Wait, Queue, Spool, End };

// The most audio all spool files of a rip hold at once.
constexpr uint64_t kMaxSpoolBytes = uint64_t(1) << 30;
// Space a spool always leaves free on its file system, besides what the
// music needs when it shares that file system.
constexpr uint64_t kSpoolReserve = uint64_t(64) << 20;

uint64_t PcmBytes(const TrackJob& job) { return uint64_t(job.entry.length) * kBytesPerFrame; }

// The reader, the encoding threads and what they share. The reader is the
// thread that calls RipTracks; ReadTracks and EncodeTracks take the mutex
// themselves.
class Pipeline {
 public:
  Pipeline(const RipSource& source, const RipOptions& options, RipProgress& progress,
           const CancelToken& cancel, const std::vector<TrackJob>& tracks,
           std::vector<TrackRipResult> results, uint32_t leadOut, bool noCache)
      : m_source(source), m_options(options), m_progress(progress), m_cancel(cancel),
        m_leadOut(leadOut), m_noCache(noCache), m_feeds(tracks.size()), m_results(std::move(results)) {
    for (const TrackJob& job : tracks) {
      m_unsettledPcm += PcmBytes(job);
      const size_t slash = job.target.path.rfind('/');
      const std::string folder = slash == std::string::npos ? "." : job.target.path.substr(0, slash);
      struct stat st;
      if (stat(folder.c_str(), &st) == 0) {
        m_musicDevices.insert(st.st_dev);
      } else {
        m_musicDeviceUnknown = true;
      }
    }
  }

  // Sets how many encoding threads run EncodeTracks.
  void SetThreads(size_t threads) EXCLUDES(m_mutex) {
    MutexLock lock(m_mutex);
    m_threads = threads;
  }
  // The reader: starts each track in `order` (slots of `tracks`) when a
  // thread takes it, and queues its blocks; returns when the last is queued
  // or on a cancel. Then no track starts any more.
  void ReadTracks(const std::vector<TrackJob>& tracks, const std::vector<size_t>& order) EXCLUDES(m_mutex);
  // An encoding thread, with its own blocks; returns when no track is left.
  void EncodeTracks(Ring& ring) EXCLUDES(m_mutex);
  // A thread that reads its tracks itself from `drive`, its own handle on
  // the disc: takes the tracks of `order` one after another, as RipTrack
  // rips them; returns when none is left or on a cancel.
  void ReadAndEncodeTracks(const std::vector<TrackJob>& tracks, const std::vector<size_t>& order,
                           const CdDrive& drive) EXCLUDES(m_mutex);
  // The results, once every thread has returned.
  std::vector<TrackRipResult> TakeResults() EXCLUDES(m_mutex) {
    MutexLock lock(m_mutex);
    return std::move(m_results);
  }

 private:
  Next NextBlock(size_t slot, size_t queueTaken, size_t spoolTaken) REQUIRES(m_mutex);
  // Whether the copy of a secure track's first read may go to a spool file,
  // by the spool's rules; its room is then taken until the track is settled.
  bool ReserveCopy(size_t slot, const TrackJob& job) REQUIRES(m_mutex);
  bool SpoolHasRoom(const std::string& folder, size_t bytes) REQUIRES(m_mutex);
  void ReportSettled() EXCLUDES(m_mutex, m_reporting);
  // The reader has decided on the track in `slot`: a parked track goes to
  // m_settle.
  void MarkDecided(size_t slot) REQUIRES(m_mutex);
  // Settles the file of the track in `slot` once decided, stores its result
  // and reports what is due.
  void Settle(size_t slot, TrackWriter& writer, const std::shared_ptr<TrackProof>& proof, bool cancelled)
      EXCLUDES(m_mutex);
  // The copy passes of the tested tracks in `pending`, then a round of the
  // disputes of `open` that the reads since have put out of the cache; the
  // tracks that end their disputes are decided. False on a cancel.
  bool VerifyStretch(std::vector<size_t>& pending, std::vector<size_t>& open) EXCLUDES(m_mutex);

  const RipSource& m_source;
  const RipOptions& m_options;
  RipProgress& m_progress;
  const CancelToken& m_cancel;
  const uint32_t m_leadOut;  // of the disc, for the secure read
  const bool m_noCache;      // the drive is a disc image
  // What the drive's cache may hold, in secure mode; the reader's own.
  std::optional<ReadHistory> m_history;
  // The proof of each track, by slot, as the reader made it.
  std::vector<std::shared_ptr<TrackProof>> m_proofs;
  // The database has the disc: tracks proven by two reads wait for every
  // track's first read (m_held), to be read a third time when the database
  // proves other tracks and not them.
  bool m_holdForDatabase = false;
  std::vector<size_t> m_held;
  // A track's verdict from two reads is in: decided, or held.
  void Concluded(size_t slot) EXCLUDES(m_mutex);
  TrackProof& ProofOf(size_t slot) { return *m_proofs[slot]; }
  std::set<dev_t> m_musicDevices;     // the file systems of the music folders
  bool m_musicDeviceUnknown = false;  // a folder that could not be looked at

  Mutex m_mutex;
  CondVar m_changed;  // any of the below changed
  std::vector<Feed> m_feeds GUARDED_BY(m_mutex);  // by slot
  std::vector<TrackRipResult> m_results GUARDED_BY(m_mutex);  // by slot
  std::deque<size_t> m_waiting GUARDED_BY(m_mutex);  // started, not yet taken by a thread
  std::deque<size_t> m_settle GUARDED_BY(m_mutex);   // parked and decided, to be settled by a thread
  bool m_closed GUARDED_BY(m_mutex) = false;         // no track will be started any more
  std::vector<size_t> m_started GUARDED_BY(m_mutex);  // in the order the reader started them
  size_t m_reported GUARDED_BY(m_mutex) = 0;          // of those, how many have had TrackDone
  size_t m_threads GUARDED_BY(m_mutex) = 0;           // encoding threads
  size_t m_idle GUARDED_BY(m_mutex) = 0;              // of those, how many wait for a track
  uint64_t m_unsettledPcm GUARDED_BY(m_mutex) = 0;    // audio bytes of the tracks whose files are not settled
  uint64_t m_spooledBytes GUARDED_BY(m_mutex) = 0;    // audio in all spool files
  size_t m_nextInOrder GUARDED_BY(m_mutex) = 0;       // tracks handed out by ReadAndEncodeTracks

  // Held by the one thread calling TrackDone, so that the calls keep the
  // tracks' order; taken before m_mutex.
  Mutex m_reporting ACQUIRED_BEFORE(m_mutex);
};

Next Pipeline::NextBlock(size_t slot, size_t queueTaken, size_t spoolTaken) {
  const Feed& feed = m_feeds[slot];
  if (queueTaken >= feed.beforeSpool) {
    if (spoolTaken < feed.spoolFrames.size()) return Next::Spool;
    if (feed.spoolOpen) return Next::Wait;
  }
  if (feed.count > 0) return Next::Queue;
  return feed.ended ? Next::End : Next::Wait;
}

// The spool must never take the space the music needs: a rip that one
// encoder would finish must finish with any number. The files still to be
// written are estimated at their audio's size, more than any format makes of
// it.
bool Pipeline::SpoolHasRoom(const std::string& folder, size_t bytes) {
  if (m_spooledBytes + bytes > kMaxSpoolBytes) return false;
  struct statvfs fs;
  struct stat st;
  if (statvfs(folder.c_str(), &fs) != 0 || stat(folder.c_str(), &st) != 0) return false;
  const uint64_t free = uint64_t(fs.f_bavail) * fs.f_frsize;
  uint64_t keep = kSpoolReserve + bytes;
  if (m_musicDeviceUnknown || m_musicDevices.count(st.st_dev)) keep += m_unsettledPcm;
  return free > keep;
}

bool Pipeline::ReserveCopy(size_t slot, const TrackJob& job) {
  if (m_options.secure.mode != ReadMode::kSecure || !SpoolHasRoom(SpoolFolder(), PcmBytes(job))) return false;
  m_spooledBytes += PcmBytes(job);
  m_feeds[slot].spooledBytes += PcmBytes(job);
  return true;
}

// Calls TrackDone for the settled tracks whose turn has come: in the order
// the tracks were started, each once.
void Pipeline::ReportSettled() {
  MutexLock turn(m_reporting);
  for (;;) {
    int track;
    TrackRipResult result;
    {
      MutexLock lock(m_mutex);
      if (m_reported == m_started.size() || !m_feeds[m_started[m_reported]].settled) return;
      const size_t slot = m_started[m_reported++];
      track = m_feeds[slot].job->trackIndex;
      result = m_results[slot];
    }
    m_progress.TrackDone(track, result);
  }
}

void Pipeline::MarkDecided(size_t slot) {
  Feed& feed = m_feeds[slot];
  feed.decided = true;
  if (feed.parkedWriter) m_settle.push_back(slot);
  m_changed.NotifyAll();
}

// Takes the started tracks one after another and writes each one's file from
// the blocks the reader queues; settles the parked tracks the reader has
// decided on first.
void Pipeline::EncodeTracks(Ring& ring) {
  for (;;) {
    size_t slot;
    const TrackJob* job;
    {
      MutexLock lock(m_mutex);
      ++m_idle;
      m_changed.NotifyAll();
      while (m_waiting.empty() && m_settle.empty() && !m_closed) m_changed.Wait(m_mutex);
      --m_idle;
      if (!m_settle.empty()) {
        slot = m_settle.front();
        m_settle.pop_front();
        Feed& feed = m_feeds[slot];
        std::unique_ptr<TrackEncoder> encoder = std::move(feed.parkedEncoder);
        std::unique_ptr<TrackWriter> writer = std::move(feed.parkedWriter);
        const bool cancelled = feed.parkedCancelled;
        std::shared_ptr<TrackProof> proof = feed.proof;
        lock.Unlock();
        Settle(slot, *writer, proof, cancelled);
        continue;
      }
      if (m_waiting.empty()) return;
      slot = m_waiting.front();
      m_waiting.pop_front();
      job = m_feeds[slot].job;
    }
    std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(m_options);
    auto writerOwned = std::make_unique<TrackWriter>(*job, *encoder, m_progress);
    TrackWriter& writer = *writerOwned;
    const bool begun = writer.Begin(m_source);
    {
      MutexLock lock(m_mutex);
      m_feeds[slot].ring = &ring;
      m_feeds[slot].begun = true;
      m_feeds[slot].stop = !begun;
    }
    m_changed.NotifyAll();

    bool cancelled = false;
    size_t queueTaken = 0, spoolTaken = 0;
    Block spooled;  // a block read back from the spool file
    while (begun) {
      const Block* block;
      std::shared_ptr<SpoolFile> spool;
      {
        MutexLock lock(m_mutex);
        Next next;
        if ((next = NextBlock(slot, queueTaken, spoolTaken)) == Next::Wait) {
          m_feeds[slot].encoderWaits = true;
          while ((next = NextBlock(slot, queueTaken, spoolTaken)) == Next::Wait ||
                 (next == Next::Queue && Hungry(m_feeds[slot])))
            m_changed.Wait(m_mutex);
          m_feeds[slot].encoderWaits = false;
        }
        const Feed& feed = m_feeds[slot];
        if (next == Next::End) {
          cancelled = feed.cancelled;
          break;
        }
        // After a cancel the blocks in the queue are still encoded, a few at
        // most; a spool file may hold minutes, so the track stops there.
        if (next == Next::Spool && m_cancel.IsCancelled()) {
          cancelled = true;
          break;
        }
        if (next == Next::Spool) {
          spool = feed.spool;
          spooled.frames = feed.spoolFrames[spoolTaken];
          spooled.read = feed.spoolRead[spoolTaken];
          block = &spooled;
        } else {
          block = &ring[feed.head];
        }
      }
      // The reader fills only blocks outside the queue, and spool records
      // already counted, so this one is ours.
      bool added = false;
      if (spool) {
        spooled.pcm.resize(ring.front().pcm.size());
        const Status back = spool->Read(spoolTaken, spooled.pcm.data(), size_t(spooled.frames) * kBytesPerFrame);
        added = back.ok() ? writer.Add(spooled.pcm.data(), spooled.frames, spooled.read)
                          : writer.Fail(back.WithContext("Cannot read back the track's audio"));
      } else {
        added = writer.Add(block->pcm.data(), block->frames, block->read);
      }
      bool wake;
      {
        MutexLock lock(m_mutex);
        Feed& feed = m_feeds[slot];
        if (spool) {
          ++spoolTaken;
        } else {
          feed.head = (feed.head + 1) % ring.size();
          --feed.count;
          ++queueTaken;
        }
        feed.stop = !added;
        wake = !added || (feed.readerWaits && feed.count <= kHalfQueue);
      }
      if (wake) m_changed.NotifyAll();
      if (!added) break;
    }
    // The file takes its name only once the reader has decided on the track.
    std::shared_ptr<TrackProof> proof;
    if (begun) {
      MutexLock lock(m_mutex);
      Feed& feed = m_feeds[slot];
      if (cancelled || writer.Failed()) {
        feed.stop = true;
        m_changed.NotifyAll();
      }
      // The ring is free for the next track once the reader is done with this one.
      while (!feed.ended) m_changed.Wait(m_mutex);
      if (!feed.decided) {
        feed.parkedEncoder = std::move(encoder);
        feed.parkedWriter = std::move(writerOwned);
        feed.parkedCancelled = cancelled;
        continue;
      }
      proof = feed.proof;
    }
    Settle(slot, writer, proof, cancelled);
  }
}

void Pipeline::Settle(size_t slot, TrackWriter& writer, const std::shared_ptr<TrackProof>& proof, bool cancelled) {
  TrackRipResult result;
  if (!proof || cancelled || writer.Failed()) {
    result = writer.Finish(cancelled);
    if (proof) result.secure = proof->Report();
  } else {
    result = SettleTrack(writer, *proof, m_source, m_progress);
  }
  {
    MutexLock lock(m_mutex);
    Feed& feed = m_feeds[slot];
    m_results[slot] = std::move(result);
    feed.settled = true;
    feed.spool.reset();
    m_spooledBytes -= feed.spooledBytes;
    feed.spooledBytes = 0;
    m_unsettledPcm -= PcmBytes(*feed.job);
  }
  ReportSettled();
}

void Pipeline::ReadAndEncodeTracks(const std::vector<TrackJob>& tracks, const std::vector<size_t>& order,
                                   const CdDrive& drive) {
  const RipSource source{drive, m_source.framesPerRead, m_source.leadOut, m_source.readOffsetSamples};
  for (;;) {
    size_t slot;
    bool copyToFile;
    {
      MutexLock lock(m_mutex);
      if (m_nextInOrder == order.size() || m_cancel.IsCancelled()) return;
      slot = order[m_nextInOrder++];
      m_feeds[slot].job = &tracks[slot];
      m_started.push_back(slot);
      copyToFile = ReserveCopy(slot, tracks[slot]);
    }
    TrackRipResult result =
        RipOneTrack(source, tracks[slot], m_options, m_progress, m_cancel, m_leadOut, m_noCache, copyToFile);
    {
      MutexLock lock(m_mutex);
      m_results[slot] = std::move(result);
      m_feeds[slot].settled = true;
      m_spooledBytes -= m_feeds[slot].spooledBytes;
      m_feeds[slot].spooledBytes = 0;
      m_unsettledPcm -= PcmBytes(tracks[slot]);
    }
    ReportSettled();
  }
}

// While a track's queue is full and a thread waits for a later track, the
// rest of the track goes to a spool file, so that reading goes on, as long
// as SpoolHasRoom; when the file cannot be made, written or grown, the track
// waits for its queue.
//
// Secure mode reads the disc in stretches: the first read of every track of
// a stretch, then the second read of those the database did not prove, so
// that between a sector's two reads lie the rest of the stretch: a stretch
// longer than the cache defeats it by itself. A stretch ends at the first
// track that makes it longer than the cache, unless what is left of the
// disc is shorter than that; then it takes the rest. The disputes of a
// stretch are read again once after each later stretch, whose reads have
// put them out of the cache; after the last, in rounds, each after one
// defeat for every track still in dispute. A track is decided when its
// disputes end, and its file settled then by a thread.
void Pipeline::ReadTracks(const std::vector<TrackJob>& tracks, const std::vector<size_t>& order) {
  DiscReader reader(m_source);
  std::vector<uint8_t> stage;  // a block on its way to a spool file
  const std::string spoolFolder = SpoolFolder();
  const bool secure = m_options.secure.mode == ReadMode::kSecure;
  const uint32_t limit = m_noCache ? 0 : m_options.secure.defeatFrames;
  if (secure) m_history.emplace(m_leadOut, limit);
  m_proofs.assign(tracks.size(), nullptr);
  m_holdForDatabase = secure && m_options.accurateRipHasDisc && m_options.accurateRipHasDisc();
  // Frames of the tracks from each position of `order` to the end.
  std::vector<uint64_t> rest(order.size() + 1, 0);
  for (size_t n = order.size(); n-- > 0;) rest[n] = rest[n + 1] + tracks[order[n]].entry.length;
  std::vector<size_t> pending;  // tested in this stretch, their second read due
  std::vector<size_t> open;     // read twice, sectors still in dispute
  uint64_t stretch = 0;         // frames of this stretch so far
  bool stopped = false;
  for (size_t n = 0; n < order.size(); ++n) {
    if (m_cancel.IsCancelled()) break;
    const size_t slot = order[n];
    const TrackJob& job = tracks[slot];
    bool copyToFile;
    {
      MutexLock lock(m_mutex);
      copyToFile = ReserveCopy(slot, job);
    }
    auto proof = std::make_shared<TrackProof>(m_source, job, m_options, m_leadOut, m_noCache, copyToFile);
    m_proofs[slot] = proof;
    const uint64_t askedBefore = reader.SectorsAsked();
    MutexLock lock(m_mutex);
    m_feeds[slot].job = &job;
    m_feeds[slot].proof = proof;
    m_waiting.push_back(slot);
    m_started.push_back(slot);
    m_changed.NotifyAll();
    while (!m_feeds[slot].begun) m_changed.Wait(m_mutex);

    // The encoding thread's blocks, which stay its own while it has the track.
    Ring& ring = *m_feeds[slot].ring;
    const size_t ringSize = ring.size();
    const size_t blockBytes = ring.front().pcm.size();
    const uint32_t length = job.entry.length;
    const uint32_t blockFrames = uint32_t(m_source.framesPerRead);
    bool maySpool = m_threads > 1 && n + 1 < order.size();
    std::shared_ptr<SpoolFile> spool;
    size_t spooled = 0;
    for (uint32_t done = 0; done < length && !m_feeds[slot].stop;) {
      if (m_cancel.IsCancelled()) {
        m_feeds[slot].cancelled = true;
        break;
      }
      const uint32_t frames = std::min(blockFrames, length - done);
      const size_t bytes = size_t(frames) * kBytesPerFrame;
      if (spool && !SpoolHasRoom(spoolFolder, bytes)) {  // the rest goes through the queue
        spool.reset();
        m_feeds[slot].spoolOpen = false;
        m_changed.NotifyAll();
      }
      if (!spool) {
        if (m_feeds[slot].count == ringSize) {
          m_feeds[slot].readerWaits = true;
          while (m_feeds[slot].count > kHalfQueue && !m_feeds[slot].stop && !(maySpool && m_idle > 0))
            m_changed.Wait(m_mutex);
          m_feeds[slot].readerWaits = false;
        }
        if (m_feeds[slot].stop) break;
        if (m_feeds[slot].count == ringSize) {
          maySpool = false;  // one file per track at most
          if (!SpoolHasRoom(spoolFolder, bytes)) continue;
          lock.Unlock();
          spool = SpoolFile::Make(spoolFolder, blockBytes);
          lock.Lock();
          if (!spool) continue;
          Feed& feed = m_feeds[slot];
          feed.spool = spool;
          feed.beforeSpool = feed.queued;
          feed.spoolOpen = true;
        }
      }
      if (spool) {
        stage.resize(blockBytes);
        lock.Unlock();
        const bool read = reader.Read(job.entry, done, frames, stage.data());
        proof->Add(stage.data(), frames, read);
        const bool kept = spool->Write(spooled, stage.data(), bytes).ok();
        lock.Lock();
        done += frames;
        Feed& feed = m_feeds[slot];
        if (kept) {
          ++spooled;
          feed.spoolFrames.push_back(frames);
          feed.spoolRead.push_back(read);
          feed.spooledBytes += bytes;
          m_spooledBytes += bytes;
          m_changed.NotifyAll();
          continue;
        }
        // The folder is full or broken: the rest goes through the queue.
        spool.reset();
        feed.spoolOpen = false;
        m_changed.NotifyAll();
        if (m_feeds[slot].count == ringSize) {
          m_feeds[slot].readerWaits = true;
          while (m_feeds[slot].count > kHalfQueue && !m_feeds[slot].stop) m_changed.Wait(m_mutex);
          m_feeds[slot].readerWaits = false;
        }
        if (m_feeds[slot].stop) break;
        Block& block = ring[(m_feeds[slot].head + m_feeds[slot].count) % ringSize];
        std::copy_n(stage.data(), bytes, block.pcm.data());
        block.frames = frames;
        block.read = read;
      } else {
        Block& block = ring[(m_feeds[slot].head + m_feeds[slot].count) % ringSize];
        lock.Unlock();
        block.frames = frames;
        block.read = reader.Read(job.entry, done, frames, block.pcm.data());
        proof->Add(block.pcm.data(), frames, block.read);
        done += frames;
        lock.Lock();
      }
      ++m_feeds[slot].count;
      ++m_feeds[slot].queued;
      if (m_feeds[slot].encoderWaits && !Hungry(m_feeds[slot])) m_changed.NotifyAll();
    }
    m_feeds[slot].spoolOpen = false;
    m_feeds[slot].ended = true;
    m_changed.NotifyAll();
    // What the first read decides; nothing to decide for a track whose
    // file failed or whose encoder stopped.
    bool decided = true;
    if (!m_feeds[slot].stop || m_feeds[slot].cancelled) {
      const bool cut = m_feeds[slot].cancelled || m_feeds[slot].stop;
      lock.Unlock();
      decided = proof->Tested(m_source.drive, m_history ? &*m_history : nullptr, m_cancel,
                              reader.SectorsAsked() - askedBefore, cut);
      lock.Lock();
    }
    if (decided) {
      MarkDecided(slot);
    } else {
      pending.push_back(slot);
    }
    lock.Unlock();
    stretch += length;
    const bool last = n + 1 == order.size();
    if (last || (stretch > limit && rest[n + 1] > limit)) {
      stretch = 0;
      if (!VerifyStretch(pending, open)) {
        stopped = true;
        break;
      }
    }
  }
  // The disputes left, in rounds of one defeat each.
  while (!stopped && !open.empty() && !m_cancel.IsCancelled()) {
    std::vector<SecureReader*> readers;
    for (size_t slot : open) {
      TrackProof& proof = ProofOf(slot);
      m_progress.ReadPass(proof.TrackIndex(), RipProgress::Pass::kRereading, proof.Open());
      readers.push_back(proof.Reader());
    }
    if (SecureReader::Rounds(readers) < 0) {
      stopped = true;
      break;
    }
    std::vector<size_t> still;
    for (size_t slot : open) {
      TrackProof& proof = ProofOf(slot);
      if (proof.Open() > 0) {
        still.push_back(slot);
        continue;
      }
      Concluded(slot);
    }
    open.swap(still);
  }
  // AccurateRip against the copy: where the database proves other tracks
  // (the same pressing), a track it does not prove is read once more.
  std::vector<int> written(tracks.size(), -1);
  for (size_t slot : m_held) written[slot] = ProofOf(slot).WrittenConfidence();
  for (size_t slot : m_held) {
    TrackProof& proof = ProofOf(slot);
    bool pressing = false;
    for (size_t other = 0; other < tracks.size(); ++other)
      if (other != slot && m_proofs[other] && (m_proofs[other]->FirstReadConfidence() >= 2 || written[other] >= 2))
        pressing = true;
    if (stopped || m_cancel.IsCancelled()) {
      proof.Cancel();
    } else if (pressing && written[slot] < 2 && !proof.ReadAgain(m_source, *m_history, m_cancel, m_progress)) {
      stopped = true;
    }
    MutexLock lock(m_mutex);
    MarkDecided(slot);
  }
  // A cancel leaves every track not yet decided cancelled.
  pending.insert(pending.end(), open.begin(), open.end());
  for (size_t slot : pending) {
    ProofOf(slot).Conclude(true);
    MutexLock lock(m_mutex);
    MarkDecided(slot);
  }
  {
    MutexLock lock(m_mutex);
    m_closed = true;
  }
  m_changed.NotifyAll();
}

void Pipeline::Concluded(size_t slot) {
  TrackProof& proof = ProofOf(slot);
  proof.Conclude(false);
  if (m_holdForDatabase && proof.ReadTwice()) {
    m_held.push_back(slot);
    return;
  }
  MutexLock lock(m_mutex);
  MarkDecided(slot);
}

bool Pipeline::VerifyStretch(std::vector<size_t>& pending, std::vector<size_t>& open) {
  auto decide = [&](size_t slot) { Concluded(slot); };
  // Rounds of the disputes of earlier stretches first: this stretch's reads
  // have put them out of the cache.
  std::vector<size_t> still;
  for (size_t slot : open) {
    TrackProof& proof = ProofOf(slot);
    m_progress.ReadPass(proof.TrackIndex(), RipProgress::Pass::kRereading, proof.Open());
    if (proof.Reader()->Round(false) < 0) return false;
    if (proof.Open() > 0) {
      still.push_back(slot);
    } else {
      decide(slot);
    }
  }
  open.swap(still);
  while (!pending.empty()) {
    const size_t slot = pending.front();
    TrackProof& proof = ProofOf(slot);
    if (!proof.Copy(m_progress)) return false;
    pending.erase(pending.begin());
    if (proof.Open() > 0) {
      open.push_back(slot);
    } else {
      decide(slot);
    }
  }
  return true;
}

}  // namespace

std::unique_ptr<TrackEncoder> MakeTrackEncoder(const RipOptions& options) {
  if (options.image) return MakePartEncoder();
  switch (options.format) {
    case AudioFormat::Flac: return MakeFlacEncoder(options.flacLevel);
    case AudioFormat::Opus: return MakeOpusEncoder(options.opusKbps);
    case AudioFormat::Mp3: break;
  }
  return std::make_unique<Mp3Encoder>(Mp3Quality{options.mp3Vbr, options.mp3Value});
}

std::vector<TrackRipResult> RipTracks(const RipSource& source, const std::vector<TrackJob>& tracks,
                                      const RipOptions& given, RipProgress& progress,
                                      const CancelToken& cancel) {
  // Every track is cancelled until a thread has settled it.
  std::vector<TrackRipResult> results(tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    results[i].path = tracks[i].target.path;
    results[i].fileWritten = false;
    results[i].cancelled = true;
  }
  if (tracks.empty()) return results;

  std::vector<size_t> order(tracks.size());
  std::iota(order.begin(), order.end(), size_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return tracks[a].entry.start < tracks[b].entry.start; });

  SerialProgress serial(progress);
  // The secure read needs the disc's end, and whether a cache is there to defeat.
  uint32_t leadOut = source.leadOut;
  if (leadOut == kNoLeadOut) {
    uint64_t end = 0;
    for (const TrackJob& job : tracks) end = std::max(end, uint64_t(job.entry.start) + job.entry.length);
    leadOut = uint32_t(std::min<uint64_t>(end, kNoLeadOut));
  }
  const bool noCache = source.drive.Entry().isImage;
  // A drive's cache defeat, sized to what the drive says and does; a disc
  // image has no cache.
  RipOptions options = given;
  uint64_t probeSectors = 0;
  if (options.secure.mode == ReadMode::kSecure && !noCache && !cancel.IsCancelled()) {
    uint32_t audioEnd = 0;
    for (const TrackJob& job : tracks) audioEnd = std::max(audioEnd, job.entry.start + job.entry.length);
    const CacheDefeat defeat = SizeCacheDefeat(source.drive, options.secure.defeatFrames, std::min(audioEnd, leadOut));
    options.secure.defeatFrames = defeat.frames;
    options.secure.defeatNote = defeat.note;
    probeSectors = defeat.sectorsAsked;
  }
  // The probe's reads count with the first track's.
  auto counted = [&](std::vector<TrackRipResult> out) {
    out[order.front()].secure.sectorsAsked += probeSectors;
    return out;
  };
  Pipeline pipeline(source, options, serial, cancel, tracks, results, leadOut, noCache);
  const size_t threads = std::min(size_t(std::max(options.jobs, 1)), tracks.size());

  // Where reading in several places costs nothing (a disc image), each
  // thread reads its own tracks through its own handle. Not with a read
  // offset: neighbouring tracks would each read the frame they share.
  std::vector<CdDrive> handles;
  if (source.readOffsetSamples == 0) {
    for (size_t i = 0; i < threads; ++i) {
      CdDrive handle = source.drive.Duplicate();
      if (!handle.IsOpen()) break;
      handles.push_back(std::move(handle));
    }
    if (handles.size() < threads) handles.clear();
  }
  if (!handles.empty()) {
    std::vector<std::thread> workers;
    for (const CdDrive& handle : handles) {
      try {
        workers.emplace_back(&Pipeline::ReadAndEncodeTracks, &pipeline, std::cref(tracks), std::cref(order),
                             std::cref(handle));
      } catch (const std::system_error&) {
        break;  // as many as the system gives
      }
    }
    // None: this thread does the work of one.
    if (workers.empty()) pipeline.ReadAndEncodeTracks(tracks, order, handles.front());
    for (std::thread& t : workers) t.join();
    return counted(pipeline.TakeResults());
  }

  // A source that cannot rip fails each track in TrackWriter::Begin, before
  // any read.
  const size_t blockBytes = size_t(std::clamp(source.framesPerRead, 0, kMaxFramesPerRead)) * kBytesPerFrame;
  std::vector<Ring> rings(threads, Ring(size_t(kQueuedBlocksPerTrack)));
  for (Ring& ring : rings)
    for (Block& block : ring) block.pcm.resize(blockBytes);

  std::vector<std::thread> encoders;
  try {
    for (Ring& ring : rings) encoders.emplace_back(&Pipeline::EncodeTracks, &pipeline, std::ref(ring));
  } catch (const std::system_error&) {
    // As many threads as the system gives; none: the tracks one by one here.
  }
  if (encoders.empty()) {
    for (size_t slot : order) {
      if (cancel.IsCancelled()) break;
      results[slot] = RipOneTrack(source, tracks[slot], options, serial, cancel, leadOut, noCache, false);
      serial.TrackDone(tracks[slot].trackIndex, results[slot]);
    }
    return counted(std::move(results));
  }
  pipeline.SetThreads(encoders.size());
  pipeline.ReadTracks(tracks, order);
  for (std::thread& t : encoders) t.join();
  return counted(pipeline.TakeResults());
}

}  // namespace sonavel
