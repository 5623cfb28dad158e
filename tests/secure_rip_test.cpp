// SPDX-License-Identifier: GPL-3.0-or-later
// Secure rips of the scripted fake drive through the whole use case
// (RipDisc): a table of worn sectors and drive caches against a database
// entry that matches, one that is missing and a server that fails, with one
// encoder and two. The files are decoded with the flac tool and compared with
// the clean disc; the sectors asked of the drive are counted by the fake.
// Then a sector that never reads the same twice, and a cancel in the second
// read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>

#include "accuraterip/AccurateRip.h"
#include "accuraterip/AccurateRipSettings.h"
#include "model/DiscModel.h"
#include "model/RipDisc.h"
#include "platform/CdDriveFake.h"
#include "platform/Settings.h"
#include "rip/read/Checksums.h"
#include "rip/files/PathComponent.h"
#include "rip/files/SafeFile.h"
#include "rip/read/SecureRead.h"
#include "accuraterip_test_server.h"

using namespace sonavel;
using namespace artest;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kTrackFrames = 300;
constexpr uint32_t kTracks = 3;
constexpr uint32_t kLeadOut = kTrackFrames * kTracks;
constexpr uint32_t kCache = 40;       // sectors the caching drive keeps
constexpr uint32_t kBadSector = 437;  // in track 2, 137 frames in

// The fake's sample pair k of frame f: left = f, right = k.
std::vector<uint8_t> CleanTrack(uint32_t track) {
  std::vector<uint8_t> pcm(size_t(kTrackFrames) * kBytesPerFrame);
  for (uint32_t f = 0; f < kTrackFrames; ++f) FakeCdSystem::CleanFrame(track * kTrackFrames + f, &pcm[size_t(f) * kBytesPerFrame]);
  return pcm;
}

TrackChecksums Sums(const std::vector<uint8_t>& pcm, bool first, bool last) {
  ChecksumAccumulator sums(uint32_t(pcm.size() / kBytesPerFrame), first, last);
  sums.Add(pcm.data(), pcm.size());
  return sums.Result();
}

