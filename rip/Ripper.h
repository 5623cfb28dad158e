// The track ripper: one track of an audio CD to one tagged MP3 file. Reads
// the track through the CD extraction library, encodes it with libmp3lame at
// the library's defaults (44,100 Hz stereo, constant 128 kbit/s), writes it
// below the current folder and tags it with ID3v2 and ID3v1 through id3lib.
// No windows: progress goes to a RipProgress.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "CdExtract.h"
#include "RipProgress.h"
#include "Toc.h"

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

// Times a failed block read is tried again before the block is left out.
inline constexpr int kReadRetries = 2;
// Size of the encoder's output buffer, far above what one block can produce.
inline constexpr size_t kMp3BufferBytes = 1000000;

// Rips `track` (row `trackIndex` of the track table) to
// TrackFilePath(artist, album, track.title), replacing a file of that name.
// The album's folder must exist (MakeAlbumFolders). The MP3 is made under a
// hidden temporary name in that folder and takes its own name once it is
// complete and tagged.
//
// Calls progress.StartTrack first, then progress.ReportProgress after every
// block with the block's offset from the track's start (0, 26, 52, ...).
// Blocks are framesPerRead frames; the last one asks only for the frames
// left, so nothing past the track's end is read. A block whose read still
// fails after kReadRetries more tries is left out and counted in
// unreadBlocks. `cancel` is polled before every block: the block in hand is
// finished, no further block is read, and the shorter file is completed and
// tagged as usual (cancelled = true).
//
// When the file cannot be created, written or tagged, or the encoder fails,
// the result has fileWritten = false and `error` says why; nothing more is
// read, the temporary file is removed and a file of the track's name stays as
// it was. Never throws for these failures. Runs on the calling thread (the rip
// worker); `cancel` may be set from any thread. The texts must outlive the call.
TrackRipResult RipTrackToMp3(const RipSource& source, const TrackEntry& track, const RipTexts& texts,
                             int trackIndex, RipProgress& progress, const std::atomic<bool>& cancel);

// Writes the album, lead artist and title frames (TALB, TPE1, TIT2) as ID3v2
// and ID3v1 tags into an existing file. A text that fits ISO-8859-1 is stored
// in it, any other as UTF-16 with byte-order mark; ID3v1 gets what id3lib
// makes of that. Returns false with `error` set when the tags could not be
// written.
bool WriteTags(const std::string& path, const std::string& artist, const std::string& album,
               const std::string& title, std::string& error);
