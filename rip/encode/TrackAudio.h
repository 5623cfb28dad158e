// SPDX-License-Identifier: GPL-3.0-or-later
// A look at a track's audio on its way from the disc to the encoder, after
// the checksums have taken it: the place where a filter changes what a lossy
// file holds, or a meter measures it, without a second decode.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sonavel {

class TrackAudioHook {
 public:
  virtual ~TrackAudioHook() = default;
  // `pairs` stereo pairs of 16-bit samples (host order, left first), block by
  // block in track order. Returns what the encoder gets: `samples` itself, or
  // a buffer of the hook's own that stays valid until the next call. Called
  // on the thread that encodes the track, one call at a time.
  virtual const int16_t* Process(const int16_t* samples, size_t pairs) = 0;
  // The track's audio begins again (a file written a second time): what
  // earlier calls left, a filter's memory or a meter's measure, is dropped.
  virtual void Restart() {}
};

// Where a lossy encoder hands what it writes, decoded as a player decodes
// it (TrackEncoder::DecodeInto): the audio a listener hears, for a meter.
// Called on the thread that encodes the track, one call at a time.
class DecodedAudioSink {
 public:
  virtual ~DecodedAudioSink() = default;
  // A file begins: what came before is dropped (a track written again).
  virtual void BeginDecoded(unsigned sampleRate) = 0;
  // `frames` interleaved stereo frames, 1.0 = full scale (a decoder may go
  // beyond it), in order, without the encoder's delay and padding.
  virtual void AddDecoded(const float* samples, size_t frames) = 0;
  // The decoder failed: the values measured so far do not stand.
  virtual void DecodeFailed() = 0;
};

}  // namespace sonavel
