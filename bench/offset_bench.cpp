// SPDX-License-Identifier: GPL-3.0-or-later
// The reference of bench/offset_bench.sh: one AccurateRip pass over a disc
// image (every audio frame read once through libcdio and summed as a rip
// sums it), timed; its v1 sums are written as the disc's database file, with
// confidence 5, into DB_DIR for the test server to serve.
//
//   offset_bench IMAGE.cue DB_DIR     prints "<seconds> <sectors>"
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "cdaccess/Toc.h"
#include "platform/CdDrive.h"
#include "rip/read/Checksums.h"

using namespace sonavel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: offset_bench IMAGE.cue DB_DIR\n");
    return 2;
  }
  DriveTable table;
  table.Add({0, "Image", "bench", argv[1], true});
  StatusOr<CdDrive> drive = MakeCdioSystem(table)->Open(0);
  if (!drive.ok()) return std::fprintf(stderr, "%s\n", drive.status().message().c_str()), 1;
  StatusOr<Toc> toc = drive->ReadToc();
  AccurateRipDiscId id;
  if (!toc.ok() || !ComputeAccurateRipDiscId(*toc, id)) return std::fprintf(stderr, "no audio disc\n"), 1;
  const std::vector<TrackEntry> tracks = TracksFromToc(*toc);

  const auto start = std::chrono::steady_clock::now();
  std::vector<uint32_t> sums;
  uint64_t sectors = 0;
  std::vector<uint8_t> block(75 * kBytesPerFrame);
  for (size_t p = 0; p < id.audioRows.size(); ++p) {
    const TrackEntry& t = tracks[size_t(id.audioRows[p])];
    ChecksumAccumulator acc(t.length, p == 0, p + 1 == id.audioRows.size());
    for (uint32_t done = 0; done < t.length;) {
      const uint32_t count = std::min<uint32_t>(75, t.length - done);
      StatusOr<uint32_t> got = drive->ReadFrames(t.start + done, count, block.data());
      if (!got.ok() || *got != count) return std::fprintf(stderr, "read failed\n"), 1;
      acc.Add(block.data(), size_t(count) * kBytesPerFrame);
      done += count;
      sectors += count;
    }
    sums.push_back(acc.Result().accurateRipV1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string bytes;
  auto put32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes += char(v >> (8 * i));
  };
  bytes += char(sums.size());
  put32(id.id1);
  put32(id.id2);
  put32(id.cddbId);
  for (uint32_t sum : sums) {
    bytes += char(5);
    put32(sum);
    put32(0);
  }
  const std::string path = AccurateRipRequestPath(id);
  const std::string file = std::string(argv[2]) + "/" + path.substr(path.rfind('/') + 1);
  FILE* out = std::fopen(file.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0)
    return std::fprintf(stderr, "cannot write %s\n", file.c_str()), 1;
  std::printf("%.3f %llu\n", seconds, (unsigned long long)sectors);
  return 0;
}
