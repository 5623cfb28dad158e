// SPDX-License-Identifier: GPL-3.0-or-later
// The FLAC and Opus track encoders against a sink in memory: failures of the
// sink reach the caller with the sink's text, bad settings are refused, and
// the format names and tag texts. What the files hold is checked with
// independent tools in format_encode_test.py.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "rip/encode/AudioFormat.h"
#include "rip/files/CoverImage.h"
#include "rip/encode/FlacEncoder.h"
#include "rip/encode/OpusEncoder.h"
#include "rip/encode/VorbisComments.h"

using namespace sonavel;

namespace {

// Holds the file in memory; fails every write once `failAfter` bytes have
// been appended (Write) or on any WriteAt when `failWriteAt` is set.
class MemorySink final : public OutputSink {
 public:
  uint64_t failAfter = UINT64_MAX;
  bool failWriteAt = false;
  std::vector<uint8_t> bytes;
  int callsAfterFailure = 0;

  Status Write(const uint8_t* data, size_t count) override {
    if (m_failed) ++callsAfterFailure;
    if (m_failed || bytes.size() + count > failAfter) return Fail();
    bytes.insert(bytes.end(), data, data + count);
    return Status::Ok();
  }
  Status WriteAt(uint64_t offset, const uint8_t* data, size_t count) override {
    if (m_failed) ++callsAfterFailure;
    if (m_failed || failWriteAt) return Fail();
    if (offset + count > bytes.size()) bytes.resize(offset + count);
    std::copy(data, data + count, bytes.begin() + ptrdiff_t(offset));
    return Status::Ok();
  }
  uint64_t Size() const override { return bytes.size(); }

 private:
  Status Fail() {
    m_failed = true;
    return {StatusCode::kNoSpace, "cannot write Track.x: No space left on device"};
  }
  bool m_failed = false;
};

using Factory = std::function<std::unique_ptr<TrackEncoder>()>;

struct Codec {
  const char* name;
  Factory make;
};

const Codec kCodecs[] = {
    {"flac", [] { return MakeFlacEncoder(); }},
    {"opus", [] { return MakeOpusEncoder(); }},
};

// Noise and a tone, so that neither codec can shrink the audio to nothing.
std::vector<int16_t> Audio(size_t pairs) {
  std::vector<int16_t> samples(2 * pairs);
  uint32_t state = 12345;
  for (size_t i = 0; i < pairs; ++i) {
    state = state * 1664525u + 1013904223u;
    double tone = 8000 * std::sin(double(i) * 2 * M_PI * 440 / 44100);
    samples[2 * i] = int16_t(tone + int16_t(state >> 16) / 4);
    samples[2 * i + 1] = int16_t(-tone + int16_t(state >> 8) / 4);
  }
  return samples;
}

// Runs a whole track through `encoder` in reads of 26 frames; the first
// failing call's error, or "" when every call succeeded.
std::string EncodeTrack(TrackEncoder& encoder, OutputSink& sink, const std::vector<int16_t>& samples) {
  TrackTags tags{"Artist", "Album", "Title", 1, 2, "", ""};
  const size_t pairs = samples.size() / 2;
  if (Status s = encoder.Begin(sink, tags, pairs); !s.ok()) return s.message();
  for (size_t at = 0; at < pairs; at += 15288)
    if (Status s = encoder.Encode(samples.data() + 2 * at, std::min<size_t>(15288, pairs - at)); !s.ok())
      return s.message();
  if (Status s = encoder.Finish(); !s.ok()) return s.message();
  return "";
}

TEST(FormatEncoderTest, SinkFailureReachesTheCallerWithTheSinksText) {
  const auto audio = Audio(44100 * 3);
  struct Case {
    const char* codec;
    uint64_t failAfter;
    bool failWriteAt;
  };
  const Case cases[] = {
      {"flac", 0, false},       // the stream marker, in Begin
      {"flac", 20000, false},   // while encoding
      {"flac", UINT64_MAX, true},  // going back to STREAMINFO in Finish
      {"opus", 0, false},
      {"opus", 20000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codec) + " failAfter " + std::to_string(c.failAfter));
    for (const Codec& codec : kCodecs) {
      if (std::string(codec.name) != c.codec) continue;
      MemorySink sink;
      sink.failAfter = c.failAfter;
      sink.failWriteAt = c.failWriteAt;
      auto encoder = codec.make();
      EXPECT_EQ(EncodeTrack(*encoder, sink, audio), "cannot write Track.x: No space left on device");
      EXPECT_EQ(sink.callsAfterFailure, 0);
      // A failed encoder stays failed, with the same reason and the sink's code.
      const Status again = encoder->Finish();
      EXPECT_EQ(again.message(), "cannot write Track.x: No space left on device");
      EXPECT_EQ(again.code(), StatusCode::kNoSpace);
    }
  }
}

TEST(FormatEncoderTest, WholeTracksOfAnyLengthSucceed) {
  for (const Codec& codec : kCodecs) {
    for (size_t pairs : {size_t(0), size_t(1), size_t(588), size_t(44100 * 2 + 7)}) {
      SCOPED_TRACE(std::string(codec.name) + " pairs " + std::to_string(pairs));
      MemorySink sink;
      auto encoder = codec.make();
      EXPECT_EQ(EncodeTrack(*encoder, sink, Audio(pairs)), "");
      EXPECT_GT(sink.bytes.size(), 40u);
    }
  }
}

