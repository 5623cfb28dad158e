// SPDX-License-Identifier: GPL-3.0-or-later
// Secure reads against the fake drive's worn sectors and cache: the audio
// that comes out against the disc's own, the verdict, and what was asked of
// the drive.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/CdDriveFake.h"
#include "rip/read/SecureRead.h"
#include "rip/read/SecureReadSettings.h"

using namespace sonavel;

namespace {

// Three tracks; the one under test is the middle one, 4 seconds long.
constexpr uint32_t kStart = 1000;
constexpr uint32_t kLength = 300;
constexpr uint32_t kLeadOut = 5000;
constexpr uint32_t kDefeat = 512;  // the tests' cache defeat, above every cache they script

FakeDisc Disc() {
  FakeDisc disc;
  disc.tracks = {{0}, {kStart}, {kStart + kLength}};
  disc.leadout = kLeadOut;
  return disc;
}

SecureTrack Track(int32_t offset = 0) {
  SecureTrack t;
  t.start = kStart;
  t.length = kLength;
  t.readOffsetSamples = offset;
  t.leadOut = kLeadOut;
  return t;
}

SecureReadOptions Options(uint32_t defeat = kDefeat) {
  SecureReadOptions o;
  o.defeatFrames = defeat;
  o.maxReads = 16;
  return o;
}

// The track's audio as the disc holds it.
std::vector<uint8_t> CleanAudio(const SecureTrack& t) {
  std::vector<uint8_t> disc(size_t(t.leadOut) * kBytesPerFrame);
  for (uint32_t f = 0; f < t.leadOut; ++f) FakeCdSystem::CleanFrame(f, disc.data() + size_t(f) * kBytesPerFrame);
  std::vector<uint8_t> audio(size_t(t.length) * kBytesPerFrame, 0);
  const int64_t first = (int64_t(t.start) * kSamplesPerFrame + t.readOffsetSamples) * kBytesPerSamplePair;
  for (size_t b = 0; b < audio.size(); ++b) {
    const int64_t at = first + int64_t(b);
    if (at >= 0 && at < int64_t(disc.size())) audio[b] = disc[size_t(at)];
  }
  return audio;
}

// The track frames whose audio differs from the disc's.
std::set<uint32_t> WrongFrames(const std::vector<uint8_t>& audio, const std::vector<uint8_t>& clean) {
  std::set<uint32_t> wrong;
  for (size_t f = 0; f * kBytesPerFrame < audio.size(); ++f)
    if (std::memcmp(audio.data() + f * kBytesPerFrame, clean.data() + f * kBytesPerFrame, kBytesPerFrame) != 0)
      wrong.insert(uint32_t(f));
  return wrong;
}

struct Rip {
  SecureReadResult result;
  std::vector<uint8_t> audio;  // the test pass with the corrections applied
  uint64_t asked = 0;          // sectors asked by both passes and every re-read, as the drive counted
  uint64_t testAsked = 0;
  std::vector<FakeRead> reads;
};

Rip RipTrack(const FakeDisc& disc, const SecureTrack& track, const SecureReadOptions& options) {
  FakeCdSystem fake;
  fake.AddDrive("Worn", disc);
  StatusOr<CdDrive> drive = fake.Open(0);
  EXPECT_TRUE(drive.ok());
  CancelToken cancel;
  Rip rip;
  TestPassRecord record(track);
  StatusOr<uint64_t> tested = ReadTestPass(*drive, track, record, rip.audio, cancel);
  EXPECT_TRUE(tested.ok()) << tested.status().message();
  rip.testAsked = *tested;
  StatusOr<SecureReadResult> result = SecureRead(*drive, track, record, options, cancel);
  EXPECT_TRUE(result.ok()) << result.status().message();
  rip.result = *result;
  // Applied in uneven blocks, as an encoder's feed would be.
  for (size_t at = 0; at < rip.audio.size(); at += 10007)
    ApplyCorrections(rip.result, at, rip.audio.data() + at, std::min<size_t>(10007, rip.audio.size() - at));
  rip.asked = fake.SectorsAsked();
  rip.reads = fake.Reads();
  return rip;
}

// Requests of the drive after the test pass, sorted by where they went.
struct Tally {
  uint64_t track = 0;    // sectors of the track's blocks
  uint64_t outside = 0;  // sectors off the track: cache defeats
  std::map<uint32_t, int> rereads;  // single-sector reads of the track after the copy pass
};

Tally Count(const Rip& rip, SectorSpan span) {
  Tally t;
  uint64_t seen = 0;
  for (const FakeRead& r : rip.reads) {
    seen += r.frameCount;
    if (seen <= rip.testAsked) continue;
    const bool inside = r.startFrame >= span.first && r.startFrame < span.end;
    if (!inside) {
      t.outside += r.frameCount;
    } else if (r.frameCount == 1) {
      ++t.rereads[r.startFrame];
    } else {
      t.track += r.frameCount;
    }
  }
  return t;
}

FakeDisc With(uint32_t sector, SectorFault kind, double chance, uint64_t seed = 1, uint32_t cache = 0) {
  FakeDisc disc = Disc();
  disc.sectorFaults[sector] = {kind, chance};
  disc.seed = seed;
  disc.cacheSectors = cache;
  return disc;
}

const char* Name(SecureVerdict v) {
  switch (v) {
    case SecureVerdict::kVerified: return "verified";
    case SecureVerdict::kCorrected: return "corrected";
    case SecureVerdict::kSuspicious: return "suspicious";
    case SecureVerdict::kUnreadable: return "unreadable";
    case SecureVerdict::kCancelled: return "cancelled";
  }
  return "?";
}

}  // namespace

