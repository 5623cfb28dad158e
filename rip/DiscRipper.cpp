// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/DiscRipper.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "rip/FlacEncoder.h"
#include "rip/Mp3Encoder.h"
#include "rip/OpusEncoder.h"
#include "rip/RipParts.h"

namespace sonavel {

namespace {

// Passes every call on to `inner`, one call at a time.
class SerialProgress final : public RipProgress {
 public:
  explicit SerialProgress(RipProgress& inner) : m_inner(inner) {}
  void StartTrack(int track) override {
    std::lock_guard lock(m_mutex);
    m_inner.StartTrack(track);
  }
  void ReportProgress(int track, uint32_t framesDone) override {
    std::lock_guard lock(m_mutex);
    m_inner.ReportProgress(track, framesDone);
  }
  void TrackDone(int track, const TrackRipResult& result) override {
    std::lock_guard lock(m_mutex);
    m_inner.TrackDone(track, result);
  }

 private:
  RipProgress& m_inner;
  std::mutex m_mutex;
};

// One block of a track's audio on its way from the reader to the encoder.
struct Block {
  std::vector<uint8_t> pcm;
  uint32_t frames = 0;
  bool read = false;
};

// The blocks of one encoding thread, reused for every track it takes.
using Ring = std::vector<Block>;

// An unnamed temporary file holding blocks of one track, block n in the
// record at n * recordBytes. Owns its descriptor; the reader writes, the
// encoder reads, each record once and a record only after it was written.
class SpoolFile {
 public:
  // A new file in $TMPDIR (/tmp when unset), gone from the folder from the
  // start; null when none can be made.
  static std::shared_ptr<SpoolFile> Make(size_t recordBytes) {
    const char* folder = std::getenv("TMPDIR");
    std::string dir = folder && *folder ? folder : "/tmp";
    int fd = -1;
#ifdef O_TMPFILE
    fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
      std::string path = dir + "/.sonavel-spool-XXXXXX";
      fd = ::mkostemp(path.data(), O_CLOEXEC);
      if (fd < 0) return nullptr;
      ::unlink(path.c_str());
    }
    return std::shared_ptr<SpoolFile>(new SpoolFile(fd, recordBytes));
  }
  ~SpoolFile() { ::close(m_fd); }
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;

  // Writes `bytes` bytes as record `n`. False when they could not all be
  // written (a full or broken folder).
  bool Write(size_t n, const uint8_t* data, size_t bytes) {
    off_t at = off_t(n * m_recordBytes);
    while (bytes > 0) {
      const ssize_t done = ::pwrite(m_fd, data, bytes, at);
      if (done < 0 && errno == EINTR) continue;
      if (done <= 0) return false;
      data += done, bytes -= size_t(done), at += done;
    }
    return true;
  }
  // Reads `bytes` bytes of record `n`; empty, or why they could not be read.
  std::string Read(size_t n, uint8_t* data, size_t bytes) const {
    off_t at = off_t(n * m_recordBytes);
    while (bytes > 0) {
      const ssize_t done = ::pread(m_fd, data, bytes, at);
      if (done < 0 && errno == EINTR) continue;
      if (done < 0) return std::strerror(errno);
      if (done == 0) return "the temporary file ended early";
      data += done, bytes -= size_t(done), at += done;
    }
    return {};
  }

 private:
  SpoolFile(int fd, size_t recordBytes) : m_fd(fd), m_recordBytes(recordBytes) {}
  int m_fd;
  size_t m_recordBytes;
};

// One started track between the reader and the thread that encodes it.
// Every field after `job` is guarded by Pipeline::mutex.
struct Feed {
  const TrackJob* job = nullptr;
  size_t slot = 0;         // its place in the results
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
};

// Where a track's next block comes from.
enum class Next { Wait, Queue, Spool, End };

Next NextBlock(const Feed& feed, size_t queueTaken, size_t spoolTaken) {
  if (queueTaken >= feed.beforeSpool) {
    if (spoolTaken < feed.spoolFrames.size()) return Next::Spool;
    if (feed.spoolOpen) return Next::Wait;
  }
  if (feed.count > 0) return Next::Queue;
  return feed.ended ? Next::End : Next::Wait;
}

// What the reader and the encoding threads share.
struct Pipeline {
  const RipSource& source;
  const RipOptions& options;
  RipProgress& progress;
  const std::atomic<bool>& cancel;
  std::vector<TrackRipResult>& results;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Feed*> waiting;  // started, not yet taken by a thread
  bool closed = false;        // no track will be started any more
  std::vector<Feed*> started; // in the order the reader started them
  size_t reported = 0;        // of those, how many have had TrackDone