// The audio of a FLAC file, decoded by the flac tool; empty when it fails.
std::vector<uint8_t> FlacPcm(const std::string& path) {
  const std::string command = "flac -s -d -c --force-raw-format --endian=little --sign=signed '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) out.insert(out.end(), chunk, chunk + n);
  return pclose(pipe) == 0 ? out : std::vector<uint8_t>{};
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Calls `onPass` for every pass; nothing else.
class PassProgress final : public RipProgress {
 public:
  explicit PassProgress(std::function<void(int, Pass, uint32_t)> onPass = {}) : m_onPass(std::move(onPass)) {}
  void StartTrack(int) override {}
  void ReportProgress(int, uint32_t) override {}
  void ReadPass(int track, Pass pass, uint32_t sectors) override {
    std::lock_guard lock(m_mutex);
    passes.push_back({track, pass, sectors});
    if (m_onPass) m_onPass(track, pass, sectors);
  }
  struct Call {
    int track;
    Pass pass;
    uint32_t sectors;
  };
  std::vector<Call> passes;

 private:
  std::mutex m_mutex;
  std::function<void(int, Pass, uint32_t)> m_onPass;
};

struct Answer final : RipQuestions {
  Existing answer = Existing::kKeepBoth;
  Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override { return answer; }
};

enum class Fault { kClean, kWrongSometimes, kWrongAlways, kFailSometimes, kCachedWrongSometimes };
enum class Entry { kMatching, kAbsent, kServerDown };

const char* Name(Fault f) {
  switch (f) {
    case Fault::kClean: return "clean";
    case Fault::kWrongSometimes: return "wrong sometimes";
    case Fault::kWrongAlways: return "wrong always";
    case Fault::kFailSometimes: return "fails sometimes";
    case Fault::kCachedWrongSometimes: return "wrong sometimes, cached";
  }
  return "";
}
const char* Name(Entry e) { return e == Entry::kMatching ? "matching" : e == Entry::kAbsent ? "absent" : "server down"; }

FakeDisc Disc(Fault fault) {
  FakeDisc disc;
  for (uint32_t t = 0; t < kTracks; ++t) disc.tracks.push_back({t * kTrackFrames, false});
  disc.leadout = kLeadOut;
  disc.seed = 1;  // the first read of the bad sector goes wrong
  switch (fault) {
    case Fault::kClean: break;
    case Fault::kWrongSometimes: disc.sectorFaults[kBadSector] = {SectorFault::kWrongSometimes, 0.5}; break;
    case Fault::kWrongAlways: disc.sectorFaults[kBadSector] = {SectorFault::kWrongAlways, 1.0}; break;
    case Fault::kFailSometimes: disc.sectorFaults[kBadSector] = {SectorFault::kFailSometimes, 0.7}; break;
    case Fault::kCachedWrongSometimes:
      disc.sectorFaults[kBadSector] = {SectorFault::kWrongSometimes, 0.5};
      disc.cacheSectors = kCache;
      break;
  }
  return disc;
}

class SecureRipTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sonavel-secure-rip-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    m_old = fs::current_path();
    fs::current_path(m_root);
    m_db = m_root / "db";
    fs::create_directories(m_db);
  }
  void TearDown() override {
    SetCdSystem(nullptr);
    fs::current_path(m_old);
    fs::remove_all(m_root);
  }

  // The database entry of the clean disc.
  void WriteCleanEntry() {
    Toc toc;
    FakeCdSystem probe;
    probe.AddDrive("Probe", Disc(Fault::kClean));
    StatusOr<CdDrive> drive = probe.Open(0);
    ASSERT_TRUE(drive.ok());
    StatusOr<Toc> read = drive->ReadToc();
    ASSERT_TRUE(read.ok());
    ASSERT_TRUE(ComputeAccurateRipDiscId(*read, m_disc));
    std::vector<DatabaseEntry> entries;
    for (uint32_t t = 0; t < kTracks; ++t) entries.push_back({5, Sums(CleanTrack(t), t == 0, t + 1 == kTracks).accurateRipV1});
    WriteDatabaseFile(m_db.string(), m_disc, {entries});
  }

  // One rip of every track of `fake`'s disc with `jobs` encoders, secure.
  RipDiscResult Rip(const std::shared_ptr<FakeCdSystem>& fake, const AccurateRipServer& server, int jobs,
                    RipProgress& progress, RipQuestions::Existing answer = RipQuestions::Existing::kKeepBoth) {
    SetCdSystem(fake);
    DiscModel model;
    model.SelectDrive(0);
    EXPECT_EQ(model.Tracks().size(), size_t(kTracks));
    RipOptions options;
    options.format = AudioFormat::Flac;
    options.flacLevel = 0;
    options.jobs = jobs;
    options.secure.mode = ReadMode::kSecure;
    options.secure.defeatFrames = kCache;
    RipDisc rip(model, {0, 1, 2}, options);
    Answer questions;
    questions.answer = answer;
    EXPECT_TRUE(rip.Prepare(questions).ok());
    MemorySettingsStore store;
    Settings settings(store, [](const char*) -> const char* { return nullptr; });
    EXPECT_TRUE(settings.Store(setting::kAccurateRipServer, server.host + ":" + std::to_string(server.port)));
    CancelToken cancel;
    m_cancelModel = [&cancel] { cancel.Cancel(); };
    RipDiscResult out = rip.Run(progress, settings, &cancel, 1797392102);
    m_cancelModel = nullptr;
    SetCdSystem(nullptr);
    return out;
  }

  fs::path m_root, m_old, m_db;
  AccurateRipDiscId m_disc;
  std::function<void()> m_cancelModel;
};

