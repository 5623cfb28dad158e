// SPDX-License-Identifier: GPL-3.0-or-later
// The secure-read verdict on one track of a rip: the reader's half of the
// track's read (the first read's record, its AccurateRip checksums and a
// copy of its audio, then the copy pass and the re-reads of the sectors in
// dispute), and the track's file settled by that verdict. Used by the
// whole-disc rip (rip/DiscRipper.h) on the threads its contract names.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "platform/Frames.h"
#include "rip/RipProgress.h"
#include "rip/read/Checksums.h"
#include "rip/read/SecureRead.h"
#include "rip/read/Spool.h"

namespace sonavel {

struct RipOptions;
struct RipSource;
struct TrackJob;
class TrackWriter;

// The reader's half of one track's read: in secure mode the first read's
// record, its AccurateRip checksums and a copy of its audio, then the
// verdict; in burst mode only the sectors asked. Add and Decide on the
// thread that reads the track; the rest after Decide, on the thread that
// settles the file. `job` and `options` must outlive it.
class TrackProof {
 public:

  // `toFile`: the copy may go to a file in SpoolFolder(); otherwise, or when
  // none can be made, it is kept in memory.
  TrackProof(const RipSource& source, const TrackJob& job, const RipOptions& options, uint32_t leadOut,
             bool noCache, bool toFile);

  // The next block of the first read, in order.
  void Add(const uint8_t* pcm, uint32_t frames, bool read);

  // After the first read: true when that decides the track (burst mode,
  // proven by the database, cancelled, or not to be checked); otherwise its
  // copy pass is due (Copy, then rounds through Reader(), then Conclude).
  // `history` (which secure mode needs) learns that the first read took
  // the track's sectors off the disc. `firstPass` is the sectors the first read asked; `stopped`: the
  // first read did not reach the track's end.
  bool Tested(const CdDrive& drive, ReadHistory* history, const CancelToken& cancel, uint64_t firstPass,
              bool stopped);

  // The copy pass, after Tested gave false. False when cancelled.
  bool Copy(RipProgress& progress);
  // The secure read in progress between Tested and Conclude; null otherwise.
  SecureReader* Reader() { return m_reader ? &*m_reader : nullptr; }
  // Sectors still in dispute; 0 without a secure read in progress.
  uint32_t Open() const { return m_reader ? uint32_t(m_reader->Open().size()) : 0; }
  int TrackIndex() const;
  // Decides the track from its secure read: its verdict, or cancelled.
  void Conclude(bool cancelled);

  // Tested, and right after it the copy pass and every round of the
  // disputes, with a defeat of the cache before each where needed: for a
  // track read on its own.
  void Decide(const CdDrive& drive, RipProgress& progress, const CancelToken& cancel, uint64_t firstPass,
              bool stopped, uint32_t leadOut, uint32_t limit);

  // The database's confidence in the first read, when it proved it; -1 otherwise.
  int FirstReadConfidence() const { return m_confidence; }
  // Whether the audio as it is to be written (the first read with its
  // corrections) was proven by two reads.
  bool ReadTwice() const {
    return !m_cancelled && (m_report.proof == ReadProof::kVerified || m_report.proof == ReadProof::kCorrected);
  }
  // The database's confidence in the audio as it is to be written, after
  // Conclude; -1 when it does not prove it. Reads the kept first read back.
  int WrittenConfidence() const;

  // A third read of the whole track, the cache defeated before it, for a
  // track whose two reads agree but which the database does not prove while
  // other tracks of the disc match it: the drive may read some sectors the
  // same wrong way every time. The new read is kept when the database
  // proves it with confidence 2 or more; otherwise the track is suspicious.
  // On the reading thread, after Conclude. False when cancelled: the track
  // is then cancelled.
  bool ReadAgain(const RipSource& source, ReadHistory& history, const CancelToken& cancel,
                 RipProgress& progress);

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
  TrackRipResult WriteAgain(const RipSource& source, RipProgress& progress) const;

 private:
  void Conclude(SecureReadResult read);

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
                           RipProgress& progress);

// One track read and encoded on the calling thread, as RipTrack does, and in
// secure mode proven before its file takes its name.
TrackRipResult RipOneTrack(const RipSource& source, const TrackJob& job, const RipOptions& options,
                           RipProgress& progress, const CancelToken& cancel, uint32_t leadOut, bool noCache,
                           bool copyToFile);

}  // namespace sonavel
