// SPDX-License-Identifier: GPL-3.0-or-later
// MP3 as a TrackEncoder: libmp3lame at 44,100 Hz stereo, with a constant
// bitrate (128 kbit/s by default) or LAME's variable bitrate at a quality
// (Mp3Quality), an ID3v2 tag in front and an ID3v1 tag at the
// end with the album, lead artist and title (TALB, TPE1, TIT2), then, each
// where its value is set: TRCK, TYER and TCON (only with id3Numbers), TPOS,
// TPE2 (album artist), TSRC, TXXX "MusicBrainz Album Id", "MusicBrainz
// Release Group Id", "MusicBrainz Release Track Id", "MusicBrainz Artist Id",
// "MusicBrainz Album Artist Id" (several ids joined by '/'), UFID of
// "http://musicbrainz.org" with the recording id, and APIC with the front
// cover. The ID3v1 tag adds the year and the track number (ID3v1.1) only
// with id3Numbers. The label, catalogue number and barcode are not written
// to MP3. id3lib renders the tags into memory
// and never opens a file; every byte reaches the file through the sink:
// [ID3v2][audio][ID3v1], with LAME's Info frame written over the first audio
// frame at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rip/encode/StreamDecoders.h"
#include "rip/encode/TrackEncoder.h"

namespace sonavel {

// How LAME spends bits: a constant bitrate, or a variable one at a quality
// (0 best, 9 smallest).
struct Mp3Quality {
  bool vbr = false;
  int value = 128;  // kbit/s, or the VBR quality
};

// "128", "192", "256", "320" (kbit/s) or "v0", "v2", "v4" (VBR quality);
// nothing for any other text.
std::optional<Mp3Quality> ParseMp3Preset(std::string_view text);
inline bool IsMp3Preset(std::string_view text) { return ParseMp3Preset(text).has_value(); }

// Size of the encoder's output buffer, far above what one call can produce.
inline constexpr size_t kMp3BufferBytes = 1000000;

class Mp3Encoder final : public TrackEncoder {
 public:
  explicit Mp3Encoder(Mp3Quality quality = {});
  ~Mp3Encoder() override;
  Status Begin(OutputSink& sink, const TrackTags& tags, uint64_t expectedPairs) override;
  Status Encode(const int16_t* samples, size_t pairs) override;
  Status Finish() override;
  void DecodeInto(DecodedAudioSink* sink) override { m_decodeSink = sink; }

 private:
  struct Lame;
  DecodedAudioSink* m_decodeSink = nullptr;
  std::unique_ptr<Mp3StreamDecoder> m_decoder;
  uint64_t m_pairsIn = 0;
  std::unique_ptr<Lame> m_lame;
  Mp3Quality m_quality;
  OutputSink* m_sink = nullptr;
  uint64_t m_audioStart = 0;
  std::vector<uint8_t> m_id3v1;
  std::unique_ptr<uint8_t[]> m_out;
};

// The ID3v2 and the ID3v1 tag of `tags`, rendered in memory. A text that fits
// ISO-8859-1 is stored in it in ID3v2, any other as UTF-16 with byte-order
// mark; ID3v1 holds ISO-8859-1 only and gets '?' for each character outside
// it. A failure when id3lib renders nothing.
Status RenderId3Tags(const TrackTags& tags, std::vector<uint8_t>& id3v2, std::vector<uint8_t>& id3v1);

// The number of `genre` in the ID3v1 genre table (case aside: "rock" is 17),
// or 255 when it is not there.
uint8_t Id3v1Genre(std::string_view genre);

}  // namespace sonavel
