// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/Pipeline.h"

#include <algorithm>

#include "rip/encode/EncoderFactory.h"

namespace sonavel {

namespace {

// Queued blocks at which a waiting reader or encoder goes on.
constexpr size_t kHalfQueue = size_t(std::max(kQueuedBlocksPerTrack / 2, 1));

uint64_t PcmBytes(const TrackJob& job) { return uint64_t(job.entry.length) * kBytesPerFrame; }

}  // namespace

Pipeline::Pipeline(const RipSource& source, const RipOptions& options, RipProgress& progress,
                   const CancelToken& cancel, const std::vector<TrackJob>& tracks,
                   std::vector<TrackRipResult> results, uint32_t leadOut, bool noCache)
    : m_source(source), m_options(options), m_progress(progress), m_cancel(cancel),
      m_leadOut(leadOut), m_noCache(noCache), m_feeds(tracks.size()), m_results(std::move(results)) {
  for (const TrackJob& job : tracks) {
    m_unsettledPcm += PcmBytes(job);
    m_spoolRoom.AddMusicFile(job.target.path);
  }
}

bool Pipeline::Hungry(const Feed& feed) {
  return feed.count < kHalfQueue && !feed.ended && !feed.stop && feed.beforeSpool == SIZE_MAX;
}

Pipeline::Next Pipeline::NextBlock(size_t slot, size_t queueTaken, size_t spoolTaken) {
  const Feed& feed = m_feeds[slot];
  if (queueTaken >= feed.beforeSpool) {
    if (spoolTaken < feed.spoolFrames.size()) return Next::Spool;
    if (feed.spoolOpen) return Next::Wait;
  }
  if (feed.count > 0) return Next::Queue;
  return feed.ended ? Next::End : Next::Wait;
}

bool Pipeline::SpoolHasRoom(const std::string& folder, size_t bytes) {
  return m_spoolRoom.HasRoom(folder, bytes, m_spooledBytes, m_unsettledPcm);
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
  for (size_t k = 0; k < open.size(); ++k) {
    const size_t slot = open[k];
    TrackProof& proof = ProofOf(slot);
    m_progress.ReadPass(proof.TrackIndex(), RipProgress::Pass::kRereading, proof.Open());
    if (proof.Reader()->Round(false) < 0) {
      // The tracks decided above leave the open list: each is decided once.
      still.insert(still.end(), open.begin() + std::ptrdiff_t(k), open.end());
      open.swap(still);
      return false;
    }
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

}  // namespace sonavel
