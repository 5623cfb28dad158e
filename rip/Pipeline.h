// SPDX-License-Identifier: GPL-3.0-or-later
// The whole-disc rip's pipeline: one thread reads the disc and queues each
// track's blocks (spooling them when a queue is full and a thread is free
// for a later track), encoding threads write the files, and a file takes its
// name only once the reader has decided on its track (rip/read/TrackProof.h),
// its TrackDone in the order the tracks were read. Or, from a drive that
// gives duplicates, threads that each read their own tracks. Made and run by
// RipTracks (rip/DiscRipper.h), whose contract it keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "platform/ThreadSafety.h"
#include "rip/DiscRipper.h"
#include "rip/RipParts.h"
#include "rip/read/SecureRead.h"
#include "rip/read/Spool.h"
#include "rip/read/TrackProof.h"

namespace sonavel {

// The reader, the encoding threads and what they share. The reader is the
// thread that calls RipTracks; ReadTracks and EncodeTracks take the mutex
// themselves.
class Pipeline {
 public:
  // One block of a track's audio on its way from the reader to the encoder.
  struct Block {
    std::vector<uint8_t> pcm;
    uint32_t frames = 0;
    bool read = false;
  };

  // The blocks of one encoding thread, reused for every track it takes.
  using Ring = std::vector<Block>;

  // `results` holds one result per track of `tracks`, each cancelled until
  // a thread settles it.
  Pipeline(const RipSource& source, const RipOptions& options, RipProgress& progress,
           const CancelToken& cancel, const std::vector<TrackJob>& tracks,
           std::vector<TrackRipResult> results, uint32_t leadOut, bool noCache);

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

  // Whether the encoder of a queue-only feed that ran dry still waits for
  // more: until half the queue is there, or the track's last block.
  static bool Hungry(const Feed& feed);

  // Where a track's next block comes from.
  enum class Next { Wait, Queue, Spool, End };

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
  // tracks that end their disputes are decided. False on a cancel, with
  // `pending` and `open` holding just the tracks not yet decided.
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
  SpoolRoom m_spoolRoom;  // the file systems of the music folders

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

}  // namespace sonavel