// Every fault against every database answer, with one encoder and two: each
// file holds the clean disc's audio (or, for a sector that always reads the
// same wrong bytes, exactly that), each track says how it was proven, and
// the drive is asked for the disc once when the database proves it, twice
// and a little more otherwise.
TEST_F(SecureRipTest, FaultsAgainstTheDatabase) {
  WriteCleanEntry();
  AccurateRipTestServer normal(m_db.string(), "normal");
  AccurateRipTestServer down(m_db.string(), "error");
  const fs::path emptyDb = m_root / "empty";
  fs::create_directories(emptyDb);
  AccurateRipTestServer absent(emptyDb.string(), "normal");
  std::vector<std::vector<uint8_t>> clean;
  for (uint32_t t = 0; t < kTracks; ++t) clean.push_back(CleanTrack(t));

  for (Fault fault : {Fault::kClean, Fault::kWrongSometimes, Fault::kWrongAlways, Fault::kFailSometimes,
                      Fault::kCachedWrongSometimes}) {
    for (Entry entry : {Entry::kMatching, Entry::kAbsent, Entry::kServerDown}) {
      for (int jobs : {1, 2}) {
        SCOPED_TRACE(std::string(Name(fault)) + ", " + Name(entry) + ", jobs " + std::to_string(jobs));
        fs::remove_all("Music");
        auto fake = std::make_shared<FakeCdSystem>();
        fake->AddDrive("Drive", Disc(fault));
        PassProgress progress;
        const AccurateRipServer server =
            entry == Entry::kMatching ? normal.Server() : entry == Entry::kAbsent ? absent.Server() : down.Server();
        const RipDiscResult report = Rip(fake, server, jobs, progress);
        ASSERT_EQ(report.tracks.size(), size_t(kTracks));
        uint64_t asked = 0;
        std::string kinds;
        for (uint32_t t = 0; t < kTracks; ++t) {
          SCOPED_TRACE("track " + std::to_string(t + 1));
          const TrackRipResult& r = report.tracks[t].result;
          const SecureTrackReport& read = r.secure;
          asked += read.sectorsAsked;
          const bool faulty = t == kBadSector / kTrackFrames && fault != Fault::kClean;
          // The same wrong bytes every time, while the database proves the
          // other tracks: read a third time, and still not what it holds.
          const bool disagrees = faulty && fault == Fault::kWrongAlways && entry == Entry::kMatching;
          EXPECT_EQ(r.Ok(), !disagrees) << IncompleteReason(r);
          EXPECT_TRUE(read.secure);
          const std::vector<uint8_t> pcm = FlacPcm(r.path);
          ASSERT_EQ(pcm.size(), clean[t].size());
          if (faulty && fault == Fault::kWrongAlways) {
            // The drive reads that sector the same wrong way every time:
            // proven by two reads, and the database says so: the track is
            // suspicious where the database has the disc.
            const size_t from = size_t(kBadSector % kTrackFrames) * kBytesPerFrame;
            EXPECT_NE(0, std::memcmp(pcm.data() + from, clean[t].data() + from, kBytesPerFrame));
            EXPECT_EQ(0, std::memcmp(pcm.data(), clean[t].data(), from));
            EXPECT_EQ(0, std::memcmp(pcm.data() + from + kBytesPerFrame, clean[t].data() + from + kBytesPerFrame,
                                     pcm.size() - from - kBytesPerFrame));
            EXPECT_EQ(read.proof, disagrees ? ReadProof::kSuspicious : ReadProof::kVerified);
            EXPECT_EQ(read.summary, disagrees ? "AccurateRip disagrees while the other tracks match: the drive may "
                                                "read these sectors the same wrong way every time"
                                              : "copy verified");
            EXPECT_EQ(report.tracks[t].verdict.kind, entry == Entry::kMatching ? AccurateRipTrackResult::kNotAccurate
                                                     : entry == Entry::kAbsent ? AccurateRipTrackResult::kNotInDatabase
                                                                               : AccurateRipTrackResult::kNotChecked);
          } else {
            EXPECT_TRUE(pcm == clean[t]);
            // The first read went wrong there: the database cannot prove it.
            if (faulty) {
              EXPECT_EQ(read.proof, ReadProof::kCorrected) << read.summary;
            }
            EXPECT_EQ(report.tracks[t].verdict.kind, entry == Entry::kMatching ? AccurateRipTrackResult::kAccurate
                                                     : entry == Entry::kAbsent ? AccurateRipTrackResult::kNotInDatabase
                                                                               : AccurateRipTrackResult::kNotChecked);
          }
          if (entry == Entry::kMatching && !faulty) {
            EXPECT_EQ(read.proof, ReadProof::kAccurate);
            EXPECT_EQ(read.summary, "accurate after one read (confidence 5)");
            EXPECT_EQ(read.passes, 1);
            // The first track counts the probe of the drive's cache too.
            EXPECT_EQ(read.sectorsAsked, kTrackFrames + (t == 0 ? kCacheProbeSectors : 0));
          } else if (read.proof != ReadProof::kAccurate) {
            EXPECT_EQ(read.passes, 2);
            EXPECT_TRUE(read.proof == ReadProof::kVerified || read.proof == ReadProof::kCorrected || disagrees)
                << read.summary;
            EXPECT_EQ(read.proof == ReadProof::kCorrected, !read.corrected.empty());
            EXPECT_GE(read.sectorsAsked, 2 * kTrackFrames);
            if (!faulty) {
              EXPECT_EQ(read.summary, "copy verified");
            }
            if (read.proof == ReadProof::kVerified) {
              EXPECT_EQ(read.testCrc, read.copyCrc);
            }
          }
          kinds += read.summary + "; ";
        }
        // The summary names the corrected track.
        const bool corrected = report.tracks[1].result.secure.proof == ReadProof::kCorrected;
        EXPECT_EQ(report.summary.rfind("Corrected by reading again: track 2\n", 0) == 0, corrected) << report.summary;
        // Every sector asked of the drive is in some track's count.
        EXPECT_EQ(asked, fake->SectorsAsked()) << kinds;
        if (fault == Fault::kClean && entry == Entry::kMatching) {
          EXPECT_EQ(fake->SectorsAsked(), kLeadOut + kCacheProbeSectors);
        }
        if (entry != Entry::kMatching) {
          EXPECT_GE(fake->SectorsAsked(), 2 * kLeadOut);
        }
        // Only tracks read twice name a second pass.
        size_t checking = 0;
        for (const PassProgress::Call& c : progress.passes) checking += c.pass == RipProgress::Pass::kChecking;
        size_t twice = 0;
        for (const RippedTrack& t : report.tracks)
          twice += (t.result.secure.passes == 2) + (t.result.secure.proof == ReadProof::kSuspicious);  // a third read
        EXPECT_EQ(checking, twice);
        std::printf("%-24s %-12s jobs %d: %5llu sectors (%.2fx): %s\n", Name(fault), Name(entry), jobs,
                    static_cast<unsigned long long>(fake->SectorsAsked()), double(fake->SectorsAsked()) / kLeadOut,
                    kinds.c_str());
      }
    }
  }
}

