// SPDX-License-Identifier: GPL-3.0-or-later
// Decoders of what the lossy encoders write, fed the bytes as they are
// written, so that a meter measures what a player will play without the
// file being read again: MP3 with libmpg123, Ogg Opus with libopus. Each
// handle has one owner; one thread at a time uses a decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "rip/encode/TrackAudio.h"

namespace sonavel {

// The MPEG audio frames LAME gives, decoded to float. The first `skip`
// decoded frames (LAME's delay and the decoder's) are dropped, and nothing
// past the `length` frames the encoder was given.
class Mp3StreamDecoder {
 public:
  Mp3StreamDecoder(DecodedAudioSink& sink, uint64_t skip);
  ~Mp3StreamDecoder();
  Mp3StreamDecoder(const Mp3StreamDecoder&) = delete;
  Mp3StreamDecoder& operator=(const Mp3StreamDecoder&) = delete;

  // `bytes` as LAME gave them; `length` the stereo frames it has been given
  // so far. After a failure the sink has been told and the rest is ignored.
  void Feed(const uint8_t* bytes, size_t size, uint64_t length);

 private:
  struct Handle;
  std::unique_ptr<Handle> m_handle;
  DecodedAudioSink& m_sink;
  uint64_t m_skip;
  uint64_t m_decoded = 0;  // frames out of the decoder, the skipped ones too
  bool m_failed = false;
};

// An Ogg Opus stream, page by page, decoded at 48 kHz: the header packets
// are read, the pre-skip dropped, and the last page's granule position cuts
// the padding.
class OggOpusStreamDecoder {
 public:
  explicit OggOpusStreamDecoder(DecodedAudioSink& sink);
  ~OggOpusStreamDecoder();
  OggOpusStreamDecoder(const OggOpusStreamDecoder&) = delete;
  OggOpusStreamDecoder& operator=(const OggOpusStreamDecoder&) = delete;

  // Bytes of the stream, in order, cut anywhere.
  void Feed(const uint8_t* bytes, size_t size);

 private:
  void Page(const uint8_t* page, size_t headerSize, size_t bodySize);
  void Packet(const uint8_t* packet, size_t size);
  void Fail();

  struct Handle;
  std::unique_ptr<Handle> m_handle;
  DecodedAudioSink& m_sink;
  std::vector<uint8_t> m_pending;  // bytes of a page not yet whole
  std::vector<uint8_t> m_packet;   // a packet continued on the next page
  std::vector<float> m_pcm;        // one packet's frames
  int m_packets = 0;               // packets seen, the two headers included
  uint64_t m_preSkip = 0;
  uint64_t m_decoded = 0;          // frames out of the decoder, pre-skip included
  uint64_t m_end = ~uint64_t(0);   // the last page's granule position: where the audio ends
  bool m_failed = false;
};

}  // namespace sonavel