// The fake drive's faults as the secure read meets them: wrong bytes that
// differ each time or never, failures, and a cache that repeats itself
// until enough other sectors have come off the disc.
TEST(FakeDrive, WornSectorsAndCache) {
  constexpr uint32_t kSometimes = 10, kAlways = 11, kFails = 12;
  FakeDisc disc = Disc();
  disc.sectorFaults[kSometimes] = {SectorFault::kWrongSometimes, 1.0};
  disc.sectorFaults[kAlways] = {SectorFault::kWrongAlways, 1.0};
  disc.sectorFaults[kFails] = {SectorFault::kFailSometimes, 1.0};
  FakeCdSystem fake;
  fake.AddDrive("Worn", disc);
  disc.cacheSectors = 4;
  fake.AddDrive("Caching", disc);
  CdDrive worn = *fake.Open(0);
  CdDrive caching = *fake.Open(1);

  auto read = [](const CdDrive& drive, uint32_t sector) {
    std::vector<uint8_t> frame(kBytesPerFrame);
    return drive.ReadFrames(sector, 1, frame.data()).ok() ? frame : std::vector<uint8_t>{};
  };
  std::vector<uint8_t> clean(kBytesPerFrame);
  std::set<std::vector<uint8_t>> seen;
  FakeCdSystem::CleanFrame(kSometimes, clean.data());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(seen.insert(read(worn, kSometimes)).second) << "read " << i;
  EXPECT_FALSE(seen.count(clean));
  FakeCdSystem::CleanFrame(kAlways, clean.data());
  const std::vector<uint8_t> always = read(worn, kAlways);
  EXPECT_NE(always, clean);
  EXPECT_EQ(read(worn, kAlways), always);
  std::vector<uint8_t> block(26 * kBytesPerFrame);
  EXPECT_FALSE(worn.ReadFrames(0, 26, block.data()).ok()) << "a block with the failing sector fails whole";
  EXPECT_TRUE(worn.ReadFrames(13, 26, block.data()).ok());

  // The cache answers with what it gave until four other sectors came off the disc.
  const std::vector<uint8_t> first = read(caching, kSometimes);
  EXPECT_EQ(read(caching, kSometimes), first);
  for (uint32_t s = 100; s < 103; ++s) read(caching, s);
  EXPECT_EQ(read(caching, kSometimes), first) << "three others leave it cached";
  read(caching, 103);
  EXPECT_NE(read(caching, kSometimes), first);
  EXPECT_EQ(fake.SectorsAsked(), 5u + 2 + 26 * 2 + 2 + 3 + 1 + 1 + 1);
}

