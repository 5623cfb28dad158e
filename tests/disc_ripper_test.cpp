// SPDX-License-Identifier: GPL-3.0-or-later
// Rips of several tracks at once (RipTracks) and the disc model's rips, over
// generated noise images read through libcdio and over the scripted fake:
// the same files whatever the number of encoders, reads that only ascend,
// audio shifted by the read offset with silence at the disc's edges,
// checksums of exactly that audio, and a cancel that leaves nothing hidden.
// FLAC files are decoded with the flac tool to compare audio byte for byte.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/CancelToken.h"
#include "cd_hooks.h"
#include "platform/CdDriveFake.h"
#include "model/DiscModel.h"
#include "model/PlannedRip.h"
#include "rip/DiscRipper.h"
#include "rip/files/PathComponent.h"
#include "rip/files/SafeFile.h"
#include "accuraterip_disc.h"

using namespace sonavel;

namespace {

namespace fs = std::filesystem;

constexpr int64_t kSamplesPerFrame = 588;

// Records the calls; fails the test when two overlap.
class Recorder final : public RipProgress {
 public:
  void StartTrack(int track) override {
    Call call(*this);
    starts.push_back(track);
  }
  void ReportProgress(int track, uint32_t) override {
    Call call(*this);
    ++m_reports[track];
  }
  void TrackDone(int track, const TrackRipResult& result) override {
    Call call(*this);
    done[track].push_back(result);
    doneOrder.push_back(track);
  }
  // Blocks of `track` encoded so far; from any thread.
  int Reports(int track) {
    std::lock_guard lock(m_mutex);
    return m_reports[track];
  }
  std::vector<int> starts;
  std::map<int, std::vector<TrackRipResult>> done;
  std::vector<int> doneOrder;

 private:
  struct Call {
    explicit Call(Recorder& r) : recorder(r), lock(r.m_mutex) {
      EXPECT_FALSE(recorder.m_busy.exchange(true)) << "two progress calls at once";
    }
    ~Call() { recorder.m_busy = false; }
    Recorder& recorder;
    std::lock_guard<std::mutex> lock;
  };
  std::atomic<bool> m_busy{false};
  std::mutex m_mutex;
  std::map<int, int> m_reports;
};

// Forwards to a Recorder, and calls a hook before the first block of track
// 0 is reported.
class HeldProgress final : public RipProgress {
 public:
  HeldProgress(Recorder& inner, std::function<void()> hold) : m_inner(inner), m_hold(std::move(hold)) {}
  void StartTrack(int track) override { m_inner.StartTrack(track); }
  void ReportProgress(int track, uint32_t framesDone) override {
    if (track == 0 && !m_held) {
      m_held = true;
      m_hold();
    }
    m_inner.ReportProgress(track, framesDone);
  }
  void TrackDone(int track, const TrackRipResult& result) override { m_inner.TrackDone(track, result); }

 private:
  Recorder& m_inner;
  std::function<void()> m_hold;
  bool m_held = false;  // calls come one at a time
};

// A generated image opened through libcdio as the model opens a drive.
struct Image {
  explicit Image(const std::string& cue) {
    DriveTable table;
    table.Add({0, "Image", "disc", cue, true});
    system = MakeCdioSystem(table);
    drive = Open();
    if (StatusOr<Toc> read = drive.ReadToc(); read.ok()) tracks = TracksFromToc(*read);
    bin = FileBytes(cue.substr(0, cue.size() - 4) + ".bin");  // frame n at byte n * 2352
  }
  uint32_t LeadOut() const { return uint32_t(bin.size() / kBytesPerFrame); }
  // The image opened once more.
  CdDrive Open() const {
    StatusOr<CdDrive> opened = system->Open(0);
    return opened.ok() ? std::move(*opened) : CdDrive{};
  }

