// SPDX-License-Identifier: GPL-3.0-or-later
// The rip of a 12-track, 12-minute disc on the scripted drive with a timing
// model (bench/drive_bench.sh): 100 us a sector (about 133x), seeks of 8 ms
// plus 50 ms times the square root of the distance over 80 minutes, and a
// cache of 2 MiB that says so. Burst, then secure on a disc the database
// knows, one it does not know, and flaky discs (worn sectors in three tracks)
// both unknown and known. For each: the sectors asked per disc sector, the
// seeks, the drive time on its virtual clock and that time against burst,
// and whether every track is ok and holds the disc's bytes.
//
//   drive_bench DB_DIR PORT      DB_DIR is served by an AccurateRip test
//                                server on 127.0.0.1:PORT; the bench writes
//                                and removes the disc's file there.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "accuraterip/AccurateRipSettings.h"
#include "model/DiscModel.h"
#include "model/RipDisc.h"
#include "platform/CdDriveFake.h"
#include "platform/Settings.h"
#include "rip/read/Checksums.h"

using namespace sonavel;

namespace {

constexpr uint32_t kTracks = 12;
constexpr uint32_t kTrackFrames = 60 * kFramesPerSecond;
constexpr uint32_t kLeadOut = kTracks * kTrackFrames;

FakeDisc Disc(bool flaky) {
  FakeDisc disc;
  for (uint32_t t = 0; t < kTracks; ++t) disc.tracks.push_back({t * kTrackFrames, false});
  disc.leadout = kLeadOut;
  disc.cacheSectors = 2u * 1024 * 1024 / kBytesPerFrame;
  disc.bufferKiB = 2048;
  disc.timing = {.sectorMicros = 100, .cachedSectorMicros = 10, .settleMicros = 8000, .strokeMicros = 50000};
  if (flaky)
    for (uint32_t t : {2u, 5u, 9u})
      for (uint32_t k = 0; k < 4; ++k)
        disc.sectorFaults[t * kTrackFrames + 1000 + 7 * k] = {SectorFault::kWrongSometimes, 0.5};
  return disc;
}

std::vector<uint8_t> CleanTrack(uint32_t track) {
  std::vector<uint8_t> pcm(size_t(kTrackFrames) * kBytesPerFrame);
  for (uint32_t f = 0; f < kTrackFrames; ++f)
    FakeCdSystem::CleanFrame(track * kTrackFrames + f, &pcm[size_t(f) * kBytesPerFrame]);
  return pcm;
}

std::vector<uint8_t> FlacPcm(const std::string& path) {
  const std::string command = "flac -s -d -c --force-raw-format --endian=little --sign=signed '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.insert(out.end(), chunk, chunk + n);
  return pclose(pipe) == 0 ? out : std::vector<uint8_t>{};
}

void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}

// The database file of the clean disc, with confidence 9; its path.
std::string WriteEntry(const std::string& db) {
  FakeCdSystem probe;
  probe.AddDrive("Probe", Disc(false));
  StatusOr<CdDrive> drive = probe.Open(0);
  StatusOr<Toc> toc = drive.ok() ? drive->ReadToc() : StatusOr<Toc>(drive.status());
  AccurateRipDiscId id;
  if (!toc.ok() || !ComputeAccurateRipDiscId(*toc, id)) return {};
  std::string bytes;
  bytes += char(kTracks);
  Put32(bytes, id.id1);
  Put32(bytes, id.id2);
  Put32(bytes, id.cddbId);
  for (uint32_t t = 0; t < kTracks; ++t) {
    const std::vector<uint8_t> pcm = CleanTrack(t);
    ChecksumAccumulator sums(kTrackFrames, t == 0, t + 1 == kTracks);
    sums.Add(pcm.data(), pcm.size());
    bytes += char(9);
    Put32(bytes, sums.Result().accurateRipV1);
    Put32(bytes, 0);
  }
  const std::string path = AccurateRipRequestPath(id);
  const std::string file = db + path.substr(path.rfind('/'));
  std::ofstream(file, std::ios::binary) << bytes;
  return file;
}

