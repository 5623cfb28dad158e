// SPDX-License-Identifier: GPL-3.0-or-later
// The whole disc as one FLAC file. The tracks are ripped as usual, each into
// a part file of raw samples (MakePartEncoder), so that every track keeps
// its own checksums, secure read and verdict; the image is then encoded from
// the parts in disc order. No window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/CancelToken.h"
#include "platform/Status.h"
#include "rip/files/RipPlan.h"
#include "rip/encode/TrackEncoder.h"

namespace sonavel {

// An "encoder" that writes the samples it gets as they are (host order,
// interleaved), with no header and no tags: a part of an image.
std::unique_ptr<TrackEncoder> MakePartEncoder();

// The hidden folder ".sonavel-image-XXXXXX" that holds an image's parts
// beside it while the rip runs, on the file system the image must fit on.
// This process holds a lock on it (flock) while it exists; it goes, with the
// parts in it, when this goes. User interface or rip thread, one at a time.
class ImagePartsFolder {
 public:
  // Removes the parts folders in `folder` that no process holds any more
  // (left by a kill -9 or a crash), then makes a new one there; a failure
  // names the folder and the OS's reason.
  static StatusOr<std::unique_ptr<ImagePartsFolder>> Make(const std::string& folder);
  // Removes the parts folders in `folder` that no process holds (their
  // parts and stale hidden files; a folder holding anything else stays).
  // How many went. Any rip that writes into `folder` calls it first.
  static int RemoveStale(const std::string& folder);
  ~ImagePartsFolder();
  ImagePartsFolder(const ImagePartsFolder&) = delete;
  ImagePartsFolder& operator=(const ImagePartsFolder&) = delete;

  // Where part `n` (from 0) goes: "<folder>/<n>.raw".
  std::string PartPath(size_t n) const;
  const std::string& Path() const { return m_path; }

 private:
  ImagePartsFolder(std::string path, UniqueFd lock) : m_path(std::move(path)), m_lock(std::move(lock)) {}
  std::string m_path;
  UniqueFd m_lock;  // holds the folder's flock
};

// One piece of the image, in disc order.
struct ImagePart {
  std::string path;     // a part file; empty: `frames` of digital silence
  uint32_t frames = 0;  // the part holds exactly these
};

// What became of the image.
struct ImageResult {
  std::string path;           // the path it took, or the planned one when none was kept
  bool written = false;       // the image is on disk under `path`
  bool keptExisting = false;  // an incomplete image found a file of its name: that file was left alone
  bool cancelled = false;     // stopped by `cancel`: nothing kept
  std::string error;          // why there is no image (the OS's text); empty otherwise
};

// Encodes `parts` one after another into one FLAC file at compression
// `level`, tagged with `tags` (the album's), through a SafeFile in the
// target's folder. Each part must hold exactly its frames, or nothing is
// kept. `complete`: every track is ok, so the image takes target.path by the
// rules of a complete track (replacing only when target.replace, otherwise
// the first free numbered name); otherwise by those of a track with gaps
// (only a free name; an existing file is left alone). `progress` (may be
// empty) gets the frames encoded so far and the total, about once a second
// of audio; `cancel` is polled as often. Runs on the calling thread.
ImageResult WriteDiscImage(const std::vector<ImagePart>& parts, const TrackTags& tags, int level,
                           const RipTarget& target, bool complete, const CancelToken& cancel,
                           const std::function<void(uint64_t done, uint64_t total)>& progress);

}  // namespace sonavel