TEST(FormatEncoderTest, BadSettingsAndMisuseAreRefused) {
  struct Case {
    Factory make;
    uint64_t expectedPairs;
    const char* error;
  };
  const Case cases[] = {
      {[] { return MakeFlacEncoder(-1); }, 588, "FLAC encoder: compression level -1 is not between 0 and 8"},
      {[] { return MakeFlacEncoder(9); }, 588, "FLAC encoder: compression level 9 is not between 0 and 8"},
      {[] { return MakeFlacEncoder(); }, uint64_t(1) << 36, "FLAC encoder: the track is too long for FLAC"},
      {[] { return MakeOpusEncoder(5); }, 588, "Opus encoder: bitrate 5 kbit/s is not between 6 and 512"},
      {[] { return MakeOpusEncoder(513); }, 588, "Opus encoder: bitrate 513 kbit/s is not between 6 and 512"},
  };
  for (const Case& c : cases) {
    MemorySink sink;
    EXPECT_EQ(c.make()->Begin(sink, TrackTags{}, c.expectedPairs).message(), c.error);
    EXPECT_TRUE(sink.bytes.empty());
  }
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    MemorySink sink;
    const int16_t samples[2] = {1, 2};
    EXPECT_FALSE(codec.make()->Encode(samples, 1).ok());
    EXPECT_FALSE(codec.make()->Finish().ok());
    auto encoder = codec.make();
    EXPECT_EQ(EncodeTrack(*encoder, sink, Audio(588)), "");
    EXPECT_FALSE(encoder->Encode(samples, 1).ok());
    EXPECT_FALSE(encoder->Finish().ok());
  }
  // libFLAC writes STREAMINFO back at the stream's start.
  MemorySink used;
  used.bytes = {1, 2, 3};
  EXPECT_EQ(MakeFlacEncoder()->Begin(used, TrackTags{}, 588).message(), "FLAC encoder: the file is not empty");
}

TEST(FormatEncoderTest, UnfinishedEncoderWritesNothingMore) {
  const auto audio = Audio(44100);
  for (const Codec& codec : kCodecs) {
    SCOPED_TRACE(codec.name);
    auto sink = std::make_unique<MemorySink>();
    auto encoder = codec.make();
    ASSERT_TRUE(encoder->Begin(*sink, TrackTags{}, 44100).ok());
    ASSERT_TRUE(encoder->Encode(audio.data(), 44100).ok());
    sink.reset();  // the ripper gave up on the file
    encoder.reset();
  }
}

TEST(FormatEncoderTest, FormatNamesAndExtensions) {
  struct Row {
    const char* name;
    std::optional<AudioFormat> format;
    const char* extension;
  };
  const Row rows[] = {
      {"mp3", AudioFormat::Mp3, ".mp3"},    {"flac", AudioFormat::Flac, ".flac"},
      {"opus", AudioFormat::Opus, ".opus"}, {"FLAC", std::nullopt, ""},
      {"", std::nullopt, ""},               {"ogg", std::nullopt, ""},
      {"flac ", std::nullopt, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ParseAudioFormat(row.name), row.format);
    if (row.format) {
      EXPECT_EQ(FormatExtension(*row.format), row.extension);
      EXPECT_EQ(FormatName(*row.format), row.name);
    }
  }
}

TEST(FormatEncoderTest, CommentTextsAreValidUtf8) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"Ça va – 東京 🎵", "Ça va – 東京 🎵"},
      {"caf\xE9", "caf\xEF\xBF\xBD"},                         // Latin-1 byte
      {std::string("a\0b", 3), "a\xEF\xBF\xBD" "b"},         // NUL
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // overlong '/'
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {"\xE6\x9D", "\xEF\xBF\xBD\xEF\xBF\xBD"},              // cut short
  };
  for (const Row& row : rows) EXPECT_EQ(ValidUtf8(row.in), row.out) << row.in;

  TrackTags tags{"A", "", "T", 3, 0, "1999", ""};
  using Fields = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(VorbisComments(tags),
            (Fields{{"ARTIST", "A"}, {"ALBUM", ""}, {"TITLE", "T"}, {"TRACKNUMBER", "3"}, {"DATE", "1999"}}));
}

}  // namespace

// A cover is told by its signature alone, and a header cut anywhere gives a
// size of 0 rather than a read past the bytes.
TEST(CoverImage, KindBySignatureAndSizeFromHeader) {
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                                    0, 0, 1, 0x2C, 0, 0, 0, 0xC8, 8, 6, 0, 0, 0};
  // SOI, an APP0 of 4 bytes, then SOF2: precision 8, height 200, width 300, 3 components.
  const std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC2, 0, 17, 8, 0, 200, 1, 0x2C, 3};
  struct Row {
    std::vector<uint8_t> bytes;
    const char* mime;
    CoverImageSize size;
  };
  const Row rows[] = {
      {png, "image/png", {300, 200, 32}},
      {jpeg, "image/jpeg", {300, 200, 24}},
      {std::vector<uint8_t>(png.begin(), png.begin() + 20), "image/png", {}},
      {std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 14), "image/jpeg", {}},
      {{0xFF, 0xD8}, "", {}},
      {{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, "", {}},
      {{}, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.bytes.size());
    EXPECT_EQ(CoverImageMime(row.bytes), row.mime);
    const CoverImageSize size = ReadCoverImageSize(row.bytes);
    EXPECT_EQ(size.width, row.size.width);
    EXPECT_EQ(size.height, row.size.height);
    EXPECT_EQ(size.depth, row.size.depth);
  }
}