class Quiet final : public RipProgress {
 public:
  void StartTrack(int) override {}
  void ReportProgress(int, uint32_t) override {}
};

struct Run {
  uint64_t sectors = 0;
  uint64_t seeks = 0;
  double seconds = 0;
  int ok = 0;
  int exact = 0;
};

Run RipOnce(bool secure, bool flaky, int port) {
  std::filesystem::remove_all("Music");
  auto fake = std::make_shared<FakeCdSystem>();
  fake->AddDrive("Timed", Disc(flaky));
  SetCdSystem(fake);
  Run run;
  {
    DiscModel model;
    model.SelectDrive(0);
    RipOptions options;
    options.format = AudioFormat::Flac;
    options.flacLevel = 0;
    options.jobs = 2;
    options.secure.mode = secure ? ReadMode::kSecure : ReadMode::kBurst;
    std::vector<int32_t> rows;
    for (uint32_t t = 0; t < kTracks; ++t) rows.push_back(int32_t(t));
    RipDisc rip(model, rows, options);
    struct Keep final : RipQuestions {
      Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override {
        return Existing::kKeepBoth;
      }
    } questions;
    if (!rip.Prepare(questions).ok()) return run;
    MemorySettingsStore store;
    Settings settings(store, [](const char*) -> const char* { return nullptr; });
    (void)settings.Store(setting::kAccurateRipServer, "127.0.0.1:" + std::to_string(port));
    Quiet progress;
    const RipDiscResult report = rip.Run(progress, settings, nullptr, 1797392102);
    for (uint32_t t = 0; t < report.tracks.size(); ++t) {
      const TrackRipResult& r = report.tracks[t].result;
      run.ok += r.Ok();
      run.exact += r.fileWritten && FlacPcm(r.path) == CleanTrack(t);
    }
  }
  run.sectors = fake->SectorsAsked();
  run.seeks = fake->Seeks();
  run.seconds = double(fake->DriveMicros()) / 1e6;
  SetCdSystem(nullptr);
  return run;
}

void Print(const char* name, const Run& run, const Run& burst) {
  std::printf("%-22s %6.3f x the disc's sectors  %5llu seeks  %7.2f s drive time  %6.3f x burst  %2d/%u ok, %2d exact\n",
              name, double(run.sectors) / kLeadOut, static_cast<unsigned long long>(run.seeks), run.seconds,
              run.seconds / burst.seconds, run.ok, kTracks, run.exact);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: drive_bench DB_DIR PORT\n");
    return 2;
  }
  const std::string db = argv[1];
  const int port = std::atoi(argv[2]);
  const Run burst = RipOnce(false, false, port);
  const Run unknown = RipOnce(true, false, port);
  const Run flaky = RipOnce(true, true, port);
  const std::string entry = WriteEntry(db);
  if (entry.empty()) return std::fprintf(stderr, "cannot write the database entry\n"), 1;
  const Run known = RipOnce(true, false, port);
  const Run flakyKnown = RipOnce(true, true, port);
  std::remove(entry.c_str());
  std::printf("12 tracks, %u sectors; 100 us a sector, seeks 8 ms + 50 ms * sqrt(distance / 80 min), 2 MiB cache\n",
              kLeadOut);
  Print("burst", burst, burst);
  Print("secure, known", known, burst);
  Print("secure, unknown", unknown, burst);
  Print("secure, flaky unknown", flaky, burst);
  Print("secure, flaky known", flakyKnown, burst);
  std::printf("targets: known <= 1.02 x sectors and time; unknown <= 2.05 x sectors, 2.10 x time; "
              "flaky: the unknown disc's cost and its disputed sectors\n");
  return 0;
}
