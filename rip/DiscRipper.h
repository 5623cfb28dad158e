// Rips several tracks of one disc in one call: the command line's whole-disc
// rip. One thread reads the disc in ascending order, block by block, so a
// drive is never asked for two places at once; up to `jobs` tracks are
// encoded at the same time, each by its own encoder fed through a bounded
// queue. Each track's file, tags and safety rules are those of RipTrack.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "AudioFormat.h"
#include "RipPlan.h"
#include "RipProgress.h"
#include "Ripper.h"
#include "TrackEncoder.h"

// How the files are made.
struct RipOptions {
  AudioFormat format = AudioFormat::Mp3;
  int flacLevel = kFlacDefaultLevel;
  int opusKbps = kOpusDefaultKbps;
  int jobs = 1;  // tracks encoded at the same time; at least 1
  int readOffsetSamples = 0;  // the drive's read offset in samples
};

// One track of a rip.
struct TrackJob {
  int trackIndex = 0;  // row of the track table
  TrackEntry entry;    // where it is on the disc, and its title
  TrackTags tags;
  RipTarget target;    // from PlanRip, with the extension of options.format
  bool firstAudioTrack = false;  // the disc's first audio track (checksum skips)
  bool lastAudioTrack = false;   // the disc's last audio track
};

// A new encoder for options.format with its quality settings.
std::unique_ptr<TrackEncoder> MakeTrackEncoder(const RipOptions& options);

// Rips `tracks` in the order given (ascending on the disc). Returns one
// result per track in that order; a track not started because of a cancel
// has cancelled = true and fileWritten = false. progress is called from the
// ripper's threads, one call at a time; StartTrack and ReportProgress as for
// RipTrack, and TrackDone once per track started. cancel may be set from any
// thread: every track in hand stops at its next block, no further track
// starts, and no hidden file is left behind.
std::vector<TrackRipResult> RipTracks(const RipSource& source, const std::vector<TrackJob>& tracks,
                                      const RipOptions& options, RipProgress& progress,
                                      const std::atomic<bool>& cancel);
