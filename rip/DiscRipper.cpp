#include "DiscRipper.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

#include "FlacEncoder.h"
#include "Mp3Encoder.h"
#include "OpusEncoder.h"
#include "RipParts.h"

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
};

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
      p.changed.wait(lock, [&] { return !p.waiting.empty() || p.closed; });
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
    while (begun) {
      Block* block;
      {
        std::unique_lock lock(p.mutex);
        p.changed.wait(lock, [&] { return feed->count > 0 || feed->ended; });
        if (feed->count == 0) {
          cancelled = feed->cancelled;
          break;
        }
        block = &ring[feed->head];
      }
      // The reader fills only blocks outside the queue, so this one is ours.
      const bool stopping = p.cancel.load();
      const bool added = !stopping && writer.Add(block->pcm.data(), block->frames, block->read);
      {
        std::lock_guard lock(p.mutex);
        feed->head = (feed->head + 1) % ring.size();
        --feed->count;
        feed->stop = !added;
      }
      p.changed.notify_all();
      if (!added) {
        cancelled = stopping;
        break;
      }
    }
    TrackRipResult result = writer.Finish(cancelled);
    {
      std::lock_guard lock(p.mutex);
      p.results[feed->slot] = std::move(result);
      feed->settled = true;
    }
    ReportSettled(p);
  }
}

// The reader: starts each track when a thread takes it, and queues its blocks.
void ReadTracks(Pipeline& p, const std::vector<TrackJob>& tracks, const std::vector<size_t>& order,
                std::vector<Feed>& feeds) {
  DiscReader reader(p.source);
  for (size_t slot : order) {
    if (p.cancel.load()) return;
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
    for (uint32_t done = 0; done < length && !feed.stop;) {
      if (p.cancel.load()) {
        feed.cancelled = true;
        break;
      }
      p.changed.wait(lock, [&] { return feed.count < feed.ring->size() || feed.stop; });
      if (feed.stop) break;
      Block& block = (*feed.ring)[(feed.head + feed.count) % feed.ring->size()];
      lock.unlock();
      block.frames = std::min(blockFrames, length - done);
      block.read = reader.Read(feed.job->entry, done, block.frames, block.pcm.data());
      done += block.frames;
      lock.lock();
      ++feed.count;
      p.changed.notify_all();
    }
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
  Pipeline p{source, options, serial, cancel, results, {}, {}, {}, false, {}, 0, {}};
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
