// SPDX-License-Identifier: GPL-3.0-or-later
// The three ways RipTracks runs: threads that each read their own tracks
// (a drive that gives duplicates, no read offset); one reader and encoding
// threads (rip/Pipeline.h); or, when no thread can be started, the tracks
// one by one on the calling thread.
#include "rip/DiscRipper.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <system_error>
#include <thread>

#include "platform/ThreadSafety.h"
#include "rip/Pipeline.h"
#include "rip/RipParts.h"
#include "rip/read/SecureRead.h"
#include "rip/read/TrackProof.h"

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

}  // namespace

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
  std::vector<Pipeline::Ring> rings(threads, Pipeline::Ring(size_t(kQueuedBlocksPerTrack)));
  for (Pipeline::Ring& ring : rings)
    for (Pipeline::Block& block : ring) block.pcm.resize(blockBytes);

  std::vector<std::thread> encoders;
  try {
    for (Pipeline::Ring& ring : rings) encoders.emplace_back(&Pipeline::EncodeTracks, &pipeline, std::ref(ring));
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
