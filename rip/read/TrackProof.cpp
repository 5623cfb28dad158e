// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/read/TrackProof.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "rip/DiscRipper.h"
#include "rip/RipParts.h"
#include "rip/encode/EncoderFactory.h"

namespace sonavel {

namespace {

// The verdict on a track whose two reads agree while the database proves
// other tracks of the disc but not it.
constexpr const char* kArDisagrees =
    "AccurateRip disagrees while the other tracks match: the drive may read these sectors the same wrong way every time";

}  // namespace

// Gathers one track's secure-read evidence and settles its file by it. In secure mode, Add feeds
// each block of the first read to the per-sector record, to the AccurateRip checksums and to a
// copy kept in a spool file or in memory. Tested then either decides the track or starts a
// SecureReader, whose copy pass and rounds end in Conclude. WrittenConfidence, ReadAgain and
// WriteAgain reuse the kept copy with the reader's corrections. SettleTrack keeps, rewrites or
// removes the first file, and RipOneTrack runs the whole order on one thread.
TrackProof::TrackProof(const RipSource& source, const TrackJob& job, const RipOptions& options, uint32_t leadOut,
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
  if (m_secure && leadOut > 0 && leadOut <= kMaxDiscFrames && uint64_t(m_track.start) + m_track.length <= leadOut)
    m_record.emplace(m_track);
  // A disc image has no cache to defeat.
  if (noCache) m_readOptions.defeatFrames = 0;
  m_report.secure = m_secure;
  // The note comes from options even when noCache zeroed defeatFrames.
  if (m_secure) m_report.cacheDefeat = m_readOptions.defeatNote;
  // The spool's records are one byte, so a record index is a byte offset; the copy stays in memory
  // when toFile is false or Make returns null.
  if (m_secure && toFile) m_copy = SpoolFile::Make(SpoolFolder(), 1);
}

// Burst mode keeps nothing, and the record is fed only when the constructor made one.
void TrackProof::Add(const uint8_t* pcm, uint32_t frames, bool read) {
  if (!m_secure) return;
  const size_t bytes = size_t(frames) * kBytesPerFrame;
  if (m_record) m_record->Add(pcm, frames, read);
  m_sums.Add(pcm, bytes);
  // One unread block keeps Tested from letting the database prove the track after one read.
  m_allRead = m_allRead && read;
  if (m_copyError.empty()) {
    if (m_copy) {
      // m_copied counts bytes: after two blocks of 26 frames it is 2 * 26 * 2352 = 122304, the
      // offset of the third block.
      if (Status kept = m_copy->Write(size_t(m_copied), pcm, bytes); !kept.ok()) m_copyError = kept.message();
    } else {
      try {
        // A failed allocation is noted rather than thrown, so the rip goes on and only the copy's
        // later uses fail.
        m_memory.insert(m_memory.end(), pcm, pcm + bytes);
      } catch (const std::bad_alloc&) {
        m_copyError = "out of memory";
      }
    }
  }
  m_copied += bytes;
}

bool TrackProof::Tested(const CdDrive& drive, ReadHistory* history, const CancelToken& cancel, uint64_t firstPass,
                        bool stopped) {
  // Tested sets the first pass here; the private Conclude adds the reader's pass.
  m_report.passes = 1;
  m_report.sectorsAsked = firstPass;
  if (!m_secure) return true;
  // Without a record, the constructor judged the track outside a CD, so it is left suspicious with
  // no second read.
  if (!m_record) {
    m_report.proof = ReadProof::kSuspicious;
    m_report.summary = "not checked: the track lies past where any CD ends";
    return true;
  }
  // A first read that stopped early, or left a sector unrecorded, cannot be checked.
  if (stopped || !m_record->Complete()) {
    m_cancelled = true;
    m_report.summary = "cancelled";
    return true;
  }
  // Reached only in secure mode, so burst mode may pass a null history.
  history->Passed(TrackSectors(m_track));
  // Any confidence of 0 or more counts as proof; -1 means no match.
  if (m_allRead && m_options.accurateRip) {
    const int confidence = m_options.accurateRip(m_job.trackIndex, m_sums.Result());
    if (confidence >= 0) {
      m_confidence = confidence;
      m_report.proof = ReadProof::kAccurate;
      m_report.summary = "accurate after one read (confidence " + std::to_string(confidence) + ")";
      return true;
    }
  }
  // A cancel seen here still leaves a track the database proved above as accurate.
  if (cancel.IsCancelled()) {
    m_cancelled = true;
    m_report.summary = "cancelled";
    return true;
  }
  // The record must satisfy the reader's rules before a SecureReader is built on it.
  if (Status fits = CheckSecureTrack(m_track, *m_record); !fits.ok()) {
    m_report.proof = ReadProof::kSuspicious;
    m_report.summary = "not checked: " + fits.message();
    return true;
  }
  // m_reader stays set until Conclude(bool) resets it, so Open and Reader report this read
  // meanwhile.
  m_reader.emplace(drive, m_track, *m_record, m_readOptions, cancel, *history);
  return false;
}

bool TrackProof::Copy(RipProgress& progress) {
  // Uses m_reader unchecked, so it may be called only after Tested returned false.
  progress.ReadPass(m_job.trackIndex, RipProgress::Pass::kChecking, TrackSectors(m_track).Size());
  return m_reader->Copy();
}

void TrackProof::Conclude(bool cancelled) {
  // Without a reader the verdict already stands; a cancel can still override it.
  if (!m_reader) {
    if (cancelled) {
      m_cancelled = true;
      m_report.summary = "cancelled";
    }
    return;
  }
  // A cancel takes the reader's partial result instead of finishing it; dropping the reader
  // afterwards makes Open return 0.
  Conclude(cancelled ? m_reader->Cancelled() : m_reader->Finish());
  m_reader.reset();
}

void TrackProof::Decide(const CdDrive& drive, RipProgress& progress, const CancelToken& cancel, uint64_t firstPass,
                        bool stopped, uint32_t leadOut, uint32_t limit) {
  // Burst mode still runs Tested for its pass and sector counts.
  if (!m_secure) return (void)Tested(drive, nullptr, cancel, firstPass, stopped);
  // Shared by Tested and every round below, then dropped with this call.
  ReadHistory history(leadOut, limit);
  if (Tested(drive, &history, cancel, firstPass, stopped)) return;
  if (!Copy(progress)) return Conclude(true);
  // Each round rereads the sectors still in dispute, reporting their count, until none remain; a
  // negative round result means cancelled.
  for (uint32_t open; (open = Open()) > 0;) {
    progress.ReadPass(m_job.trackIndex, RipProgress::Pass::kRereading, open);
    if (m_reader->Round(true) < 0) return Conclude(true);
  }
  Conclude(false);
}

void TrackProof::Conclude(SecureReadResult read) {
  m_result = std::move(read);
  m_report.passes = 2;
  m_report.summary = m_result.summary;
  m_report.testCrc = m_result.testCrc;
  m_report.copyCrc = m_result.copyCrc;
  m_report.mostReads = m_result.mostReads;
  m_report.corrected = m_result.corrected;
  m_report.suspicious = m_result.suspicious;
  // Adds to the first read's count that Tested set.
  m_report.sectorsAsked += m_result.sectorsAsked;
  switch (m_result.verdict) {
    case SecureVerdict::kVerified: m_report.proof = ReadProof::kVerified; break;
    case SecureVerdict::kCorrected: m_report.proof = ReadProof::kCorrected; break;
    case SecureVerdict::kSuspicious: m_report.proof = ReadProof::kSuspicious; break;
    case SecureVerdict::kUnreadable: m_report.proof = ReadProof::kUnreadable; break;
    // The proof stays as Tested left it; m_cancelled makes ReadTwice and Rewrite false.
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
    // With noCache, defeatFrames is 0, so a verified track reads as not proven, and the summary
    // names the cache size from defeatFrames.
    m_report.proof = ReadProof::kSuspicious;
    m_report.cacheMayHaveAnswered = true;
    m_report.summary = "not proven: the drive's cache may have answered the second read (the disc is too short "
                       "to defeat a cache of " + MiBText(m_readOptions.defeatFrames) + ")";
  }
}

int TrackProof::WrittenConfidence() const {
  // Asks only about audio proven twice, and only with the whole copy kept.
  if (!m_options.accurateRip || !ReadTwice() || !m_copyError.empty()) return -1;
  // Without corrections the audio to write is the first read, whose sums Add already built.
  if (m_result.corrections.empty()) return m_options.accurateRip(m_job.trackIndex, m_sums.Result());
  ChecksumAccumulator sums(m_job.entry.length, m_job.firstAudioTrack, m_job.lastAudioTrack);
  std::vector<uint8_t> block(size_t(m_framesPerRead) * kBytesPerFrame);
  // Otherwise the copy is replayed with corrections: a 1000-frame track read 26 frames at a time
  // takes 38 full blocks and a last one of 12 frames.
  for (uint32_t done = 0; done < m_job.entry.length;) {
    const uint32_t frames = std::min(m_framesPerRead, m_job.entry.length - done);
    const size_t bytes = size_t(frames) * kBytesPerFrame;
    const uint64_t at = uint64_t(done) * kBytesPerFrame;
    if (m_copy) {
      // A failed read-back gives -1, as if nothing proved the audio.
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

bool TrackProof::ReadAgain(const RipSource& source, ReadHistory& history, const CancelToken& cancel,
                           RipProgress& progress) {
  const SectorSpan span = TrackSectors(m_track);
  progress.ReadPass(m_job.trackIndex, RipProgress::Pass::kChecking, span.Size());
  // A fresh reader on the same record serves only the cache defeat over the whole track; its
  // sectors count even when the defeat fails.
  SecureReader defeat(source.drive, m_track, *m_record, m_readOptions, cancel, history);
  const bool defeated = defeat.DefeatFor(span);
  m_report.sectorsAsked += defeat.SectorsAsked();
  // Cancel always returns false, so a failed defeat ends the track as cancelled.
  if (!defeated) return Cancel();
  // The third read gets its own copy, so the first read's copy stays untouched unless this read is
  // proven.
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
    // Read comes first in the &&, so every block is read after an earlier failure; a failed block
    // still goes to the sums and the copy.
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
  // An unread block or a broken copy leaves -1, so the track turns suspicious.
  const int confidence = allRead && copyError.empty() ? m_options.accurateRip(m_job.trackIndex, sums.Result()) : -1;
  // The proven third read replaces the first; clearing corrections and unreadable sectors makes
  // WriteAgain write it as is, while m_readAgain keeps Rewrite true.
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
  // The two agreeing reads stay in the file, but the track is marked suspicious; true still, since
  // nothing was cancelled.
  m_report.proof = ReadProof::kSuspicious;
  m_report.databaseDisagrees = true;
  m_report.summary = kArDisagrees;
  return true;
}

TrackRipResult TrackProof::WriteAgain(const RipSource& source, RipProgress& progress) const {
  std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(m_options);
  TrackWriter writer(m_job, *encoder, progress);
  if (writer.Begin(source, false)) {
    // The loop below does not run with a broken copy, so nothing of an incomplete copy is written.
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
      // unreadable is searched as a sorted list of frames: with {40}, the block at 26 of 26 frames
      // finds 40 < 52 and is passed as unread.
      const auto unread = std::lower_bound(m_result.unreadable.begin(), m_result.unreadable.end(), done);
      const bool read = unread == m_result.unreadable.end() || *unread >= done + frames;
      if (!writer.Add(block.data(), frames, read)) break;
      done += frames;
    }
  }
  if (m_report.Doubtful()) writer.SetDoubtful();
  TrackRipResult result = writer.Finish(false);
  // The result carries the secure report whatever the writer's outcome, including a failed Begin.
  result.secure = m_report;
  return result;
}

int TrackProof::TrackIndex() const { return m_job.trackIndex; }

// Settles a track's file once its reader has decided: as written, or
// written again with the corrections, or removed after a cancel.
TrackRipResult SettleTrack(TrackWriter& writer, const TrackProof& proof, const RipSource& source,
                           RipProgress& progress) {
  if (proof.Cancelled()) {
    TrackRipResult result = writer.Finish(true);
    result.secure = proof.Report();
    return result;
  }
  // A writer that already failed is finished as it is; otherwise the first file is discarded
  // before WriteAgain makes a new one.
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
  // A writer that cannot begin ends the track before any proof is made.
  if (!writer.Begin(source)) return writer.Finish(false);
  TrackProof proof(source, job, options, leadOut, noCache, copyToFile);
  DiscReader reader(source);
  std::vector<uint8_t> block(size_t(source.framesPerRead) * kBytesPerFrame);
  const uint32_t length = job.entry.length;
  bool cancelled = false;
  // writer.Done() is the read position, so each turn reads the frames after those the writer took.
  while (writer.Done() < length) {
    if (cancel.IsCancelled()) {
      cancelled = true;
      break;
    }
    const uint32_t frames = std::min<uint32_t>(uint32_t(source.framesPerRead), length - writer.Done());
    // An unreadable block is still passed on with read false, to the proof and the writer alike.
    const bool read = reader.Read(job.entry, writer.Done(), frames, block.data());
    proof.Add(block.data(), frames, read);
    if (!writer.Add(block.data(), frames, read)) break;
  }
  // A failed writer finishes before any proof is decided, so no rereads follow a broken file.
  if (writer.Failed()) return writer.Finish(false);
  // noCache gives 0 as the limit, matching the defeatFrames the constructor zeroed.
  proof.Decide(source.drive, progress, cancel, reader.SectorsAsked(), cancelled, leadOut,
               noCache ? 0 : options.secure.defeatFrames);
  // Needed for burst mode, where Tested does not mark a stopped read cancelled.
  if (cancelled) {
    TrackRipResult result = writer.Finish(true);
    result.secure = proof.Report();
    return result;
  }
  return SettleTrack(writer, proof, source, progress);
}

}  // namespace sonavel