// Each fault model, and what comes of it: the audio against the disc's, the
// verdict and its line, and the reads: the copy pass once over the track,
// one defeat of kDefeat sectors before it and one before each round, and
// single reads of the sectors in dispute only.
TEST(SecureRead, FaultModelsAndOutcomes) {
  constexpr uint32_t kS = kStart + 150;  // 0:02.00 into the track
  struct Row {
    const char* name;
    FakeDisc disc;
    int32_t offset;
    SecureVerdict verdict;
    std::set<uint32_t> wrongFrames;  // track frames whose audio is not the disc's
    const char* summary;             // the line starts so
    std::set<uint32_t> disputed;     // the only sectors read singly
    int rereadsOfS;                  // single reads of kS, or -1: any up to 14
  };
  FakeDisc failBlock = With(kS, SectorFault::kFailSometimes, 1.0);
  std::set<uint32_t> blockOfS;  // the copy pass's block that holds kS: it fails whole
  for (uint32_t d = kStart + 130; d < kStart + 156; ++d) blockOfS.insert(d);
  FakeDisc flaky = Disc();  // five sectors that read wrong now and then
  for (uint32_t d = kS; d < kS + 5; ++d) flaky.sectorFaults[d] = {SectorFault::kWrongSometimes, 0.3};
  flaky.seed = 7;

  const Row rows[] = {
      {"clean", Disc(), 0, SecureVerdict::kVerified, {}, "copy verified", {}, 0},
      {"clean, shifted", Disc(), -1234, SecureVerdict::kVerified, {}, "copy verified", {}, 0},
      {"sometimes wrong", flaky, 0, SecureVerdict::kCorrected, {}, "corrected: ", {kS, kS + 1, kS + 2, kS + 3, kS + 4},
       -1},
      {"sometimes wrong, shifted", flaky, 300, SecureVerdict::kCorrected, {}, "corrected: ",
       {kS, kS + 1, kS + 2, kS + 3, kS + 4}, -1},
      // The same wrong bytes every time read the same twice: no re-read can
      // see them. AccurateRip can.
      {"always wrong", With(kS, SectorFault::kWrongAlways, 1.0), 0, SecureVerdict::kVerified, {150},
       "copy verified", {}, 0},
      {"never the same twice", With(kS, SectorFault::kWrongSometimes, 1.0), 0, SecureVerdict::kSuspicious, {150},
       "suspicious at 0:02.00", {kS}, 14},
      {"sometimes failing", With(kS, SectorFault::kFailSometimes, 0.5, 3), 0, SecureVerdict::kCorrected, {},
       "corrected: ", {}, -1},
      {"never read", failBlock, 0, SecureVerdict::kUnreadable, {150}, "unreadable at 0:02.00", blockOfS, 14},
      {"cache of 400 sectors, sometimes wrong", With(kStart + 290, SectorFault::kWrongSometimes, 0.5, 1, 400), 0,
       SecureVerdict::kCorrected, {}, "corrected: 1 sector at 0:03.65, up to", {kStart + 290}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SecureTrack track = Track(row.offset);
    const Rip rip = RipTrack(row.disc, track, Options());
    EXPECT_STREQ(Name(rip.result.verdict), Name(row.verdict)) << rip.result.summary;
    EXPECT_EQ(rip.result.summary.rfind(row.summary, 0), 0u) << rip.result.summary;
    std::set<uint32_t> wrong = WrongFrames(rip.audio, CleanAudio(track));
    EXPECT_EQ(wrong, row.wrongFrames);
    EXPECT_EQ(rip.result.cacheDefeated, true);

    const Tally tally = Count(rip, TrackSectors(track));
    const uint32_t n = TrackSectors(track).Size();
    EXPECT_EQ(tally.track, n) << "the copy pass reads the track once";
    EXPECT_EQ(tally.outside, rip.result.defeatSectors);
    uint64_t rereads = 0;
    for (auto [sector, count] : tally.rereads) {
      rereads += uint64_t(count);
      if (!row.disputed.empty()) { EXPECT_TRUE(row.disputed.count(sector)) << sector; }
      EXPECT_LE(count, 14) << sector;
    }
    if (row.rereadsOfS >= 0) { EXPECT_EQ(tally.rereads.count(kS) ? tally.rereads.at(kS) : 0, row.rereadsOfS); }
    EXPECT_EQ(rip.result.sectorsAsked, n + rip.result.defeatSectors + rereads);
    EXPECT_EQ(rip.asked, 2 * uint64_t(n) + rip.result.defeatSectors + rereads) << "nothing else was read";
    if (row.verdict == SecureVerdict::kVerified) {
      // The track's own length stands between most of its sectors' two
      // reads: the one defeat, before the first request of the copy pass,
      // reads only what that request's sectors still lack.
      EXPECT_EQ(rip.result.defeatSectors, kDefeat - (n - 26)) << "one defeat, before the copy pass";
      EXPECT_EQ(rip.result.testCrc, rip.result.copyCrc);
    }
    EXPECT_EQ(rip.result.Proven(), row.verdict == SecureVerdict::kVerified || row.verdict == SecureVerdict::kCorrected);
  }
}

// The line names each place once, as ranges of M:SS.ff, and the most reads.
TEST(SecureRead, CorrectedPlacesAndReads) {
  FakeDisc disc = Disc();
  for (uint32_t d = kStart + 180; d < kStart + 183; ++d) disc.sectorFaults[d] = {SectorFault::kFailSometimes, 0.6};
  disc.seed = 11;
  const SecureTrack track = Track();
  const Rip rip = RipTrack(disc, track, Options());
  ASSERT_EQ(rip.result.verdict, SecureVerdict::kCorrected) << rip.result.summary;
  EXPECT_TRUE(WrongFrames(rip.audio, CleanAudio(track)).empty());
  // The blocks that failed put their other sectors in dispute too; they
  // settle on their first re-read.
  const std::string& s = rip.result.summary;
  EXPECT_NE(s.find(" sectors at 0:02.0"), std::string::npos) << s;
  EXPECT_NE(s.find("\u2013"), std::string::npos) << s;
  EXPECT_NE(s.find(", up to " + std::to_string(rip.result.mostReads) + " reads"), std::string::npos) << s;
  EXPECT_GT(rip.result.mostReads, 3);
  EXPECT_EQ(SectorTime(4 * 4500 + 41 * 75 + 33), "4:41.33");

  // Places less than a second apart are one range.
  FakeDisc scattered = Disc();
  for (uint32_t f : {180, 200, 280}) scattered.sectorFaults[kStart + f] = {SectorFault::kWrongSometimes, 1.0};
  const Rip worse = RipTrack(scattered, track, Options());
  EXPECT_EQ(worse.result.summary, "suspicious at 0:02.30\u2013" "0:02.50, 0:03.55");
  EXPECT_EQ(worse.result.suspicious, (std::vector<uint32_t>{180, 200, 280}));
  EXPECT_EQ(worse.result.mostReads, 16);
}

// A drive that caches what it read answers an immediate re-read with the
// same wrong bytes; a compare without the defeat proves them, with it the
// sector is read off the disc again.
TEST(SecureRead, TheCacheIsDefeated) {
  constexpr uint32_t kBad = kStart + 290;  // in the cache when the test pass ends
  const FakeDisc disc = With(kBad, SectorFault::kWrongSometimes, 0.5, 1, 400);
  const SecureTrack track = Track();
  const std::vector<uint8_t> clean = CleanAudio(track);

  // The cache fools a naive re-read: twice the same bytes, and not the disc's.
  {
    FakeCdSystem fake;
    fake.AddDrive("Worn", disc);
    CdDrive drive = *fake.Open(0);
    std::vector<uint8_t> first(kBytesPerFrame), again(kBytesPerFrame), want(kBytesPerFrame);
    ASSERT_TRUE(drive.ReadFrames(kBad, 1, first.data()).ok());
    ASSERT_TRUE(drive.ReadFrames(kBad, 1, again.data()).ok());
    FakeCdSystem::CleanFrame(kBad, want.data());
    EXPECT_EQ(first, again);
    EXPECT_NE(first, want) << "the seed gives a wrong first read";
  }
  // A defeat smaller than the cache leaves the wrong test pass proven...
  const Rip fooled = RipTrack(disc, track, Options(1));
  EXPECT_EQ(fooled.result.verdict, SecureVerdict::kVerified);
  EXPECT_EQ(WrongFrames(fooled.audio, clean), std::set<uint32_t>{290});
  // ... a defeat larger than it finds the fault and corrects it.
  const Rip rip = RipTrack(disc, track, Options());
  EXPECT_EQ(rip.result.verdict, SecureVerdict::kCorrected) << rip.result.summary;
  EXPECT_TRUE(WrongFrames(rip.audio, clean).empty());

  // Every sector compared, and every sector a defeat reads, had kDefeat
  // other sectors asked of the drive since it was last asked for: no cache
  // of kDefeat sectors could answer for it. Defeats read far from the track.
  std::vector<uint32_t> asked;  // every sector asked, in order
  std::map<uint32_t, size_t> last;
  int defeats = 0;
  bool inDefeat = false;
  for (const FakeRead& r : rip.reads) {
    const bool outside = r.startFrame < kStart || r.startFrame >= kStart + kLength;
    const bool tested = asked.size() < rip.testAsked;
    if (!tested && outside && !inDefeat) ++defeats;
    inDefeat = !tested && outside;
    for (uint32_t d = r.startFrame; d < r.startFrame + r.frameCount; ++d) {
      if (!tested && last.count(d)) { EXPECT_GE(asked.size() - last[d], kDefeat) << "sector " << d << " read again"; }
      if (inDefeat) { EXPECT_GE(d, kStart + kLength + 1000) << "the disc's far end"; }
      last[d] = asked.size();
      asked.push_back(d);
    }
  }
  EXPECT_GE(defeats, 2);
}

// A disc of one track: no audio off the track to defeat the cache with. The
// copy pass is its own defeat, and the rounds read the track's settled
// sectors; a disc shorter than the cache can prove nothing.
TEST(SecureRead, OneTrackDiscs) {
  struct Row {
    uint32_t length;
    SecureVerdict verdict;
    bool defeated;
  };
  for (const Row row : {Row{2000, SecureVerdict::kCorrected, true}, Row{300, SecureVerdict::kCorrected, false}}) {
    SCOPED_TRACE(row.length);
    FakeDisc disc;
    disc.tracks = {{0}};
    disc.leadout = row.length;
    disc.sectorFaults[row.length - 10] = {SectorFault::kWrongSometimes, 0.5};
    disc.seed = 1;
    disc.cacheSectors = 400;
    SecureTrack track;
    track.length = row.length;
    track.leadOut = row.length;
    const Rip rip = RipTrack(disc, track, Options());
    EXPECT_EQ(rip.result.cacheDefeated, row.defeated) << rip.result.summary;
    EXPECT_EQ(rip.result.Proven(), row.defeated);
    if (row.defeated) {
      EXPECT_EQ(rip.result.verdict, row.verdict) << rip.result.summary;
      EXPECT_TRUE(WrongFrames(rip.audio, CleanAudio(track)).empty());
    } else {
      EXPECT_NE(rip.result.summary.find("too short to defeat the drive's cache"), std::string::npos);
    }
  }
}

namespace {

// Forwards to a drive and sets `cancel` when the `at`-th request begins.
class CancellingDevice final : public CdDevice {
 public:
  CancellingDevice(CdDrive drive, CancelToken& cancel, int at)
      : m_drive(std::move(drive)), m_cancel(cancel), m_at(at) {}
  StatusOr<Toc> ReadToc() override { return m_drive.ReadToc(); }
  StatusOr<uint32_t> ReadFrames(uint32_t lba, uint32_t count, uint8_t* out) override {
    if (++m_requests == m_at) m_cancel.Cancel();
    return m_drive.ReadFrames(lba, count, out);
  }
  int m_requests = 0;

 private:
  CdDrive m_drive;
  CancelToken& m_cancel;
  int m_at;
};

}  // namespace

// A cancel in the copy pass: the request in hand ends, none follows, and
// nothing is claimed of the track.
TEST(SecureRead, CancelInTheCopyPass) {
  FakeCdSystem fake;
  FakeDisc disc = With(kStart + 100, SectorFault::kWrongSometimes, 1.0);
  fake.AddDrive("Worn", disc);
  CancelToken cancel;
  const SecureTrack track = Track();
  TestPassRecord record(track);
  std::vector<uint8_t> audio;
  // 12 requests of the test pass, 10 of the defeat (what the track's 300
  // sectors leave short of 512), then 3 of the copy pass.
  auto device = std::make_unique<CancellingDevice>(*fake.Open(0), cancel, 12 + 10 + 3);
  CancellingDevice* counter = device.get();
  CdDrive drive(DriveEntry{}, std::move(device));
  ASSERT_TRUE(ReadTestPass(drive, track, record, audio, cancel).ok());
  StatusOr<SecureReadResult> result = SecureRead(drive, track, record, Options(), cancel);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result->verdict, SecureVerdict::kCancelled);
  EXPECT_FALSE(result->Proven());
  EXPECT_TRUE(result->corrections.empty());
  EXPECT_EQ(counter->m_requests, 12 + 10 + 3);
  EXPECT_EQ(fake.Reads().back().startFrame, kStart + 2 * 26);
}