  std::shared_ptr<CdSystem> system;
  CdDrive drive;
  std::vector<TrackEntry> tracks;
  std::vector<uint8_t> bin;
};

// What a track should hold: disc sample start * 588 + i + offset for sample
// i, silence where the disc has no sample. `sample` gives disc sample s's 4 bytes.
std::vector<uint8_t> Expected(const TrackEntry& track, int32_t offset, uint32_t leadOut,
                              const std::function<void(int64_t, uint8_t*)>& sample) {
  std::vector<uint8_t> pcm(size_t(track.length) * kBytesPerFrame, 0);
  for (int64_t i = 0; i < int64_t(track.length) * kSamplesPerFrame; ++i) {
    const int64_t s = int64_t(track.start) * kSamplesPerFrame + i + offset;
    if (s >= 0 && s < int64_t(leadOut) * kSamplesPerFrame) sample(s, &pcm[size_t(i) * 4]);
  }
  return pcm;
}

std::function<void(int64_t, uint8_t*)> ImageSamples(const Image& image) {
  return [&image](int64_t s, uint8_t* out) { std::copy_n(&image.bin[size_t(s) * 4], 4, out); };
}

// The fake's sample pair k of frame f: left = f, right = k.
void FakeSample(int64_t s, uint8_t* out) {
  const uint16_t left = uint16_t(FakeCdSystem::LeftSample(uint32_t(s / kSamplesPerFrame)));
  const uint16_t right = uint16_t(s % kSamplesPerFrame);
  out[0] = uint8_t(left), out[1] = uint8_t(left >> 8), out[2] = uint8_t(right), out[3] = uint8_t(right >> 8);
}

TrackChecksums Sums(const std::vector<uint8_t>& pcm, bool first, bool last) {
  ChecksumAccumulator sums(uint32_t(pcm.size() / kBytesPerFrame), first, last);
  sums.Add(pcm.data(), pcm.size());
  return sums.Result();
}

void ExpectSums(const TrackChecksums& got, const TrackChecksums& want) {
  EXPECT_TRUE(got.complete);
  EXPECT_EQ(got.crc32, want.crc32);
  EXPECT_EQ(got.accurateRipV1, want.accurateRipV1);
  EXPECT_EQ(got.accurateRipV2, want.accurateRipV2);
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

std::vector<std::string> HiddenFiles(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(folder))
    if (e.path().filename().string().rfind(kHiddenPrefix, 0) == 0) out.push_back(e.path());
  return out;
}

class DiscRipperTest : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/sonavel-disc-ripper-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    m_old = fs::current_path();
    fs::current_path(m_root);
  }
  void TearDown() override {
    fs::current_path(m_old);
    fs::remove_all(m_root);
  }

  // One job per track into `folder`, as the model makes them.
  static std::vector<TrackJob> Jobs(const std::vector<TrackEntry>& tracks, const std::string& folder,
                                    const char* ext) {
    fs::create_directories(folder);
    std::vector<TrackJob> jobs;
    for (size_t i = 0; i < tracks.size(); ++i) {
      TrackJob job;
      job.trackIndex = int(i);
      job.entry = tracks[i];
      job.tags = {"Artist", "Album", "Song " + std::to_string(i + 1), int(i + 1), int(tracks.size()), {}, {}};
      job.target = {folder + "/" + std::to_string(i + 1) + ext, false, {}};
      job.firstAudioTrack = i == 0;
      job.lastAudioTrack = i + 1 == tracks.size();
      jobs.push_back(std::move(job));
    }
    return jobs;
  }

  fs::path m_root, m_old;
  std::unique_ptr<CancelToken> m_cancel = std::make_unique<CancelToken>();
};

// The same tracks ripped by one encoder and by three give the same bytes,
// and the checksums of the audio on the disc.
TEST_F(DiscRipperTest, EveryJobCountGivesTheSameFilesAndChecksums) {
  Image image(MakeDisc("jobs", "--noise 11 --lengths 300,226,151,377"));
  ASSERT_EQ(image.tracks.size(), 4u);
  const RipSource source{image.drive, 26, image.LeadOut(), 0};
  for (AudioFormat format : {AudioFormat::Mp3, AudioFormat::Flac}) {
    const char* ext = format == AudioFormat::Mp3 ? ".mp3" : ".flac";
    SCOPED_TRACE(ext);
    std::map<int, std::vector<TrackRipResult>> runs;
    for (int jobs : {1, 3}) {
      Recorder progress;
      std::vector<TrackJob> tracks = Jobs(image.tracks, "j" + std::to_string(jobs), ext);
      RipOptions options;
      options.format = format;
      options.jobs = jobs;
      runs[jobs] = RipTracks(source, tracks, options, progress, *m_cancel);
      ASSERT_EQ(runs[jobs].size(), tracks.size());
      EXPECT_EQ(std::multiset<int>(progress.starts.begin(), progress.starts.end()),
                (std::multiset<int>{0, 1, 2, 3}));
      EXPECT_EQ(progress.doneOrder, (std::vector<int>{0, 1, 2, 3}));  // the short track 3 waits for track 2
      for (size_t i = 0; i < tracks.size(); ++i) {
        const TrackRipResult& r = runs[jobs][i];
        EXPECT_TRUE(r.Ok()) << r.error;
        EXPECT_EQ(r.path, tracks[i].target.path);
        ASSERT_EQ(progress.done[int(i)].size(), 1u);
        EXPECT_EQ(progress.done[int(i)][0].path, r.path);
        ExpectSums(r.checksums, Sums(Expected(image.tracks[i], 0, image.LeadOut(), ImageSamples(image)),
                                     i == 0, i + 1 == tracks.size()));
      }
    }
    for (size_t i = 0; i < image.tracks.size(); ++i) {
      const std::vector<uint8_t> one = FileBytes(runs[1][i].path), three = FileBytes(runs[3][i].path);
      EXPECT_GT(one.size(), 1000u);
      EXPECT_TRUE(one == three) << runs[1][i].path << " and " << runs[3][i].path << " differ";
    }
  }
}