  std::mutex reporting;  // held by the one thread calling TrackDone
  size_t threads = 0;    // encoding threads
  size_t idle = 0;       // of those, how many wait for a track
};

// Calls TrackDone for the settled tracks whose turn has come: in the order
// the tracks were started, each once.
void ReportSettled(Pipeline& p) {
  std::lock_guard turn(p.reporting);
  for (;;) {
    const Feed* feed;
    TrackRipResult result;
    {
      std::lock_guard lock(p.mutex);
      if (p.reported == p.started.size() || !p.started[p.reported]->settled) return;
      feed = p.started[p.reported++];
      result = p.results[feed->slot];
    }
    p.progress.TrackDone(feed->job->trackIndex, result);
  }
}

// An encoding thread: takes the started tracks one after another and writes
// each one's file from the blocks the reader queues.
void EncodeTracks(Pipeline& p, Ring& ring) {
  for (;;) {
    Feed* feed;
    {
      std::unique_lock lock(p.mutex);
      ++p.idle;
      p.changed.notify_all();
      p.changed.wait(lock, [&] { return !p.waiting.empty() || p.closed; });
      --p.idle;
      if (p.waiting.empty()) return;
      feed = p.waiting.front();
      p.waiting.pop_front();
    }
    std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(p.options);
    TrackWriter writer(*feed->job, *encoder, p.progress);
    const bool begun = writer.Begin(p.source);
    {
      std::lock_guard lock(p.mutex);
      feed->ring = &ring;
      feed->begun = true;
      feed->stop = !begun;
    }
    p.changed.notify_all();

    bool cancelled = false;
    size_t queueTaken = 0, spoolTaken = 0;
    Block spooled;  // a block read back from the spool file
    while (begun) {
      Block* block;
      std::shared_ptr<SpoolFile> spool;
      {
        std::unique_lock lock(p.mutex);
        Next next;
        p.changed.wait(lock, [&] { return (next = NextBlock(*feed, queueTaken, spoolTaken)) != Next::Wait; });
        if (next == Next::End) {
          cancelled = feed->cancelled;
          break;
        }
        // After a cancel the blocks in the queue are still encoded, a few at
        // most; a spool file may hold minutes, so the track stops there.
        if (next == Next::Spool && p.cancel.load()) {
          cancelled = true;
          break;
        }
        if (next == Next::Spool) {
          spool = feed->spool;
          spooled.frames = feed->spoolFrames[spoolTaken];
          spooled.read = feed->spoolRead[spoolTaken];
          block = &spooled;
        } else {
          block = &ring[feed->head];
        }
      }
      // The reader fills only blocks outside the queue, and spool records
      // already counted, so this one is ours.
      bool added = false;
      if (spool) {
        spooled.pcm.resize(ring.front().pcm.size());
        const std::string why = spool->Read(spoolTaken, spooled.pcm.data(), size_t(spooled.frames) * kBytesPerFrame);
        added = why.empty() ? writer.Add(spooled.pcm.data(), spooled.frames, spooled.read)
                            : writer.Fail("Cannot read back the track's audio: " + why);
      } else {
        added = writer.Add(block->pcm.data(), block->frames, block->read);
      }
      {
        std::lock_guard lock(p.mutex);
        if (spool) {
          ++spoolTaken;
        } else {
          feed->head = (feed->head + 1) % ring.size();
          --feed->count;
          ++queueTaken;
        }
        feed->stop = !added;
      }
      p.changed.notify_all();
      if (!added) break;
    }
    TrackRipResult result = writer.Finish(cancelled);
    {
      std::lock_guard lock(p.mutex);
      p.results[feed->slot] = std::move(result);
      feed->settled = true;
      feed->spool.reset();
    }
    ReportSettled(p);
  }
}

// The reader: starts each track when a thread takes it, and queues its
// blocks. While a track's queue is full and a thread waits for a later
// track, the rest of the track goes to a spool file, so that reading goes on;
// when the file cannot be made or written, the track waits for its queue.
void ReadTracks(Pipeline& p, const std::vector<TrackJob>& tracks, const std::vector<size_t>& order,
                std::vector<Feed>& feeds) {
  DiscReader reader(p.source);
  std::vector<uint8_t> stage;  // a block on its way to a spool file
  for (size_t n = 0; n < order.size(); ++n) {
    if (p.cancel.load()) return;
    const size_t slot = order[n];
    Feed& feed = feeds[slot];
    feed.job = &tracks[slot];
    feed.slot = slot;
    std::unique_lock lock(p.mutex);
    p.waiting.push_back(&feed);
    p.started.push_back(&feed);
    p.changed.notify_all();
    p.changed.wait(lock, [&] { return feed.begun; });

    const uint32_t length = feed.job->entry.length;
    const uint32_t blockFrames = uint32_t(p.source.framesPerRead);
    const size_t ringSize = feed.ring->size();
    bool maySpool = p.threads > 1 && n + 1 < order.size();
    std::shared_ptr<SpoolFile> spool;
    size_t spooled = 0;
    for (uint32_t done = 0; done < length && !feed.stop;) {
      if (p.cancel.load()) {
        feed.cancelled = true;
        break;
      }
      const uint32_t frames = std::min(blockFrames, length - done);
      const size_t bytes = size_t(frames) * kBytesPerFrame;
      if (!spool) {
        p.changed.wait(lock, [&] { return feed.count < ringSize || feed.stop || (maySpool && p.idle > 0); });
        if (feed.stop) break;
        if (feed.count == ringSize) {
          maySpool = false;  // one file per track at most
          const size_t recordBytes = feed.ring->front().pcm.size();
          lock.unlock();
          spool = SpoolFile::Make(recordBytes);
          lock.lock();
          if (!spool) continue;
          feed.spool = spool;
          feed.beforeSpool = feed.queued;
          feed.spoolOpen = true;
        }
      }
      if (spool) {
        stage.resize(feed.ring->front().pcm.size());
        lock.unlock();
        const bool read = reader.Read(feed.job->entry, done, frames, stage.data());
        const bool kept = spool->Write(spooled, stage.data(), bytes);
        lock.lock();
        done += frames;
        if (kept) {
          ++spooled;
          feed.spoolFrames.push_back(frames);
          feed.spoolRead.push_back(read);
          p.changed.notify_all();
          continue;
        }
        // The folder is full or broken: the rest goes through the queue.
        spool.reset();
        feed.spoolOpen = false;
        p.changed.notify_all();
        p.changed.wait(lock, [&] { return feed.count < ringSize || feed.stop; });
        if (feed.stop) break;
        Block& block = (*feed.ring)[(feed.head + feed.count) % ringSize];
        std::copy_n(stage.data(), bytes, block.pcm.data());
        block.frames = frames;
        block.read = read;
      } else {
        Block& block = (*feed.ring)[(feed.head + feed.count) % ringSize];
        lock.unlock();
        block.frames = frames;
        block.read = reader.Read(feed.job->entry, done, frames, block.pcm.data());
        done += frames;
        lock.lock();
      }
      ++feed.count;
      ++feed.queued;
      p.changed.notify_all();
    }
    feed.spoolOpen = false;
    feed.ended = true;
    p.changed.notify_all();
  }
}

}  // namespace

