// The track ripper: one track of an audio CD to one file. Reads the track
// through the CD extraction library, hands the audio to a TrackEncoder and
// writes the file through a SafeFile, so that the file takes its name only
// when it is complete. No windows: progress goes to a RipProgress.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "CdExtract.h"
#include "RipPlan.h"
#include "RipProgress.h"
#include "Toc.h"
#include "TrackEncoder.h"

// Where a track is read from.
struct RipSource {
  CdExtractionLibrary& library;
  CdHandle handle;
  int32_t framesPerRead;  // frames per read request; 26 in the program
};

// What the MP3 is named after and tagged with. Texts are UTF-8.
struct RipTexts {
  const std::string& artist;
  const std::string& album;
};

// Times a failed block read is tried again before the block becomes silence.
inline constexpr int kReadRetries = 2;

// Rips `track` (row `trackIndex` of the track table) into target.path with
// `encoder`, tagged with `tags`. The target's folder must exist
// (MakeAlbumFolders). The file is made under a hidden name in that folder.
//
// Calls progress.StartTrack first, then progress.ReportProgress after every
// block with the block's offset from the track's start (0, 26, 52, ...).
// Blocks are framesPerRead frames; the last one asks only for the frames
// left, so nothing past the track's end is read. A block whose read still
// fails after kReadRetries more tries is encoded as silence of the same
// length, so the file keeps its timing; its offset goes into `gaps`.
// `cancel` is polled before every block: the block in hand is finished and no
// further block is read.
//
// The file:
// - complete (read to the end, no gaps): takes target.path, replacing a file
//   of that name only when target.replace; otherwise the first free
//   "<name> (N).mp3". result.path is the path it got.
// - cancelled or with gaps: takes target.path only when no file has that
//   name; when one has, that file is left as it was, this one is removed and
//   keptExisting is set. A rip cancelled before its first block keeps nothing.
// - when it cannot be created or written, or the encoder fails: nothing more
//   is read, the hidden file is removed, fileWritten = false and `error` says
//   why with the OS's text; no file on disk is touched.
// Never throws for these failures. Runs on the calling thread (the rip
// worker); `cancel` may be set from any thread.
TrackRipResult RipTrack(const RipSource& source, const TrackEntry& track, const TrackTags& tags,
                        const RipTarget& target, TrackEncoder& encoder, int trackIndex, RipProgress& progress,
                        const std::atomic<bool>& cancel);

// RipTrack to an MP3 (Mp3Encoder) at TrackFilePath(artist, album,
// track.title), tagged with the texts and the title. A complete rip replaces
// a file of that name; an incomplete one never does.
TrackRipResult RipTrackToMp3(const RipSource& source, const TrackEntry& track, const RipTexts& texts,
                             int trackIndex, RipProgress& progress, const std::atomic<bool>& cancel);
