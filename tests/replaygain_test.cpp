// SPDX-License-Identifier: GPL-3.0-or-later
// Tags added to finished files: the comment header of an Opus file that a
// cover spreads over several pages, and FLAC's comment block, rewritten and
// checked with independent readers (opusinfo, ffmpeg, mutagen); bytes that
// are not such files are refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "rip/encode/Deemphasis.h"
#include "rip/encode/FlacEncoder.h"
#include "rip/encode/OpusEncoder.h"
#include "rip/encode/ReplayGain.h"

using namespace sonavel;

namespace {

class MemorySink final : public OutputSink {
 public:
  std::vector<uint8_t> bytes;
  Status Write(const uint8_t* data, size_t count) override {
    bytes.insert(bytes.end(), data, data + count);
    return Status::Ok();
  }
  Status WriteAt(uint64_t offset, const uint8_t* data, size_t count) override {
    if (offset + count > bytes.size()) bytes.resize(offset + count);
    std::copy(data, data + count, bytes.begin() + ptrdiff_t(offset));
    return Status::Ok();
  }
  uint64_t Size() const override { return bytes.size(); }
};

std::vector<uint8_t> Encode(TrackEncoder& encoder, const TrackTags& tags) {
  std::vector<int16_t> pcm(2 * 44100);
  for (size_t i = 0; i < 44100; ++i) pcm[2 * i] = pcm[2 * i + 1] = int16_t(8000 * std::sin(i * 0.05));
  MemorySink sink;
  EXPECT_TRUE(encoder.Begin(sink, tags, 44100).ok());
  EXPECT_TRUE(encoder.Encode(pcm.data(), 44100).ok());
  EXPECT_TRUE(encoder.Finish().ok());
  return sink.bytes;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buf[512];
  while (pipe && fgets(buf, sizeof buf, pipe)) out += buf;
  if (pipe && pclose(pipe) != 0) out += "(failed)";
  return out;
}

TEST(RewriteComments, OpusAndFlacStayValidWithACoverOverManyPages) {
  TrackTags tags{"Artist", "Album", "Title", 1, 2, "", ""};
  // A "PNG" of 200 KB: its comment header takes four Ogg pages.
  tags.frontCover = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                     0, 0, 1, 0x2C, 0, 0, 0, 0xC8, 8, 6, 0, 0, 0};
  tags.frontCover.resize(200000, 7);
  const std::string dir = std::filesystem::temp_directory_path() / ("sonavel-rg-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct {
    const char* ext;
    std::unique_ptr<TrackEncoder> encoder;
    StatusOr<std::vector<uint8_t>> (*rewrite)(const std::vector<uint8_t>&,
                                              const std::vector<std::pair<std::string, std::string>>&);
  } cases[] = {{".opus", MakeOpusEncoder(), OpusWithComments}, {".flac", MakeFlacEncoder(), FlacWithComments}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const std::vector<uint8_t> before = Encode(*c.encoder, tags);
    StatusOr<std::vector<uint8_t>> after =
        c.rewrite(before, {{"TITLE", "New"}, {"R128_TRACK_GAIN", "-512"}, {"REPLAYGAIN_TRACK_GAIN", "-6.54 dB"}});
    ASSERT_TRUE(after.ok()) << after.status().message();
    const std::string path = dir + "/t" + c.ext;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(after->data()), long(after->size()));
    if (std::string(c.ext) == ".opus") {
      const std::string info = Shell("opusinfo '" + path + "' 2>&1");
      EXPECT_EQ(info.find("(failed)"), std::string::npos) << info;
      EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;
    } else {
      EXPECT_EQ(Shell("flac -t -s '" + path + "' 2>&1"), "");
    }
    EXPECT_EQ(Shell("ffmpeg -v error -i '" + path + "' -f s16le -ac 2 -ar 44100 - | wc -c"), "176400\n");
    EXPECT_EQ(Shell("/usr/bin/python3 -c \"import sys, mutagen; f = mutagen.File(sys.argv[1]); "
                  "print(f['TITLE'], f['R128_TRACK_GAIN'], f['ARTIST'], len(f.pictures) if hasattr(f, 'pictures') "
                  "else len(f['METADATA_BLOCK_PICTURE']))\" '" + path + "'"),
              "['New'] ['-512'] ['Artist'] 1\n");

    // Cut anywhere in the headers, or not the format at all: refused.
    for (size_t cut : {size_t(0), size_t(30), size_t(5000), size_t(100000)}) {
      const std::vector<uint8_t> part(before.begin(), before.begin() + long(cut));
      EXPECT_FALSE(c.rewrite(part, {{"A", "b"}}).ok()) << cut;
    }
  }
  EXPECT_FALSE(Mp3WithId3v2({'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0}, {}).ok());  // a tag longer than the file
  std::filesystem::remove_all(dir);
}

TEST(ReplayGainValues, TextsAndSilence) {
  EXPECT_EQ(GainText(-6.5449), "-6.54 dB");
  EXPECT_EQ(GainText(-0.001), "0.00 dB");
  EXPECT_EQ(GainText(12.3), "12.30 dB");
  EXPECT_EQ(PeakText(0.98852541), "0.988525");
  EXPECT_EQ(R128Gain(-23.0), 0);
  EXPECT_EQ(R128Gain(-13.0), -2560);
  EXPECT_EQ(R128Gain(-500.0), 32767);

  LoudnessMeter silent;
  std::vector<int16_t> zeros(2 * 44100);
  silent.Process(zeros.data(), 44100);
  EXPECT_FALSE(silent.Track().has_value());
  EXPECT_FALSE(AlbumGain({&silent}).has_value());
}

// A track written again (its read corrected) is measured once, and its
// de-emphasis starts afresh: the file's audio and values are those of one
// pass, though the first pass ended loud.
TEST(ReplayGainValues, ATrackWrittenAgainCountsOnce) {
  std::vector<int16_t> tone(2 * 44100 * 3);
  for (size_t i = 0; i < tone.size() / 2; ++i)
    tone[2 * i] = tone[2 * i + 1] = int16_t(std::lround(12000 * std::sin(2 * M_PI * 3000.0 * double(i) / 44100)));
  auto pass = [&](LoudnessMeter& meter) {
    std::vector<int16_t> out;
    for (size_t at = 0; at < tone.size(); at += 2 * 588) {
      const int16_t* done = meter.Process(tone.data() + at, 588);
      out.insert(out.end(), done, done + 2 * 588);
    }
    return out;
  };
  LoudnessMeter once(std::make_shared<Deemphasis>());
  const std::vector<int16_t> expected = pass(once);
  LoudnessMeter twice(std::make_shared<Deemphasis>());
  pass(twice);
  twice.Restart();
  EXPECT_EQ(pass(twice), expected);
  // The album of a quiet track and this one: the second pass must not weigh twice.
  std::vector<int16_t> quiet(tone.size());
  for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = int16_t(tone[i] / 16);
  LoudnessMeter other;
  other.Process(quiet.data(), quiet.size() / 2);
  ASSERT_TRUE(once.Track() && twice.Track());
  EXPECT_DOUBLE_EQ(twice.Track()->gainDb, once.Track()->gainDb);
  EXPECT_DOUBLE_EQ(AlbumGain({&twice, &other})->gainDb, AlbumGain({&once, &other})->gainDb);
}

}  // namespace