std::unique_ptr<TrackEncoder> MakeTrackEncoder(const RipOptions& options) {
  switch (options.format) {
    case AudioFormat::Flac: return MakeFlacEncoder(options.flacLevel);
    case AudioFormat::Opus: return MakeOpusEncoder(options.opusKbps);
    case AudioFormat::Mp3: break;
  }
  return std::make_unique<Mp3Encoder>();
}

std::vector<TrackRipResult> RipTracks(const RipSource& source, const std::vector<TrackJob>& tracks,
                                      const RipOptions& options, RipProgress& progress,
                                      const std::atomic<bool>& cancel) {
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
  Pipeline p{source, options, serial, cancel, results, {}, {}, {}, false, {}, 0, {}, 0, 0};
  // A source that cannot rip fails each track in TrackWriter::Begin, before
  // any read.
  const size_t blockBytes = size_t(std::clamp(source.framesPerRead, 0, kMaxFramesPerRead)) * kBytesPerFrame;
  const size_t threads = std::min(size_t(std::max(options.jobs, 1)), tracks.size());
  std::vector<Ring> rings(threads, Ring(size_t(kQueuedBlocksPerTrack)));
  for (Ring& ring : rings)
    for (Block& block : ring) block.pcm.resize(blockBytes);

  std::vector<std::thread> encoders;
  try {
    for (Ring& ring : rings) encoders.emplace_back(EncodeTracks, std::ref(p), std::ref(ring));
  } catch (const std::system_error&) {
    // As many threads as the system gives; none: the tracks one by one here.
  }
  {
    std::lock_guard lock(p.mutex);
    p.threads = encoders.size();
  }
  if (encoders.empty()) {
    for (size_t slot : order) {
      if (cancel.load()) break;
      std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(options);
      results[slot] = RipTrack(source, tracks[slot], *encoder, serial, cancel);
      serial.TrackDone(tracks[slot].trackIndex, results[slot]);
    }
    return results;
  }

  std::vector<Feed> feeds(tracks.size());
  ReadTracks(p, tracks, order, feeds);
  {
    std::lock_guard lock(p.mutex);
    p.closed = true;
  }
  p.changed.notify_all();
  for (std::thread& t : encoders) t.join();
  return results;
}

}  // namespace sonavel