// Records and tracks that do not fit are refused before any read.
TEST(SecureRead, BadInput) {
  FakeCdSystem fake;
  fake.AddDrive("Worn", Disc());
  CdDrive drive = *fake.Open(0);
  CancelToken cancel;
  const SecureTrack track = Track();
  TestPassRecord half(track);
  std::vector<uint8_t> pcm(size_t(kLength) * kBytesPerFrame);
  half.Add(pcm.data(), kLength / 2, true);
  TestPassRecord other(Track(588));
  other.Add(pcm.data(), kLength, true);
  SecureTrack badOffset = track;
  badOffset.readOffsetSamples = 50000;
  SecureTrack pastAnyCd = track;
  pastAnyCd.leadOut = UINT32_MAX;
  SecureTrack noLeadOut = track;
  noLeadOut.leadOut = 0;
  EXPECT_FALSE(SecureRead(drive, track, half, Options(), cancel).ok());
  EXPECT_FALSE(SecureRead(drive, track, other, Options(), cancel).ok());
  EXPECT_FALSE(SecureRead(drive, badOffset, half, Options(), cancel).ok());
  EXPECT_FALSE(SecureRead(drive, pastAnyCd, half, Options(), cancel).ok());
  EXPECT_FALSE(SecureRead(drive, noLeadOut, half, Options(), cancel).ok());
  std::vector<uint8_t> audio;
  TestPassRecord fresh(noLeadOut);
  EXPECT_FALSE(ReadTestPass(drive, noLeadOut, fresh, audio, cancel).ok());
  EXPECT_TRUE(fake.Reads().empty());
}

