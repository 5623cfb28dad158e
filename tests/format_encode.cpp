// SPDX-License-Identifier: GPL-3.0-or-later
// Encodes raw CD audio (16-bit little-endian signed stereo at 44,100 Hz) to
// FLAC, Opus or MP3 through the track encoders and a plain file sink, as the
// format tests and the format benchmark need:
//
//   format_encode --format flac|opus|mp3 [--level N] [--kbps K] [--block PAIRS]
//                 [--expected PAIRS] [--artist A] [--album B] [--title T]
//                 [--track N] [--total N] [--date D] [--genre G]
//                 [--album-artist A] [--disc N] [--disc-total N] [--isrc I]
//                 [--label L] [--catalog C] [--barcode B] [--mb-album ID]
//                 [--mb-release-group ID] [--mb-release-track ID]
//                 [--mb-recording ID] [--mb-artists ID,ID...]
//                 [--mb-album-artists ID,ID...] [--cover IMAGE]
//                 [--id3-numbers 1] IN.raw OUT
//
// The audio is fed in blocks of --block pairs (default 15,288, one read of 26
// frames); --expected is the length announced to Begin (default: the input's).
// Exit status 0 on success; otherwise 1 with the encoder's error on stderr.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/File.h"
#include "rip/encode/AudioFormat.h"
#include "rip/encode/FlacEncoder.h"
#include "rip/encode/Mp3Encoder.h"
#include "rip/encode/OpusEncoder.h"

using namespace sonavel;

namespace {

std::string ErrnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// A file written with write and pwrite; no temporary name, no sync.
class FileSink final : public OutputSink {
 public:
  explicit FileSink(int fd) : m_fd(fd) {}
  Status Write(const uint8_t* bytes, size_t count) override { return WriteAt(m_size, bytes, count); }
  Status WriteAt(uint64_t offset, const uint8_t* bytes, size_t count) override {
    if (Status written = WriteAllAt(m_fd, bytes, count, offset); !written.ok())
      return written.WithContext("cannot write");
    m_size = std::max(m_size, offset + count);
    return Status::Ok();
  }
  uint64_t Size() const override { return m_size; }

 private:
  int m_fd;
  uint64_t m_size = 0;
};

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < text.size();) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    parts.push_back(text.substr(at, comma - at));
    at = comma + 1;
  }
  return parts;
}

int Usage() {
  std::fprintf(stderr,
               "usage: format_encode --format flac|opus|mp3 [--level N] [--kbps K] [--block PAIRS] "
               "[--expected PAIRS] [--artist A] [--album B] [--title T] [--track N] [--total N] "
               "[--date D] [--genre G] [--album-artist A] [--disc N] [--disc-total N] [--isrc I] "
               "[--label L] [--catalog C] [--barcode B] [--mb-album ID] [--mb-release-group ID] "
               "[--mb-release-track ID] [--mb-recording ID] [--mb-artists IDS] [--mb-album-artists IDS] "
               "[--cover IMAGE] [--id3-numbers 1] IN.raw OUT\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      if (i + 1 >= argc) return Usage();
      options[arg.substr(2)] = argv[++i];
    } else {
      files.push_back(arg);
    }
  }
  auto option = [&](const char* name, const std::string& fallback) {
    auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  };
  auto format = ParseAudioFormat(option("format", ""));
  if (files.size() != 2 || !format) return Usage();

  FILE* in = std::fopen(files[0].c_str(), "rb");
  if (!in) {
    std::fprintf(stderr, "format_encode: %s: %s\n", files[0].c_str(), ErrnoText(errno).c_str());
    return 1;
  }
  std::fseek(in, 0, SEEK_END);
  const uint64_t totalPairs = uint64_t(std::ftell(in)) / 4;
  std::fseek(in, 0, SEEK_SET);
  int fd = open(files[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    std::fprintf(stderr, "format_encode: %s: %s\n", files[1].c_str(), ErrnoText(errno).c_str());
    return 1;
  }
  FileSink sink(fd);

  TrackTags tags;
  tags.artist = option("artist", "");
  tags.album = option("album", "");
  tags.title = option("title", "");
  tags.trackNumber = std::atoi(option("track", "0").c_str());
  tags.trackTotal = std::atoi(option("total", "0").c_str());
  tags.date = option("date", "");
  tags.genre = option("genre", "");
  tags.albumArtist = option("album-artist", "");
  tags.discNumber = std::atoi(option("disc", "0").c_str());
  tags.discTotal = std::atoi(option("disc-total", "0").c_str());
  tags.isrc = option("isrc", "");
  tags.label = option("label", "");
  tags.catalogNumber = option("catalog", "");
  tags.barcode = option("barcode", "");
  tags.musicBrainzAlbumId = option("mb-album", "");
  tags.musicBrainzReleaseGroupId = option("mb-release-group", "");
  tags.musicBrainzReleaseTrackId = option("mb-release-track", "");
  tags.musicBrainzRecordingId = option("mb-recording", "");
  tags.musicBrainzArtistIds = SplitCommas(option("mb-artists", ""));
  tags.musicBrainzAlbumArtistIds = SplitCommas(option("mb-album-artists", ""));
  tags.id3Numbers = option("id3-numbers", "0") == "1";
  if (const std::string cover = option("cover", ""); !cover.empty()) {
    FILE* image = std::fopen(cover.c_str(), "rb");
    if (!image) {
      std::fprintf(stderr, "format_encode: %s: %s\n", cover.c_str(), ErrnoText(errno).c_str());
      return 1;
    }
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, image)) > 0;)
      tags.frontCover.insert(tags.frontCover.end(), buffer, buffer + n);
    std::fclose(image);
  }
  const uint64_t expected = std::strtoull(option("expected", std::to_string(totalPairs)).c_str(), nullptr, 10);
  const size_t block = std::max<size_t>(1, std::strtoull(option("block", "15288").c_str(), nullptr, 10));

  std::unique_ptr<TrackEncoder> encoder;
  if (*format == AudioFormat::Flac)
    encoder = MakeFlacEncoder(std::atoi(option("level", std::to_string(kFlacDefaultLevel)).c_str()));
  else if (*format == AudioFormat::Opus)
    encoder = MakeOpusEncoder(std::atoi(option("kbps", std::to_string(kOpusDefaultKbps)).c_str()));
  else
    encoder = std::make_unique<Mp3Encoder>();
  Status status = encoder->Begin(sink, tags, expected);
  bool ok = status.ok();
  std::vector<uint8_t> bytes(block * 4);
  std::vector<int16_t> samples(block * 2);
  while (ok) {
    size_t got = std::fread(bytes.data(), 4, block, in);
    if (got == 0) break;
    for (size_t i = 0; i < 2 * got; ++i)
      samples[i] = int16_t(uint16_t(bytes[2 * i]) | uint16_t(bytes[2 * i + 1]) << 8);
    status = encoder->Encode(samples.data(), got);
    ok = status.ok();
  }
  if (ok) {
    status = encoder->Finish();
    ok = status.ok();
  }
  std::string error = status.message();
  std::fclose(in);
  if (close(fd) != 0 && ok) {
    error = "cannot close: " + ErrnoText(errno);
    ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "format_encode: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