// Drive caches against worn sectors and the database: no cache, one smaller
// than the setting's defeat, one larger that the drive reports (the defeat
// grows to it), and one larger than the disc. Every track is ok only with
// the disc's exact bytes in its file; a cache the disc is too short to
// defeat leaves every track read twice not ok, saying why. The one
// exception no read can see: a sector the drive reads the same wrong way
// every time, on a disc the database does not know.
TEST_F(SecureRipTest, DriveCachesAgainstFaultsAndTheDatabase) {
  WriteCleanEntry();
  AccurateRipTestServer normal(m_db.string(), "normal");
  const fs::path emptyDb = m_root / "empty";
  fs::create_directories(emptyDb);
  AccurateRipTestServer absent(emptyDb.string(), "normal");
  struct Cache {
    const char* name;
    uint32_t sectors;
    std::optional<uint32_t> bufferKiB;  // what the drive says
  };
  const Cache caches[] = {{"no cache", 0, std::nullopt},
                          {"smaller than the defeat", kCache - 10, std::nullopt},
                          {"larger than the defeat, said", 3 * kCache, (3 * kCache * kBytesPerFrame + 1023) / 1024},
                          {"larger than the disc, said", kLeadOut + 100, ((kLeadOut + 100) * kBytesPerFrame) / 1024}};
  for (const Cache& cache : caches) {
    for (Fault fault : {Fault::kWrongSometimes, Fault::kWrongAlways, Fault::kFailSometimes}) {
      for (Entry entry : {Entry::kMatching, Entry::kAbsent}) {
        SCOPED_TRACE(std::string(cache.name) + ", " + Name(fault) + ", " + Name(entry));
        fs::remove_all("Music");
        FakeDisc disc = Disc(fault);
        disc.cacheSectors = cache.sectors;
        disc.bufferKiB = cache.bufferKiB;
        disc.timing = {.sectorMicros = 100, .cachedSectorMicros = 10, .settleMicros = 8000, .strokeMicros = 50000};
        auto fake = std::make_shared<FakeCdSystem>();
        fake->AddDrive("Drive", disc);
        PassProgress progress;
        const RipDiscResult report =
            Rip(fake, entry == Entry::kMatching ? normal.Server() : absent.Server(), 2, progress);
        ASSERT_EQ(report.tracks.size(), size_t(kTracks));
        const bool tooShort = cache.sectors > kLeadOut;
        for (uint32_t t = 0; t < kTracks; ++t) {
          SCOPED_TRACE("track " + std::to_string(t + 1));
          const TrackRipResult& r = report.tracks[t].result;
          const bool faulty = t == kBadSector / kTrackFrames;
          const bool exact = FlacPcm(r.path) == CleanTrack(t);
          if (faulty && fault == Fault::kWrongAlways && entry == Entry::kAbsent && !tooShort) {
            EXPECT_FALSE(exact);
            EXPECT_EQ(r.secure.summary, "copy verified");
            continue;
          }
          if (r.Ok()) {
            EXPECT_TRUE(exact) << r.secure.summary;
          }
          // What must be ok, and what must not.
          const bool readTwice = r.secure.passes == 2;
          if (tooShort && readTwice) {
            EXPECT_FALSE(r.Ok());
            EXPECT_TRUE(r.secure.cacheMayHaveAnswered);
            EXPECT_NE(r.secure.summary.find("not proven: the drive's cache may have answered the second read"),
                      std::string::npos)
                << r.secure.summary;
          } else if (!tooShort && !(faulty && fault == Fault::kWrongAlways)) {
            EXPECT_TRUE(r.Ok()) << IncompleteReason(r);
          }
          if (faulty && fault == Fault::kWrongAlways && entry == Entry::kMatching) {
            EXPECT_FALSE(r.Ok());
          }
        }
        const std::string log = ReadAll("Music/Unknown Artist/Unknown Album/Sonavel.log");
        const std::string defeat = cache.bufferKiB ? "the drive's buffer: " : "the drive does not say its buffer size";
        EXPECT_NE(log.find("  Cache defeat:   "), std::string::npos) << log;
        EXPECT_NE(log.find(defeat), std::string::npos) << log;
        EXPECT_NE(log.find(cache.sectors > 0 ? "; it caches audio reads)" : "; it does not seem to cache audio reads)"),
                  std::string::npos)
            << log;
      }
    }
  }
}

