// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/Mp3Encoder.h"

#include <id3/tag.h>
#include <id3/writer.h>
#include <id3/writers.h>
#include <lame/lame.h>

#include <algorithm>

#include "rip/files/CoverImage.h"
#include "rip/files/PathComponent.h"

namespace sonavel {

namespace {

// The one place where LAME's negative results become a Status. Ok for a
// byte count (zero or more); otherwise a failure naming the call and why.
Status LameStatus(int result, const char* call) {
  if (result >= 0) return Status::Ok();
  const char* why;
  switch (result) {
    case -1: why = "output buffer too small"; break;
    case -2: why = "out of memory"; break;
    case -3: why = "encoder not initialised"; break;
    case -4: why = "psychoacoustic model failed"; break;
    default: why = "failed"; break;
  }
  return Status::Internal(std::string("MP3 encoder: ") + call + ": " + why + " (" + std::to_string(result) + ")");
}

// Stereo pairs per LAME call: LAME needs 1.25 bytes per sample and 7200 more
// of output room, which this keeps well inside kMp3BufferBytes.
constexpr size_t kPairsPerCall = 200000;

// An id3lib writer that appends to a vector.
class VectorWriter final : public ID3_Writer {
 public:
  explicit VectorWriter(std::vector<uint8_t>& out) : m_out(out) {}
  void close() override {}
  void flush() override {}
  pos_type getCur() override { return pos_type(m_out.size()); }
  size_type writeChars(const char_type buf[], size_type len) override {
    m_out.insert(m_out.end(), buf, buf + len);
    return len;
  }
  using ID3_Writer::writeChars;

 private:
  std::vector<uint8_t>& m_out;
};

std::unique_ptr<ID3_Frame> TextFrame(ID3_FrameID id, ID3_TextEnc enc) {
  auto frame = std::make_unique<ID3_Frame>(id);
  frame->GetField(ID3FN_TEXTENC)->Set(uint32(enc));
  frame->GetField(ID3FN_TEXT)->SetEncoding(enc);
  return frame;
}

// id3lib writes the byte-order mark of a UTF-16 text in host order, but some
// builds write the characters themselves in the other order, so that every
// reader sees them byte-swapped. Rendering one character once tells which
// kind of build this is; true when the units handed to it must be swapped.
bool Id3SwapsUtf16() {
  static const bool swaps = [] {
    const unicode_t probe[] = {0x0102, 0};
    auto frame = TextFrame(ID3FID_TITLE, ID3TE_UNICODE);
    frame->GetField(ID3FN_TEXT)->Set(probe);
    std::vector<uchar> bytes(frame->Size() + 64);
    ID3_MemoryWriter writer(bytes.data(), bytes.size());
    frame->Render(writer);
    bytes.resize(size_t(writer.getCur()));
    for (size_t i = 0; i + 4 <= bytes.size(); ++i) {
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xFE) return bytes[i + 2] == 0x01 && bytes[i + 3] == 0x02;
      if (bytes[i] == 0xFE && bytes[i + 1] == 0xFF) return bytes[i + 2] == 0x02 && bytes[i + 3] == 0x01;
    }
    return false;
  }();
  return swaps;
}

bool FitsLatin1(const std::u32string& chars) {
  return std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c <= 0xFF; });
}

