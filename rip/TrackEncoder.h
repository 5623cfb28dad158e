// SPDX-License-Identifier: GPL-3.0-or-later
// One track's audio encoder and tagger. The track ripper feeds it the PCM it
// reads (16-bit stereo, 44,100 Hz, host-order samples, interleaved left then
// right) and it writes a complete, tagged file through an OutputSink. One
// object per track, used on one thread. Every call returns false with `error`
// set when it fails; the file is then incomplete and must not be kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rip/OutputSink.h"

namespace sonavel {

// What a file is tagged with. Texts are UTF-8 as the document holds them;
// empty date and genre are left out. trackNumber counts from 1.
struct TrackTags {
  std::string artist;
  std::string album;
  std::string title;
  int trackNumber = 0;
  int trackTotal = 0;
  std::string date;
  std::string genre;
};

class TrackEncoder {
 public:
  virtual ~TrackEncoder() = default;
  // Once, before any audio. `expectedPairs` is the track's length in stereo
  // sample pairs; a cancelled rip may deliver fewer.
  virtual bool Begin(OutputSink& sink, const TrackTags& tags, uint64_t expectedPairs, std::string& error) = 0;
  // `pairs` stereo sample pairs, 2 * pairs samples.
  virtual bool Encode(const int16_t* samples, size_t pairs, std::string& error) = 0;
  // Once, after the last audio: flushes and completes the file (trailing
  // tags, header fix-ups). The sink is not used after this.
  virtual bool Finish(std::string& error) = 0;
};

}  // namespace sonavel