// A sector that never reads the same twice leaves its track suspicious: the
// best copy is kept when its name is free, never in place of a file.
TEST_F(SecureRipTest, ASectorThatNeverAgreesIsSuspiciousAndReplacesNothing) {
  FakeDisc disc = Disc(Fault::kClean);
  disc.sectorFaults[kBadSector] = {SectorFault::kWrongSometimes, 1.0};
  const AccurateRipServer nowhere{"127.0.0.1", ClosedPort()};
  for (bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "a file of its name" : "no file of its name");
    fs::remove_all("Music");
    std::string old;
    if (existing) {
      ASSERT_TRUE(MakeAlbumFolders("Unknown Artist", "Unknown Album").ok());
      for (int t = 1; t <= 3; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "Music/Unknown Artist/Unknown Album/Track No. %02d.flac", t);
        std::ofstream(name) << "the old file " << t;
      }
    }
    auto fake = std::make_shared<FakeCdSystem>();
    fake->AddDrive("Drive", disc);
    PassProgress progress;
    const RipDiscResult report = Rip(fake, nowhere, 2, progress, RipQuestions::Existing::kReplace);
    ASSERT_EQ(report.tracks.size(), size_t(kTracks));
    const TrackRipResult& bad = report.tracks[1].result;
    EXPECT_FALSE(bad.Ok());
    EXPECT_EQ(bad.secure.proof, ReadProof::kSuspicious);
    EXPECT_EQ(bad.secure.suspicious, std::vector<uint32_t>{kBadSector % kTrackFrames});
    EXPECT_EQ(bad.secure.summary, "suspicious at 0:01.62");
    EXPECT_EQ(bad.secure.mostReads, 16);
    EXPECT_NE(IncompleteReason(bad).find("suspicious at 0:01.62"), std::string::npos);
    EXPECT_TRUE(report.tracks[0].result.Ok());
    EXPECT_TRUE(report.tracks[2].result.Ok());
    EXPECT_FALSE(report.AllOk());
    EXPECT_EQ(report.summary.rfind("Suspicious, a sector never read the same way twice: track 2\n", 0), 0u)
        << report.summary;
    const std::string path = "Music/Unknown Artist/Unknown Album/Track No. 02.flac";
    if (existing) {
      EXPECT_FALSE(bad.fileWritten);
      EXPECT_TRUE(bad.keptExisting);
      EXPECT_EQ(ReadAll(path), "the old file 2");
      // The tracks read right replace theirs, as asked.
      EXPECT_EQ(FlacPcm("Music/Unknown Artist/Unknown Album/Track No. 01.flac"), CleanTrack(0));
    } else {
      EXPECT_TRUE(bad.fileWritten);
      const std::vector<uint8_t> pcm = FlacPcm(path);
      const std::vector<uint8_t> want = CleanTrack(1);
      ASSERT_EQ(pcm.size(), want.size());
      const size_t from = size_t(kBadSector % kTrackFrames) * kBytesPerFrame;
      EXPECT_EQ(0, std::memcmp(pcm.data(), want.data(), from));
      EXPECT_EQ(0, std::memcmp(pcm.data() + from + kBytesPerFrame, want.data() + from + kBytesPerFrame,
                               pcm.size() - from - kBytesPerFrame));
    }
    // The log says how each track was read.
    const std::string log = ReadAll("Music/Unknown Artist/Unknown Album/Sonavel.log");
    EXPECT_NE(log.find("  Read mode:      secure\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  AccurateRip db: the database could not be reached"), std::string::npos) << log;
    EXPECT_NE(log.find("  Read:           suspicious at 0:01.62\n"), std::string::npos) << log;
    EXPECT_NE(log.find("  Test CRC32:     "), std::string::npos) << log;
    EXPECT_NE(log.find("Reads: 2 copy verified, 1 suspicious\n"), std::string::npos) << log;
    for (auto& e : fs::recursive_directory_iterator("Music"))
      EXPECT_NE(e.path().filename().string().rfind(kHiddenPrefix, 0), 0u) << e.path();
  }
}