// The read mode and the sizes, from the store and the environment.
TEST(SecureReadSettings, ValuesInForce) {
  struct Row {
    const char* mode;
    const char* mib;
    const char* reads;
    ReadMode wantMode;
    uint32_t wantFrames;
    int wantReads;
  };
  const Row rows[] = {
      {nullptr, nullptr, nullptr, ReadMode::kSecure, 3567, 16},  // 8 MiB, rounded up to whole frames
      {"burst", "2", "5", ReadMode::kBurst, 892, 5},
      {"Burst", "0", "2", ReadMode::kSecure, 3567, 16},  // invalid: the defaults
      {"secure", "65", "65", ReadMode::kSecure, 3567, 16},
      {"secure", "64", "64", ReadMode::kSecure, 28533, 64},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.mode ? row.mode : "(unset)");
    MemorySettingsStore store;
    std::map<std::string, const char*> env{{"SONAVEL_READ_MODE", row.mode},
                                           {"SONAVEL_CACHE_DEFEAT_MIB", row.mib},
                                           {"SONAVEL_MAX_SECTOR_READS", row.reads}};
    Settings settings(store, [&](const char* name) { return env.count(name) ? env[name] : nullptr; });
    const SecureReadOptions o = SecureReadOptionsFrom(settings);
    EXPECT_EQ(o.mode, row.wantMode);
    EXPECT_EQ(o.defeatFrames, row.wantFrames);
    EXPECT_EQ(o.maxReads, row.wantReads);
  }
}