// Sets one text field of a frame: UTF-16 with a byte-order mark when
// `unicode`, else ISO-8859-1 with '?' for each character outside it. The
// frame's text encoding must be set to match.
void SetFieldText(ID3_Field& field, const std::u32string& chars, bool unicode) {
  if (!unicode) {
    std::string latin1;
    for (char32_t c : chars) latin1 += c <= 0xFF ? char(c) : '?';
    field.SetEncoding(ID3TE_ISO8859_1);
    field.Set(latin1.c_str());
    return;
  }
  const bool swap = Id3SwapsUtf16();
  std::vector<unicode_t> utf16;
  auto add = [&](char32_t unit) { utf16.push_back(unicode_t(swap ? (unit >> 8 | unit << 8) : unit)); };
  for (char32_t c : chars) {
    if (c < 0x10000) {
      add(c);
    } else {
      add(0xD800 + ((c - 0x10000) >> 10));
      add(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
  }
  utf16.push_back(0);
  field.SetEncoding(ID3TE_UNICODE);
  field.Set(utf16.data());
}

// Sets a text frame's encoding and text as SetFieldText does.
void SetFrameText(ID3_Frame& frame, const std::u32string& chars, bool unicode) {
  frame.GetField(ID3FN_TEXTENC)->Set(uint32(unicode ? ID3TE_UNICODE : ID3TE_ISO8859_1));
  SetFieldText(*frame.GetField(ID3FN_TEXT), chars, unicode);
}

// The frames beyond album, lead artist and title, each only where its value
// is set.
void AttachFullTags(const TrackTags& tags, ID3_Tag& tag) {
  auto text = [&](ID3_FrameID id, const std::string& value) {
    if (value.empty()) return;
    const std::u32string chars = DecodeText(value);
    auto frame = std::make_unique<ID3_Frame>(id);
    SetFrameText(*frame, chars, !FitsLatin1(chars));
    tag.AttachFrame(frame.release());
  };
  auto counted = [&](ID3_FrameID id, int number, int total) {
    if (number <= 0) return;
    text(id, std::to_string(number) + (total > 0 ? "/" + std::to_string(total) : ""));
  };
  auto user = [&](const char* description, const std::string& value) {
    if (value.empty()) return;
    const std::u32string chars = DecodeText(value);
    const bool unicode = !FitsLatin1(chars);
    auto frame = std::make_unique<ID3_Frame>(ID3FID_USERTEXT);
    frame->GetField(ID3FN_TEXTENC)->Set(uint32(unicode ? ID3TE_UNICODE : ID3TE_ISO8859_1));
    SetFieldText(*frame->GetField(ID3FN_DESCRIPTION), DecodeText(description), unicode);
    SetFieldText(*frame->GetField(ID3FN_TEXT), chars, unicode);
    tag.AttachFrame(frame.release());
  };
  // ID3v2.3 has several values of one frame as one text, '/' between them.
  auto joined = [](const std::vector<std::string>& values) {
    std::string all;
    for (const std::string& value : values) all += (all.empty() ? "" : "/") + value;
    return all;
  };

  if (tags.id3Numbers) {
    if (tags.hiddenTrack) text(ID3FID_TRACKNUM, "0" + (tags.trackTotal > 0 ? "/" + std::to_string(tags.trackTotal) : ""));
    else counted(ID3FID_TRACKNUM, tags.trackNumber, tags.trackTotal);
    // id3lib writes ID3v2.3, whose TDRC is unknown to it: the year goes in
    // TYER, which readers show as the date.
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (tags.date.size() >= 4 && std::all_of(tags.date.begin(), tags.date.begin() + 4, digit)) {
      text(ID3FID_YEAR, tags.date.substr(0, 4));
      // The day and month of "YYYY-MM-DD" go in TDAT as "DDMM".
      if (tags.date.size() == 10 && tags.date[4] == '-' && tags.date[7] == '-' &&
          std::all_of(tags.date.begin() + 5, tags.date.begin() + 7, digit) &&
          std::all_of(tags.date.begin() + 8, tags.date.end(), digit))
        text(ID3FID_DATE, tags.date.substr(8, 2) + tags.date.substr(5, 2));
    }
    text(ID3FID_CONTENTTYPE, tags.genre);
  }
  counted(ID3FID_PARTINSET, tags.discNumber, tags.discTotal);
  text(ID3FID_BAND, tags.albumArtist);
  text(ID3FID_ISRC, joined(tags.isrcs.empty() && !tags.isrc.empty() ? std::vector<std::string>{tags.isrc} : tags.isrcs));
  text(ID3FID_PUBLISHER, tags.label);
  user("CATALOGNUMBER", tags.catalogNumber);
  user("BARCODE", tags.barcode);
  user("MusicBrainz Disc Id", tags.musicBrainzDiscId);
  user("MusicBrainz Album Id", tags.musicBrainzAlbumId);
  user("MusicBrainz Release Group Id", tags.musicBrainzReleaseGroupId);
  user("MusicBrainz Release Track Id", tags.musicBrainzReleaseTrackId);
  user("MusicBrainz Artist Id", joined(tags.musicBrainzArtistIds));
  user("MusicBrainz Album Artist Id", joined(tags.musicBrainzAlbumArtistIds));
  if (tags.preEmphasis) user("PRE_EMPHASIS", "1");
  for (const auto& [description, value] : tags.mp3UserTexts) user(description.c_str(), value);
  if (!tags.musicBrainzRecordingId.empty()) {
    auto frame = std::make_unique<ID3_Frame>(ID3FID_UNIQUEFILEID);
    frame->GetField(ID3FN_OWNER)->Set("http://musicbrainz.org");
    frame->GetField(ID3FN_DATA)->Set(reinterpret_cast<const uchar*>(tags.musicBrainzRecordingId.data()),
                                     tags.musicBrainzRecordingId.size());
    tag.AttachFrame(frame.release());
  }
  const std::string mime = CoverImageMime(tags.frontCover);
  if (!mime.empty()) {
    auto frame = std::make_unique<ID3_Frame>(ID3FID_PICTURE);
    frame->GetField(ID3FN_TEXTENC)->Set(uint32(ID3TE_ISO8859_1));
    frame->GetField(ID3FN_MIMETYPE)->Set(mime.c_str());
    frame->GetField(ID3FN_PICTURETYPE)->Set(uint32(kFrontCover));
    frame->GetField(ID3FN_DESCRIPTION)->Set("");
    frame->GetField(ID3FN_DATA)->Set(tags.frontCover.data(), tags.frontCover.size());
    tag.AttachFrame(frame.release());
  }
}

}  // namespace

uint8_t Id3v1Genre(std::string_view genre) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (int i = 0; i < ID3_NR_OF_V1_GENRES && i < 255; ++i) {
    const std::string_view name = ID3_v1_genre_description[i];
    if (name.size() == genre.size() &&
        std::equal(name.begin(), name.end(), genre.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
      return uint8_t(i);
  }
  return 255;
}

Status RenderId3Tags(const TrackTags& tags, std::vector<uint8_t>& id3v2, std::vector<uint8_t>& id3v1) {
  struct Text {
    ID3_FrameID id;
    std::u32string chars;
  };
  const Text texts[] = {{ID3FID_ALBUM, DecodeText(tags.album)},
                        {ID3FID_LEADARTIST, DecodeText(tags.artist)},
                        {ID3FID_TITLE, DecodeText(tags.title)}};
  // One tag object, never linked to a file; the tag owns its frames.
  ID3_Tag tag;
  for (const Text& text : texts) {
    auto frame = std::make_unique<ID3_Frame>(text.id);
    SetFrameText(*frame, text.chars, !FitsLatin1(text.chars));
    tag.AttachFrame(frame.release());
  }
  AttachFullTags(tags, tag);
  id3v2.clear();
  VectorWriter v2(id3v2);
  tag.Render(v2, ID3TT_ID3V2);

  // ID3v1 would take the UTF-16 units' low bytes; it gets '?' instead.
  for (const Text& text : texts)
    if (!FitsLatin1(text.chars)) SetFrameText(*tag.Find(text.id), text.chars, false);
  id3v1.clear();
  VectorWriter v1(id3v1);
  tag.Render(v1, ID3TT_ID3V1);

  if (id3v2.size() < 10 || id3v1.size() != 128) return Status::Internal("cannot make the ID3 tags");
  // id3lib takes the ID3v1 genre only from a TCON of the form "(17)"; the
  // last byte is the number of the genre in the standard table, 255 for none.
  if (tags.id3Numbers) id3v1.back() = Id3v1Genre(tags.genre);
  return Status::Ok();
}

struct Mp3Encoder::Lame {
  lame_t context = nullptr;
  ~Lame() {
    if (context) lame_close(context);
  }
};

std::optional<Mp3Quality> ParseMp3Preset(std::string_view text) {
  for (int kbps : {128, 192, 256, 320})
    if (text == std::to_string(kbps)) return Mp3Quality{false, kbps};
  for (int q : {0, 2, 4})
    if (text == "v" + std::to_string(q)) return Mp3Quality{true, q};
  return std::nullopt;
}

Mp3Encoder::Mp3Encoder(Mp3Quality quality) : m_lame(std::make_unique<Lame>()), m_quality(quality) {}
Mp3Encoder::~Mp3Encoder() = default;

Status Mp3Encoder::Begin(OutputSink& sink, const TrackTags& tags, uint64_t) {
  m_sink = &sink;
  m_out.reset(new uint8_t[kMp3BufferBytes]);
  // The library's defaults but for the bitrate.
  m_lame->context = lame_init();
  if (!m_lame->context) return Status::Internal("MP3 encoder: lame_init failed");
  if (m_quality.vbr) {
    if (Status s = LameStatus(lame_set_VBR(m_lame->context, vbr_default), "lame_set_VBR"); !s.ok()) return s;
    if (Status s = LameStatus(lame_set_VBR_q(m_lame->context, m_quality.value), "lame_set_VBR_q"); !s.ok())
      return s;
  } else if (Status s = LameStatus(lame_set_brate(m_lame->context, m_quality.value), "lame_set_brate"); !s.ok()) {
    return s;
  }
  if (Status s = LameStatus(lame_init_params(m_lame->context), "lame_init_params"); !s.ok()) return s;
  // A decoder starts 529 frames late, after LAME's own delay.
  constexpr uint64_t kDecoderDelay = 529;
  if (m_decodeSink)
    m_decoder = std::make_unique<Mp3StreamDecoder>(
        *m_decodeSink, uint64_t(std::max(lame_get_encoder_delay(m_lame->context), 0)) + kDecoderDelay);

  std::vector<uint8_t> id3v2;
  if (Status s = RenderId3Tags(tags, id3v2, m_id3v1); !s.ok()) return s;
  if (Status s = sink.Write(id3v2.data(), id3v2.size()); !s.ok()) return s;
  m_audioStart = sink.Size();
  return Status::Ok();
}

Status Mp3Encoder::Encode(const int16_t* samples, size_t pairs) {
  while (pairs > 0) {
    const size_t chunk = std::min(pairs, kPairsPerCall);
    const int bytes = lame_encode_buffer_interleaved(m_lame->context, const_cast<short*>(samples), int(chunk),
                                                     m_out.get(), int(kMp3BufferBytes));
    if (Status s = LameStatus(bytes, "lame_encode_buffer_interleaved"); !s.ok()) return s;
    if (Status s = m_sink->Write(m_out.get(), size_t(bytes)); !s.ok()) return s;
    m_pairsIn += chunk;
    if (m_decoder) m_decoder->Feed(m_out.get(), size_t(bytes), m_pairsIn);
    samples += 2 * chunk;
    pairs -= chunk;
  }
  return Status::Ok();
}

Status Mp3Encoder::Finish() {
  const int flushed = lame_encode_flush(m_lame->context, m_out.get(), int(kMp3BufferBytes));
  if (Status s = LameStatus(flushed, "lame_encode_flush"); !s.ok()) return s;
  if (Status s = m_sink->Write(m_out.get(), size_t(flushed)); !s.ok()) return s;
  if (m_decoder) m_decoder->Feed(m_out.get(), size_t(flushed), m_pairsIn);
  // LAME began the stream with an empty frame; the finished Info frame goes
  // over it, so that decoders know the exact length and the encoder delay.
  const size_t infoBytes = lame_get_lametag_frame(m_lame->context, m_out.get(), kMp3BufferBytes);
  if (infoBytes > kMp3BufferBytes) return Status::Internal("MP3 encoder: Info frame larger than the output buffer");
  if (infoBytes > 0)
    if (Status s = m_sink->WriteAt(m_audioStart, m_out.get(), infoBytes); !s.ok()) return s;
  return m_sink->Write(m_id3v1.data(), m_id3v1.size());
}

}  // namespace sonavel
