#include "DiscRipper.h"

#include "FlacEncoder.h"
#include "Mp3Encoder.h"
#include "OpusEncoder.h"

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
  std::vector<TrackRipResult> results;
  results.reserve(tracks.size());
  for (const TrackJob& job : tracks) {
    if (cancel.load()) {
      TrackRipResult skipped;
      skipped.path = job.target.path;
      skipped.fileWritten = false;
      skipped.cancelled = true;
      results.push_back(std::move(skipped));
      continue;
    }
    std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(options);
    results.push_back(RipTrack(source, job.entry, job.tags, job.target, *encoder, job.trackIndex, progress, cancel));
    progress.TrackDone(job.trackIndex, results.back());
  }
  return results;
}
