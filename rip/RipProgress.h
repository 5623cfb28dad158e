// What the track ripper tells its caller. The interface knows nothing of
// windows: the progress dialog implements it, and so do the command line and
// the tests.
#pragma once

#include <cstdint>
#include <string>

class RipProgress {
 public:
  virtual ~RipProgress() = default;
  // Once per track, before anything else; called on the ripping thread.
  virtual void StartTrack(int track) = 0;
  // After every block, with the offset in frames from the track's start of
  // the block just processed (0, 26, 52, ...); called on the ripping thread.
  virtual void ReportProgress(int track, uint32_t framesDone) = 0;
};

// How one track's rip went. A track is a success only when its file was
// written and tagged and every block was read.
struct TrackRipResult {
  std::string path;          // the MP3 file, relative to the current folder
  bool fileWritten = true;   // false: the file could not be created, written or tagged
  int unreadBlocks = 0;      // blocks left out after their retries
  bool cancelled = false;    // the rip stopped before the track's end
  std::string error;         // why the file was not written, for messages; empty otherwise
  bool Ok() const { return fileWritten && unreadBlocks == 0; }
};
