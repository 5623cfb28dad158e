// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/StreamDecoders.h"

#include <mpg123.h>
#include <opus/opus.h>

#include <algorithm>
#include <cstring>

namespace sonavel {

namespace {

struct Mpg123Deleter {
  void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
struct OpusDecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// Reads a little-endian 16-bit value, as Ogg and OpusHead store their fields.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Builds the value from p[7] down to p[0], so p[0] ends up as the lowest byte.
uint64_t Le64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The most frames one Opus packet decodes to (120 ms at 48 kHz).
constexpr int kMaxOpusFrames = 5760;
// The fixed part of an Ogg page header; byte 26 of it is the count of segment lengths that follow.
constexpr size_t kOggHeaderBytes = 27;

}  // namespace

struct Mp3StreamDecoder::Handle {
  std::unique_ptr<mpg123_handle, Mpg123Deleter> h;
};

Mp3StreamDecoder::Mp3StreamDecoder(DecodedAudioSink& sink, uint64_t skip)
    : m_handle(std::make_unique<Handle>()), m_sink(sink), m_skip(skip) {
  // Called before the decoder is made, so the sink drops earlier measures even when setup then
  // fails and DecodeFailed follows.
  m_sink.BeginDecoded(44100);
  int error = MPG123_OK;
  m_handle->h.reset(mpg123_new(nullptr, &error));
  mpg123_handle* h = m_handle->h.get();
  // Floats, as players decode, so that a peak above full scale shows; the
  // delay is dropped here, by LAME's count: the stream has no Info frame
  // filled in yet to tell it. Quiet: library code prints nothing.
  m_failed = !h || mpg123_param(h, MPG123_ADD_FLAGS, MPG123_QUIET, 0) != MPG123_OK ||
             mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0) != MPG123_OK ||
             mpg123_format_none(h) != MPG123_OK ||
             mpg123_format(h, 44100, MPG123_STEREO, MPG123_ENC_FLOAT_32) != MPG123_OK ||
             mpg123_open_feed(h) != MPG123_OK;
  // The sink is told once; after that, Feed returns at its first check.
  if (m_failed) m_sink.DecodeFailed();
}

Mp3StreamDecoder::~Mp3StreamDecoder() = default;

void Mp3StreamDecoder::Feed(const uint8_t* bytes, size_t size, uint64_t length) {
  // An empty block is not fed at all.
  if (m_failed || size == 0) return;
  mpg123_handle* h = m_handle->h.get();
  if (mpg123_feed(h, bytes, size) != MPG123_OK) {
    m_failed = true;
    m_sink.DecodeFailed();
    return;
  }
  while (true) {
    off_t number = 0;
    unsigned char* audio = nullptr;
    size_t audioBytes = 0;
    const int rc = mpg123_decode_frame(h, &number, &audio, &audioBytes);
    // The rest of a partial MPEG frame stays buffered in mpg123 until the next Feed brings more
    // bytes.
    if (rc == MPG123_NEED_MORE) return;
    // The output format is fixed to 44,100 Hz stereo float, so a format notice just moves on to
    // the next frame.
    if (rc == MPG123_NEW_FORMAT) continue;
    if (rc != MPG123_OK) {
      m_failed = true;
      m_sink.DecodeFailed();
      return;
    }
    const float* samples = reinterpret_cast<const float*>(audio);
    // Two channels of 4-byte floats, so 9,216 bytes are 1,152 frames.
    const uint64_t frames = audioBytes / (2 * sizeof(float));
    const uint64_t from = m_decoded;
    m_decoded += frames;
    // Keeps only decoded frames from m_skip up to m_skip + length. With skip 1,000 and a first
    // frame of 1,152 frames, begin is 1,000 and the 152 frames from float 2,000 go to the sink.
    const uint64_t begin = std::max(from, m_skip);
    const uint64_t end = std::min(m_decoded, m_skip + length);
    if (end > begin) m_sink.AddDecoded(samples + 2 * (begin - from), size_t(end - begin));
  }
}

struct OggOpusStreamDecoder::Handle {
  std::unique_ptr<OpusDecoder, OpusDecoderDeleter> decoder;
};

OggOpusStreamDecoder::OggOpusStreamDecoder(DecodedAudioSink& sink)
    : m_handle(std::make_unique<Handle>()), m_sink(sink) {
  m_sink.BeginDecoded(48000);
}

OggOpusStreamDecoder::~OggOpusStreamDecoder() = default;

// Tells the sink only on the first failure.
void OggOpusStreamDecoder::Fail() {
  if (!m_failed) m_sink.DecodeFailed();
  m_failed = true;
}

void OggOpusStreamDecoder::Feed(const uint8_t* bytes, size_t size) {
  if (m_failed) return;
  m_pending.insert(m_pending.end(), bytes, bytes + size);
  size_t at = 0;
  // Works through every whole page in m_pending, keeping the bytes of an unfinished one.
  while (m_pending.size() - at >= kOggHeaderBytes) {
    const uint8_t* page = m_pending.data() + at;
    // The stream must begin each page right after the last, so bytes other than a page's capture
    // pattern stop decoding.
    if (std::memcmp(page, "OggS", 4) != 0) return Fail();
    const size_t segments = page[26];
    // Not even the segment table is here yet; the page waits for the next Feed.
    if (m_pending.size() - at < kOggHeaderBytes + segments) break;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += page[kOggHeaderBytes + i];
    if (m_pending.size() - at < kOggHeaderBytes + segments + body) break;
    Page(page, kOggHeaderBytes + segments, body);
    if (m_failed) return;
    at += kOggHeaderBytes + segments + body;
  }
  // Drops only the whole pages used, so a page cut across Feeds is completed from the next bytes.
  m_pending.erase(m_pending.begin(), m_pending.begin() + std::ptrdiff_t(at));
}

void OggOpusStreamDecoder::Page(const uint8_t* page, size_t headerSize, size_t bodySize) {
  // The granule position counts the frames decoded to the end of the last
  // packet finished on a page, pre-skip included; on the last page it stops
  // short of the padding, which is left out.
  const uint64_t granule = Le64(page + 6);
  // Only an end-of-stream page with a real granule sets the cut; every other page resets it to
  // none, and ~0 also means no packet finished on the page.
  m_end = (page[5] & 0x04) != 0 && granule != ~uint64_t(0) ? granule : ~uint64_t(0);
  const uint8_t* body = page + headerSize;
  const size_t segments = page[26];
  size_t offset = 0;
  for (size_t i = 0; i < segments && offset < bodySize; ++i) {
    const size_t lace = page[kOggHeaderBytes + i];
    m_packet.insert(m_packet.end(), body + offset, body + offset + lace);
    offset += lace;
    // A lace under 255 ends a packet; a 255 at a page's end leaves it in m_packet for the next
    // page.
    if (lace < 255) {
      Packet(m_packet.data(), m_packet.size());
      m_packet.clear();
      if (m_failed) return;
    }
  }
}

void OggOpusStreamDecoder::Packet(const uint8_t* packet, size_t size) {
  ++m_packets;
  if (m_packets == 1) {
    // OpusHead: version, channels, pre-skip, input rate, output gain, mapping.
    if (size < 19 || std::memcmp(packet, "OpusHead", 8) != 0 || packet[9] != 2) return Fail();
    m_preSkip = Le16(packet + 10);
    int error = OPUS_OK;
    m_handle->decoder.reset(opus_decoder_create(48000, 2, &error));
    if (!m_handle->decoder || error != OPUS_OK) return Fail();
    // The header's signed Q7.8 output gain is applied by the decoder, so the measure includes it
    // as a player plays it.
    const int16_t gain = int16_t(Le16(packet + 16));
    if (gain != 0 && opus_decoder_ctl(m_handle->decoder.get(), OPUS_SET_GAIN(gain)) != OPUS_OK) return Fail();
    m_pcm.resize(2 * size_t(kMaxOpusFrames));
    return;
  }
  // The comment header holds no audio.
  if (m_packets == 2) return;  // OpusTags
  const int frames =
      opus_decode_float(m_handle->decoder.get(), packet, opus_int32(size), m_pcm.data(), kMaxOpusFrames, 0);
  if (frames < 0) return Fail();
  const uint64_t from = m_decoded;
  m_decoded += uint64_t(frames);
  // With a pre-skip of 312 and a first packet of 960 frames, begin is 312 and end 960, so 648
  // frames from float 624 are handed on.
  const uint64_t begin = std::max(from, m_preSkip);
  const uint64_t end = std::min(m_decoded, m_end);
  if (end > begin) m_sink.AddDecoded(m_pcm.data() + 2 * (begin - from), size_t(end - begin));
}

}  // namespace sonavel