// Whatever the offset and the number of encoders, the drive is read from
// the first frame needed to the last, each frame once, in ascending order;
// the results keep the order the tracks were given in.
TEST_F(DiscRipperTest, ReadsAscendAndNeverOverlap) {
  FakeDisc disc;
  disc.tracks = {{0, false}, {100, false}, {253, false}, {260, false}, {400, false}};
  disc.leadout = 530;
  struct Row {
    int jobs;
    int32_t offset;
    std::vector<size_t> order;  // rows of the disc, in the order given to RipTracks
  };
  const Row rows[] = {
      {1, 0, {0, 1, 2, 3, 4}},     {3, 0, {4, 2, 0, 3, 1}},     {3, 667, {0, 1, 2, 3, 4}},
      {3, -30, {1, 0, 3, 2, 4}},   {2, -1176, {0, 1, 2, 3, 4}}, {3, 588, {1, 2, 3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("jobs " + std::to_string(row.jobs) + ", offset " + std::to_string(row.offset));
    FakeCdSystem fake;
    fake.AddDrive("Drive", disc);
    StatusOr<CdDrive> drive = fake.Open(0);
    ASSERT_TRUE(drive.ok());
    StatusOr<Toc> toc = drive->ReadToc();
    ASSERT_TRUE(toc.ok());
    const std::vector<TrackEntry> all = TracksFromToc(*toc);
    const std::string folder = "o" + std::to_string(row.offset) + "j" + std::to_string(row.jobs);
    std::vector<TrackJob> every = Jobs(all, folder, ".flac"), jobs;
    for (size_t r : row.order) jobs.push_back(every[r]);

    Recorder progress;
    RipOptions options;
    options.format = AudioFormat::Flac;
    options.jobs = row.jobs;
    std::vector<TrackRipResult> results =
        RipTracks(RipSource{*drive, 26, disc.leadout, row.offset}, jobs, options, progress, *m_cancel);

    ASSERT_EQ(results.size(), jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      EXPECT_TRUE(results[i].Ok()) << results[i].error;
      EXPECT_EQ(results[i].path, jobs[i].target.path);
      const std::vector<uint8_t> want = Expected(jobs[i].entry, row.offset, disc.leadout, FakeSample);
      ExpectSums(results[i].checksums, Sums(want, jobs[i].firstAudioTrack, jobs[i].lastAudioTrack));
      EXPECT_TRUE(FlacPcm(results[i].path) == want) << results[i].path;
    }
    // The frames the shifted tracks lie in, within the disc.
    const TrackEntry& first = all[*std::min_element(row.order.begin(), row.order.end())];
    const TrackEntry& last = all[*std::max_element(row.order.begin(), row.order.end())];
    auto floorDiv = [](int64_t a, int64_t b) { return a / b - (a % b < 0 ? 1 : 0); };
    const int64_t from =
        std::max<int64_t>(0, floorDiv(int64_t(first.start) * kSamplesPerFrame + row.offset, kSamplesPerFrame));
    const int64_t to = std::min<int64_t>(
        disc.leadout,
        -floorDiv(-(int64_t(last.start + last.length) * kSamplesPerFrame + row.offset), kSamplesPerFrame));
    int64_t next = from;
    for (const FakeRead& read : fake.Reads()) {
      EXPECT_EQ(read.startFrame, next) << "a read out of order, twice or with a hole";
      EXPECT_TRUE(read.ok);
      EXPECT_LE(read.frameCount, 27u);
      next = int64_t(read.startFrame) + read.frameCount;
    }
    EXPECT_EQ(next, to);
  }
}

// Offsets either way on an image: each track is the disc's audio shifted by
// exactly that many samples, silent where it reaches before the disc's first
// sample or past its last, with the checksums of that audio. RipTrack (one
// track at a time) and RipTracks agree.
TEST_F(DiscRipperTest, TheReadOffsetShiftsTheAudioWithSilenceAtTheDiscEdges) {
  Image image(MakeDisc("offset", "--noise 12 --lengths 40,31,52"));
  ASSERT_EQ(image.tracks.size(), 3u);
  ASSERT_EQ(image.tracks[0].start, 0u);
  ASSERT_EQ(image.tracks[2].start + image.tracks[2].length, image.LeadOut());
  struct Row {
    int32_t offset;
    int jobs;  // 0: RipTrack for each track
  };
  const Row rows[] = {{-30, 0}, {-30, 3}, {0, 2}, {667, 0}, {667, 3}, {-44100, 2}, {44100, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE("offset " + std::to_string(row.offset) + ", jobs " + std::to_string(row.jobs));
    const std::string folder = "o" + std::to_string(row.offset) + "j" + std::to_string(row.jobs);
    std::vector<TrackJob> jobs = Jobs(image.tracks, folder, ".flac");
    const RipSource source{image.drive, 26, image.LeadOut(), row.offset};
    RipOptions options;
    options.format = AudioFormat::Flac;
    options.jobs = row.jobs;
    Recorder progress;
    std::vector<TrackRipResult> results;
    if (row.jobs == 0) {
      for (const TrackJob& job : jobs)
        results.push_back(RipTrack(source, job, *MakeTrackEncoder(options), progress, *m_cancel));
    } else {
      results = RipTracks(source, jobs, options, progress, *m_cancel);
    }
    ASSERT_EQ(results.size(), jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
      SCOPED_TRACE("track " + std::to_string(i + 1));
      EXPECT_TRUE(results[i].Ok()) << results[i].error;
      const std::vector<uint8_t> want = Expected(image.tracks[i], row.offset, image.LeadOut(), ImageSamples(image));
      EXPECT_TRUE(FlacPcm(results[i].path) == want);
      ExpectSums(results[i].checksums, Sums(want, i == 0, i + 1 == jobs.size()));
    }
    // The edges: silence exactly where the shift leaves the disc.
    const std::vector<uint8_t> firstTrack = FlacPcm(results[0].path), lastTrack = FlacPcm(results[2].path);
    const size_t before = size_t(std::max(-row.offset, 0)) * 4, after = size_t(std::max(row.offset, 0)) * 4;
    ASSERT_EQ(firstTrack.size(), 40u * kBytesPerFrame);
    ASSERT_EQ(lastTrack.size(), 52u * kBytesPerFrame);
    if (before < firstTrack.size()) {
      EXPECT_TRUE(std::all_of(firstTrack.begin(), firstTrack.begin() + before, [](uint8_t b) { return b == 0; }));
      EXPECT_NE(std::count(firstTrack.begin() + before, firstTrack.begin() + before + 4, 0), 4);
    }
    if (after < lastTrack.size()) {
      EXPECT_TRUE(std::all_of(lastTrack.end() - after, lastTrack.end(), [](uint8_t b) { return b == 0; }));
      EXPECT_NE(std::count(lastTrack.end() - after - 4, lastTrack.end() - after, 0), 4);
    }
  }
}

// A cancel in the middle of the third of five tracks: reading stops after
// the block in hand, what the queues hold is still encoded (so nothing
// encoded is lost and the third ends where reading stopped), the later ones
// never start, every state is reported, and no hidden file is left behind.
TEST_F(DiscRipperTest, ACancelStopsReadingAndKeepsWhatWasRead) {
  constexpr uint32_t kLength = 1040, kBlocks = kLength / 26;
  FakeDisc disc;
  for (uint32_t t = 0; t < 5; ++t) disc.tracks.push_back({t * kLength, false});
  disc.leadout = 5 * kLength;
  for (int jobs : {1, 3}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    FakeCdSystem fake;
    fake.AddDrive("Drive", disc);
    StatusOr<CdDrive> drive = fake.Open(0);
    ASSERT_TRUE(drive.ok());
    StatusOr<Toc> toc = drive->ReadToc();
    ASSERT_TRUE(toc.ok());
    m_cancel = std::make_unique<CancelToken>();
    Recorder progress;
    const uint32_t cancelAt = 2 * kLength + 52;
    int encodedAtCancel[2] = {};  // blocks of tracks 1 and 2 encoded when the cancel came
    const CdDrive lib = HookReads(std::move(*drive), [&](uint32_t lba, uint32_t) {
      if (lba != cancelAt) return;
      for (int t : {0, 1}) encodedAtCancel[t] = progress.Reports(t);
      m_cancel->Cancel();
    });
    const std::string folder = "j" + std::to_string(jobs);
    std::vector<TrackJob> tracks = Jobs(TracksFromToc(*toc), folder, ".mp3");
    RipOptions options;
    options.jobs = jobs;
    std::vector<TrackRipResult> results = RipTracks(RipSource{lib, 26, disc.leadout, 0}, tracks, options,
                                                    progress, *m_cancel);

    ASSERT_EQ(results.size(), 5u);
    EXPECT_TRUE(HiddenFiles(folder).empty());
    for (const FakeRead& read : fake.Reads()) EXPECT_LE(read.startFrame, cancelAt);
    for (size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE("track " + std::to_string(i + 1));
      const TrackRipResult& r = results[i];
      EXPECT_EQ(r.path, tracks[i].target.path);
      EXPECT_EQ(fs::exists(r.path), r.fileWritten);
      // A track read whole stops only where a spool file begins, after what
      // was encoded when the cancel came.
      if (i < 2 && !r.Ok()) {
        EXPECT_GT(jobs, 1);
        EXPECT_GE(r.stoppedAt, uint32_t(encodedAtCancel[i]) * 26);
      }
      if (i >= 2 || !r.Ok()) {
        EXPECT_FALSE(r.Ok());
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.fileWritten);
        EXPECT_FALSE(fs::exists(r.path));
        EXPECT_NE(IncompleteReason(r).find(", nothing kept"), std::string::npos);
      }
      if (i == 2) {
        EXPECT_EQ(r.stoppedAt, 52u + 26u);  // the block in hand was finished
      }
      if (i < 3) {  // started: reported once, as returned
        ASSERT_EQ(progress.done[int(i)].size(), 1u);
        EXPECT_EQ(progress.done[int(i)][0].cancelled, r.cancelled);
        EXPECT_EQ(progress.done[int(i)][0].fileWritten, r.fileWritten);
        EXPECT_EQ(progress.done[int(i)][0].stoppedAt, r.stoppedAt);
      } else {  // never started
        EXPECT_FALSE(r.fileWritten);
        EXPECT_TRUE(progress.done[int(i)].empty());
      }
    }
    if (jobs == 1) {  // one encoder finishes a track before the reader starts the next
      EXPECT_EQ(encodedAtCancel[0], int(kBlocks));
      EXPECT_EQ(encodedAtCancel[1], int(kBlocks));
    }
    EXPECT_EQ(progress.starts.size(), 3u);
  }
}

// While a track's queue is full and another encoder waits for a track, the
// reader goes on into a spool file in TMPDIR: with the first track's encoder
// held at its first block, reading still gets past that track's queue. The
// files are those one encoder makes, and no file is left in TMPDIR. A TMPDIR
// that does not exist, or a spool file that cannot grow past a few blocks
// (a file size limit, as a full folder), only means the reader waits for the
// queue; so does a TMPDIR on a file system with less free than the spool
// always leaves (a small tmpfs).
TEST_F(DiscRipperTest, TheReaderRunsAheadThroughASpoolFile) {
  Image image(MakeDisc("spool", "--noise 7 --lengths 700,600,500"));
  ASSERT_EQ(image.tracks.size(), 3u);
  const uint32_t pastQueue = image.tracks[0].start + (kQueuedBlocksPerTrack + 2) * 26;
  const char* tmp = std::getenv("TMPDIR");
  const std::optional<std::string> oldTmp = tmp ? std::optional<std::string>(tmp) : std::nullopt;
  fs::create_directories("spool");
  fs::create_directories("small");
  const bool small = geteuid() == 0 && mount("tmpfs", "small", "tmpfs", 0, "size=16m") == 0;
  struct Unmount {
    bool mounted;
    ~Unmount() {
      if (mounted) umount2("small", MNT_DETACH);
    }
  } unmount{small};
  struct Row {
    int jobs;
    const char* tmpdir;
    bool runsAhead;
    rlim_t fileLimit;  // 0: none
  };
  std::map<int, std::vector<TrackRipResult>> runs;
  int run = 0;
  for (const Row& row : {Row{1, "spool", false, 0}, Row{3, "spool", true, 0}, Row{3, "missing", false, 0},
                         Row{3, "spool", true, 400000}, Row{3, "small", false, 0}}) {
    SCOPED_TRACE(std::to_string(row.jobs) + " jobs, TMPDIR " + row.tmpdir);
    if (row.tmpdir == std::string("small") && !small) {
      std::printf("skipped TMPDIR on a small tmpfs: mounting one needs root\n");
      continue;
    }
    setenv("TMPDIR", (m_root / row.tmpdir).c_str(), 1);
    std::mutex mutex;
    std::condition_variable cv;
    bool ahead = false, aheadWhileHeld = false;
    const CdDrive lib = HookReads(image.Open(), [&](uint32_t lba, uint32_t) {
      if (lba < pastQueue) return;
      std::lock_guard lock(mutex);
      ahead = true;
      cv.notify_all();
    });
    Recorder recorder;
    HeldProgress progress(recorder, [&] {
      std::unique_lock lock(mutex);
      aheadWhileHeld = cv.wait_for(lock, std::chrono::seconds(row.runsAhead ? 30 : 1), [&] { return ahead; });
    });
    std::vector<TrackJob> tracks = Jobs(image.tracks, "r" + std::to_string(run), ".mp3");
    RipOptions options;
    options.jobs = row.jobs;
    rlimit oldLimit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &oldLimit), 0);
    if (row.fileLimit) {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      rlimit limit = oldLimit;
      limit.rlim_cur = row.fileLimit;
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    runs[run] = RipTracks(RipSource{lib, 26, image.LeadOut(), 0}, tracks, options, progress, *m_cancel);
    setrlimit(RLIMIT_FSIZE, &oldLimit);
    EXPECT_EQ(aheadWhileHeld, row.runsAhead);
    EXPECT_EQ(recorder.doneOrder, (std::vector<int>{0, 1, 2}));
    for (size_t i = 0; i < tracks.size(); ++i) {
      const TrackRipResult& r = runs[run][i];
      EXPECT_TRUE(r.Ok()) << r.error;
      ExpectSums(r.checksums, Sums(Expected(image.tracks[i], 0, image.LeadOut(), ImageSamples(image)), i == 0,
                                   i + 1 == tracks.size()));
      EXPECT_TRUE(FileBytes(r.path) == FileBytes(runs[0][i].path)) << r.path << " differs";
    }
    EXPECT_TRUE(fs::is_empty("spool"));
    EXPECT_TRUE(fs::is_empty("small"));
    ++run;
  }
  if (oldTmp) {
    setenv("TMPDIR", oldTmp->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
}

// A disc image is read by each encoding thread through a handle of its own:
// with two jobs and no offset two handles read, each ascending, and together
// they read every frame of the disc once. With an offset one reader reads it
// all, ascending. Files and checksums are those of one job.
TEST_F(DiscRipperTest, EachEncoderReadsAnImageThroughItsOwnHandle) {
  Image image(MakeDisc("handles", "--noise 5 --lengths 300,151,226,90"));
  ASSERT_EQ(image.tracks.size(), 4u);
  struct Row {
    int32_t offset;
    int jobs;
    size_t handles;  // that read; 1: the one given
  };
  std::map<std::string, std::vector<TrackRipResult>> runs;
  for (AudioFormat format : {AudioFormat::Flac, AudioFormat::Opus}) {
    for (const Row& row : {Row{0, 1, 1}, Row{0, 2, 2}, Row{-30, 2, 1}}) {
      const std::string name = std::string(format == AudioFormat::Flac ? "flac" : "opus") + " offset " +
                               std::to_string(row.offset) + " jobs " + std::to_string(row.jobs);
      SCOPED_TRACE(name);
      std::mutex mutex;
      std::condition_variable cv;
      std::map<std::thread::id, std::vector<std::pair<uint32_t, uint32_t>>> reads;  // by thread
      const CdDrive lib = HookReads(
          image.Open(),
          [&](uint32_t lba, uint32_t count) {
            std::unique_lock lock(mutex);
            reads[std::this_thread::get_id()].push_back({lba, count});
            cv.notify_all();
            // Each handle's first read waits for the other's, so that both read however the threads run.
            cv.wait_for(lock, std::chrono::seconds(10), [&] { return reads.size() >= row.handles; });
          },
          true);
      std::vector<TrackJob> tracks =
          Jobs(image.tracks, "h" + std::to_string(runs.size()), format == AudioFormat::Flac ? ".flac" : ".opus");
      RipOptions options;
      options.format = format;
      options.jobs = row.jobs;
      Recorder progress;
      runs[name] = RipTracks(RipSource{lib, 26, image.LeadOut(), row.offset}, tracks, options, progress, *m_cancel);
      EXPECT_EQ(progress.doneOrder, (std::vector<int>{0, 1, 2, 3}));

      std::vector<int> timesRead(image.LeadOut(), 0);
      for (const auto& [thread, list] : reads) {
        for (size_t i = 0; i < list.size(); ++i) {
          if (i > 0) {
            EXPECT_GE(list[i].first, list[i - 1].first + list[i - 1].second);
          }
          for (uint32_t f = list[i].first; f < list[i].first + list[i].second && f < timesRead.size(); ++f)
            ++timesRead[f];
        }
      }
      EXPECT_EQ(reads.size(), row.handles);
      EXPECT_EQ(std::count(timesRead.begin(), timesRead.end(), 1), int(timesRead.size()));
      for (size_t i = 0; i < tracks.size(); ++i) {
        const TrackRipResult& r = runs[name][i];
        EXPECT_TRUE(r.Ok()) << r.error;
        ExpectSums(r.checksums, Sums(Expected(image.tracks[i], row.offset, image.LeadOut(), ImageSamples(image)),
                                     i == 0, i + 1 == tracks.size()));
        if (format == AudioFormat::Flac && row.offset == 0) {
          EXPECT_TRUE(FileBytes(r.path) == FileBytes(runs["flac offset 0 jobs 1"][i].path)) << r.path << " differs";
        }
      }
    }
  }
}

// A cancel while each encoder reads its own part of an image: the track in
// hand where it came stops, no track starts after it, every track started is
// reported once in order, and nothing hidden or partial is left.
TEST_F(DiscRipperTest, ACancelStopsEveryEncoderReadingAnImage) {
  Image image(MakeDisc("cancel", "--noise 4 --lengths 300,300,300,300,300"));
  ASSERT_EQ(image.tracks.size(), 5u);
  const uint32_t cancelAt = image.tracks[2].start + 52;
  std::atomic<int> readsAfterCancel{0};
  const CdDrive lib = HookReads(
      image.Open(),
      [&](uint32_t lba, uint32_t) {
        // The fourth track waits for the cancel, however fast its encoder got there.
        for (int n = 0; lba >= image.tracks[3].start && !m_cancel->IsCancelled() && n < 10000; ++n)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (m_cancel->IsCancelled()) ++readsAfterCancel;
        if (lba == cancelAt) m_cancel->Cancel();
      },
      true);
  std::vector<TrackJob> tracks = Jobs(image.tracks, "c", ".flac");
  RipOptions options;
  options.format = AudioFormat::Flac;
  options.jobs = 2;
  Recorder progress;
  std::vector<TrackRipResult> results = RipTracks(RipSource{lib, 26, image.LeadOut(), 0}, tracks, options,
                                                  progress, *m_cancel);
  ASSERT_EQ(results.size(), 5u);
  EXPECT_TRUE(HiddenFiles("c").empty());
  EXPECT_LE(readsAfterCancel.load(), 1);  // at most the other encoder's block in hand
  EXPECT_TRUE(results[2].cancelled);
  EXPECT_FALSE(results[2].fileWritten);
  EXPECT_TRUE(results[3].cancelled);
  EXPECT_FALSE(fs::exists(results[4].path));  // never started: no thread was free for it before the cancel
  EXPECT_TRUE(progress.done[4].empty());
  std::vector<int> started(progress.starts.begin(), progress.starts.end());
  std::sort(started.begin(), started.end());
  EXPECT_EQ(progress.doneOrder, started);
  for (size_t i = 0; i < tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i + 1));
    const TrackRipResult& r = results[i];
    EXPECT_EQ(fs::exists(r.path), r.fileWritten);
    EXPECT_EQ(r.Ok(), !r.cancelled);
    EXPECT_EQ(progress.done[int(i)].size(), std::count(started.begin(), started.end(), int(i)));
  }
}

// The model reads a real drive with the planned offset and an image with
// none, and gives the checksums the disc's first and last audio tracks' skips
// (a data track after them counts for neither).
TEST_F(DiscRipperTest, TheModelReadsDrivesWithTheOffsetAndImagesWithout) {
  const std::string cue = MakeDisc("model", "--noise 13 --lengths 40,31 --data-track last");
  const Image image(cue);
  ASSERT_EQ(image.tracks.size(), 3u);

  FakeDisc disc;
  disc.tracks = {{0, false}, {40, false}, {71, true}};
  disc.leadout = 100;
  struct Row {
    bool isImage;
    int32_t offset;  // planned
    int32_t read;    // the audio's shift
  };
  // +44100: the audio tracks take the data track's frames, then silence
  // from the lead-out on, which is never read.
  for (const Row& row : {Row{true, 667, 0}, Row{false, 667, 667}, Row{false, -30, -30}, Row{false, 44100, 44100}}) {
    SCOPED_TRACE(std::string(row.isImage ? "image" : "drive") + ", offset " + std::to_string(row.offset));
    std::shared_ptr<CdSystem> library;
    std::shared_ptr<FakeCdSystem> fake;
    if (row.isImage) {
      DriveTable table;
      table.Add({0, "Image", "model.cue", cue, true});
      library = MakeCdioSystem(table);
    } else {
      library = fake = std::make_shared<FakeCdSystem>();
      fake->AddDrive("Drive", disc);
    }
    SetCdSystem(library);
    {
      DiscModel model;
      model.SelectDrive(0);
      EXPECT_EQ(model.Disc().IsImageDrive(), row.isImage);
      ASSERT_EQ(model.Tracks().size(), 3u);
      const std::vector<int32_t> rows = {0, 1};
      RipOptions options;
      options.format = AudioFormat::Flac;
      options.jobs = 2;
      options.readOffsetSamples = row.offset;
      ASSERT_TRUE(MakeAlbumFolders(model.Texts().GetArtist(), model.Texts().GetAlbum()).ok());
      PlannedRip plan(model.State(), rows, PlanRipTargets(model.State(), rows, AudioFormat::Flac), options);
      Recorder progress;
      std::vector<TrackRipResult> results = plan.RipTracks(progress, CancelToken());
      ASSERT_EQ(results.size(), 2u);
      const uint32_t leadOut = row.isImage ? image.LeadOut() : disc.leadout;
      for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("track " + std::to_string(i + 1));
        EXPECT_TRUE(results[i].Ok()) << results[i].error;
        const TrackEntry track = model.Tracks()[i];
        const std::vector<uint8_t> want =
            row.isImage ? Expected(track, row.read, leadOut, ImageSamples(image))
                        : Expected(track, row.read, leadOut, FakeSample);
        EXPECT_TRUE(FlacPcm(results[i].path) == want);
        ExpectSums(results[i].checksums, Sums(want, i == 0, i == 1));
      }
      // One track on its own: the same audio and checksums.
      const std::vector<int32_t> alone = {1};
      std::vector<RipTarget> beside = PlanRipTargets(model.State(), alone, AudioFormat::Flac);
      KeepBoth(beside);
      PlannedRip one(model.State(), alone, beside, options);
      const std::vector<TrackRipResult> singles = one.RipTracks(progress, CancelToken());
      ASSERT_EQ(singles.size(), 1u);
      const TrackRipResult& single = singles[0];
      EXPECT_TRUE(single.Ok()) << single.error;
      EXPECT_NE(single.path, results[1].path);
      EXPECT_EQ(single.checksums.crc32, results[1].checksums.crc32);
      EXPECT_EQ(single.checksums.accurateRipV1, results[1].checksums.accurateRipV1);
    }
    SetCdSystem(nullptr);
  }
}

}  // namespace