// A cancel while a track is read the second time leaves it cancelled, with no
// file, and starts no later track.
TEST_F(SecureRipTest, ACancelInTheSecondReadKeepsNothingOfTheTrack) {
  for (int jobs : {1, 2}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    fs::remove_all("Music");
    auto fake = std::make_shared<FakeCdSystem>();
    fake->AddDrive("Drive", Disc(Fault::kWrongSometimes));
    const AccurateRipServer nowhere{"127.0.0.1", ClosedPort()};
    PassProgress progress([&](int track, RipProgress::Pass pass, uint32_t) {
      if (track == 0 && pass == RipProgress::Pass::kChecking && m_cancelModel) m_cancelModel();
    });
    const RipDiscResult report = Rip(fake, nowhere, jobs, progress);
    ASSERT_EQ(report.tracks.size(), size_t(kTracks));
    const TrackRipResult& first = report.tracks[0].result;
    EXPECT_TRUE(first.cancelled);
    EXPECT_FALSE(first.fileWritten);
    EXPECT_EQ(first.secure.summary, "cancelled");
    EXPECT_EQ(IncompleteReason(first), "cancelled at 0:04, nothing kept");
    EXPECT_FALSE(report.tracks[1].started);
    EXPECT_FALSE(report.tracks[2].started);
    // The second read stopped at its first request: the disc once and no more.
    EXPECT_LT(fake->SectorsAsked(), kCacheProbeSectors + kTrackFrames + 2 * kCache + 26);
    for (auto& e : fs::recursive_directory_iterator("Music"))
      EXPECT_TRUE(e.is_directory() || e.path().filename() == "Sonavel.log") << e.path();
  }
}

// The tray is locked from the start of a rip to its end and unlocked on
// every way out: a rip that succeeds, one whose sector never reads, and one
// cancelled in its first track.
TEST_F(SecureRipTest, TheTrayIsLockedForTheRipAndUnlockedOnEveryPath) {
  const AccurateRipServer nowhere{"127.0.0.1", ClosedPort()};
  const struct {
    const char* name;
    FakeDisc disc;
    bool cancel;
  } cases[] = {
      {"succeeds", Disc(Fault::kClean), false},
      {"fails", Disc(Fault::kClean), false},
      {"cancelled", Disc(Fault::kClean), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("Music");
    FakeDisc disc = c.disc;
    if (std::string(c.name) == "fails") disc.sectorFaults[kBadSector] = {SectorFault::kFailSometimes, 1.0};
    auto fake = std::make_shared<FakeCdSystem>();
    fake->AddDrive("Drive", disc);
    PassProgress progress([&](int, RipProgress::Pass, uint32_t) {
      if (c.cancel && m_cancelModel) m_cancelModel();
    });
    const RipDiscResult report = Rip(fake, nowhere, 1, progress);
    EXPECT_EQ(report.AllOk(), std::string(c.name) == "succeeds");
    EXPECT_EQ(fake->MechanismCalls(), (std::vector<std::string>{"d lock", "d unlock"}));
  }
}

}  // namespace
