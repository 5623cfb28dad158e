// SPDX-License-Identifier: GPL-3.0-or-later
// The track ripper over the scripted CD drive (read requests,
// progress, cancel, failing blocks, files that cannot be written) and over
// generated disc images read through libcdio. The MP3s are decoded with
// ffmpeg, which trims the encoder delay by the Info frame, so the decoded
// length is exactly the audio that was encoded.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <fstream>
#include <iterator>

#include "platform/CancelToken.h"
#include "cd_hooks.h"
#include "platform/CdDriveFake.h"
#include "rip/DiscRipper.h"
#include "rip/encode/Mp3Encoder.h"
#include "rip/files/PathComponent.h"
#include "rip/files/RipPlan.h"
#include "rip/Ripper.h"
#include "rip/files/SafeFile.h"

using namespace sonavel;

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPairsPerFrame = kSamplesPerFrame;

class RecordingProgress : public RipProgress {
 public:
  std::vector<int> starts;
  std::vector<uint32_t> reports;
  void StartTrack(int track) override {
    EXPECT_TRUE(reports.empty()) << "StartTrack after a report";
    starts.push_back(track);
  }
  void ReportProgress(int, uint32_t framesDone) override { reports.push_back(framesDone); }
};

// Decoded stereo sample pairs of an MP3, or -1 when ffmpeg cannot decode it.
long DecodedPairs(const fs::path& mp3) {
  std::string command = "ffmpeg -nostdin -v error -i '" + mp3.string() + "' -f s16le -ac 2 - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  long bytes = 0;
  char chunk[65536];
  while (size_t n = fread(chunk, 1, sizeof chunk, pipe)) bytes += long(n);
  return pclose(pipe) == 0 ? bytes / 4 : -1;
}

// The decoded MP3 as interleaved 16-bit samples (empty when ffmpeg fails).
std::vector<int16_t> DecodedSamples(const fs::path& mp3) {
  std::string command = "ffmpeg -nostdin -v error -i '" + mp3.string() + "' -f s16le -ac 2 - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return {};
  std::vector<int16_t> out;
  int16_t chunk[32768];
  while (size_t n = fread(chunk, 2, std::size(chunk), pipe)) out.insert(out.end(), chunk, chunk + n);
  return pclose(pipe) == 0 ? out : std::vector<int16_t>{};
}

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Names of the hidden files in a folder.
std::vector<std::string> HiddenFiles(const fs::path& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().rfind(kHiddenPrefix, 0) == 0) out.push_back(e.path().filename());
  return out;
}

// An ID3v2 tag in front and an ID3v1 tag at the end.
bool Tagged(const fs::path& mp3) {
  std::ifstream in(mp3, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data.size() > 138 && data.compare(0, 3, "ID3") == 0 && data.compare(data.size() - 128, 3, "TAG") == 0;
}

std::vector<uint32_t> Offsets(std::initializer_list<uint32_t> values) { return values; }

class RipperTest : public testing::Test {
 protected:
  static constexpr uint32_t kStart = 1000;

  void SetUp() override {
    char tmpl[] = "/tmp/sonavel-ripper-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_root = tmpl;
    m_old = fs::current_path();
    fs::current_path(m_root);
    ASSERT_TRUE(MakeAlbumFolders(m_artist, m_album).ok());
  }
  void TearDown() override {
    fs::current_path(m_old);
    fs::remove_all(m_root);
  }

  // A disc whose track 1 starts at kStart with `length` frames, and, when
  // `last` is false, a second track after it. Reads past the lead-out fail.
  CdDrive Load(uint32_t length, bool last, std::map<uint32_t, int> failing = {}) {
    FakeDisc disc;
    disc.tracks = {{0, false}, {kStart, false}};
    if (!last) disc.tracks.push_back({kStart + length, false});
    disc.leadout = kStart + length + (last ? 0 : 500);
    disc.failingReads = std::move(failing);
    m_fake->AddDrive("Disc", disc);
    StatusOr<CdDrive> drive = m_fake->Open(m_fake->Drives().Size() - 1);
    EXPECT_TRUE(drive.ok());
    return drive.ok() ? std::move(*drive) : CdDrive{};
  }

  // A fresh fake and an empty album folder for the next row of a table.
  void Reset() {
    m_fake = std::make_unique<FakeCdSystem>();
    for (auto& e : fs::directory_iterator("Music/Artist/Album")) fs::remove_all(e.path());
  }

  // Rips to an MP3 named after the title in the album's folder, replacing a
  // file of that name, as row `index`, with a fresh progress record.
  TrackRipResult Rip(const RipSource& source, const TrackEntry& track, int index = 1) {
    m_progress = {};
    TrackTags tags;
    tags.artist = m_artist, tags.album = m_album, tags.title = track.title;
    Mp3Encoder encoder;
    return RipTrack(source, track, tags, RipTarget{TrackFilePath(m_artist, m_album, track.title), true, {}},
                    encoder, index, m_progress, *m_cancel);
  }
  TrackRipResult Rip(const CdDrive& drive, const TrackEntry& track) {
    return Rip(RipSource{drive, 26}, track);
  }

  // The reads made, relative to kStart, as (offset, frames, ok).
  std::vector<std::tuple<uint32_t, uint32_t, bool>> Reads() const {
    std::vector<std::tuple<uint32_t, uint32_t, bool>> out;
    for (const FakeRead& r : m_fake->Reads()) out.emplace_back(r.startFrame - kStart, r.frameCount, r.ok);
    return out;
  }

  // Every file below the current folder.
  static std::vector<fs::path> Files() {
    std::vector<fs::path> out;
    for (auto& e : fs::recursive_directory_iterator("."))
      if (!e.is_directory()) out.push_back(e.path().lexically_relative("."));
    return out;
  }

  // Rips into `target` with the encoder of `format`.
  TrackRipResult RipTo(const CdDrive& drive, const TrackEntry& track, const RipTarget& target,
                       AudioFormat format = AudioFormat::Mp3) {
    m_progress = {};
    RipOptions options;
    options.format = format;
    std::unique_ptr<TrackEncoder> encoder = MakeTrackEncoder(options);
    TrackTags tags;
    tags.artist = m_artist, tags.album = m_album, tags.title = track.title;
    return RipTrack(RipSource{drive, 26}, track, tags, target, *encoder, 0, m_progress, *m_cancel);
  }

  fs::path m_root, m_old;
  std::string m_artist = "Artist", m_album = "Album";
  std::unique_ptr<FakeCdSystem> m_fake = std::make_unique<FakeCdSystem>();
  RecordingProgress m_progress;
  std::unique_ptr<CancelToken> m_cancel = std::make_unique<CancelToken>();
};

TEST_F(RipperTest, ReadsWholeBlocksAndCutsTheLastAtTheTrackEnd) {
  using Read = std::tuple<uint32_t, uint32_t, bool>;
  struct Row {
    uint32_t length;
    bool lastOnDisc;
    std::vector<Read> reads;
    std::vector<uint32_t> reports;
  };
  const Row rows[] = {
      {0, true, {}, {}},
      {52, false, {{0, 26, true}, {26, 26, true}}, Offsets({0, 26})},
      {53, false, {{0, 26, true}, {26, 26, true}, {52, 1, true}}, Offsets({0, 26, 52})},
      // At the end of the disc a whole last block would reach past the lead-out.
      {53, true, {{0, 26, true}, {26, 26, true}, {52, 1, true}}, Offsets({0, 26, 52})},
      {80, true, {{0, 26, true}, {26, 26, true}, {52, 26, true}, {78, 2, true}}, Offsets({0, 26, 52, 78})},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("length " + std::to_string(row.length) + (row.lastOnDisc ? ", last track" : ""));
    Reset();
    CdDrive drive = Load(row.length, row.lastOnDisc);
    TrackEntry track{kStart, row.length, "Song"};

    TrackRipResult r = Rip(drive, track);
    EXPECT_TRUE(r.Ok()) << r.error;
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.path, "Music/Artist/Album/Song.mp3");
    EXPECT_EQ(Reads(), row.reads);
    EXPECT_EQ(m_progress.starts, std::vector<int>{1});
    EXPECT_EQ(m_progress.reports, row.reports);
    EXPECT_TRUE(Tagged(r.path));
    if (row.length > 0) {  // ffmpeg takes no stream without audio: the flush output alone
      EXPECT_EQ(DecodedPairs(r.path), long(row.length * kPairsPerFrame));
    }
  }
}

TEST_F(RipperTest, CancelFinishesTheBlockInHandAndKeepsNoFile) {
  struct Row {
    int cancelAtBlock;  // -1: before the first block
    std::vector<uint32_t> reports;
    bool cancelled;
  };
  const Row rows[] = {
      {-1, {}, true},
      {0, Offsets({0}), true},
      {2, Offsets({0, 26, 52}), true},
      {4, Offsets({0, 26, 52, 78, 104}), false},  // during the last block: the track is complete
  };
  const uint32_t length = 130;  // five blocks
  for (const Row& row : rows) {
    SCOPED_TRACE("cancel at block " + std::to_string(row.cancelAtBlock));
    Reset();
    m_cancel = std::make_unique<CancelToken>();
    if (row.cancelAtBlock < 0) m_cancel->Cancel();
    CdDrive drive = Load(length, false);
    CdDrive lib = HookReads(std::move(drive), [&](uint32_t lba, uint32_t) {
      if (lba == kStart + 26 * uint32_t(row.cancelAtBlock)) m_cancel->Cancel();
    });

    TrackRipResult r = Rip(lib, TrackEntry{kStart, length, "Song"});
    EXPECT_EQ(r.Ok(), !row.cancelled) << r.error;
    EXPECT_EQ(r.cancelled, row.cancelled);
    EXPECT_EQ(m_progress.reports, row.reports);
    EXPECT_EQ(m_fake->Reads().size(), row.reports.size());  // block k + 1 is never read
    // A part of a track would pass for the whole: nothing is kept, and the
    // reason says so. A cancel in the last block comes too late to matter.
    EXPECT_EQ(r.fileWritten, !row.cancelled);
    EXPECT_EQ(Files().size(), row.cancelled ? 0u : 1u);
    if (row.cancelled) {
      EXPECT_EQ(IncompleteReason(r), "cancelled at 0:0" + std::to_string(26 * row.reports.size() / 75) +
                                         ", nothing kept");
    } else {
      EXPECT_TRUE(Tagged(r.path));
      EXPECT_EQ(DecodedPairs(r.path), long(length * kPairsPerFrame));
    }
  }
}

TEST_F(RipperTest, RetriesAFailingBlockThenEncodesItAsSilenceAndReportsIt) {
  struct Row {
    int failures;  // reads of block 1 that fail
    size_t reads;
    int unread;
  };
  const Row rows[] = {{1, 4, 0}, {2, 5, 0}, {3, 5, 1}, {50, 5, 1}};
  const uint32_t length = 78;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.failures) + " failures");
    Reset();
    CdDrive drive = Load(length, false, {{kStart + 26, row.failures}});

    TrackRipResult r = Rip(drive, TrackEntry{kStart, length, "Song"});
    EXPECT_EQ(r.unreadBlocks, row.unread);
    EXPECT_EQ(r.gaps, row.unread ? Offsets({26}) : Offsets({}));
    EXPECT_EQ(r.Ok(), row.unread == 0);
    EXPECT_TRUE(r.fileWritten);
    EXPECT_EQ(m_fake->Reads().size(), row.reads);
    for (auto& read : Reads()) {
      if (std::get<0>(read) == 26) {
        EXPECT_EQ(std::get<1>(read), 26u);
      }
    }
    EXPECT_EQ(m_progress.reports, Offsets({0, 26, 52}));  // as without the failure
    EXPECT_TRUE(Tagged(r.path));
    EXPECT_EQ(DecodedPairs(r.path), long(length * kPairsPerFrame));  // the block became silence
  }
}

// Data that ends inside a block (an image whose data file is short): the
// frames that arrived are kept, the rest is silence, and every block that
// lacks a frame is a gap. A track the table of contents cannot give whole is
// failed before anything is read.
TEST_F(RipperTest, FramesPastTheDataAreSilenceAndGaps) {
  FakeDisc disc;
  disc.tracks = {{kStart, false}, {kStart + 78, false}};
  disc.leadout = kStart + 200;
  disc.dataEnd = kStart + 40;
  m_fake->AddDrive("Short", disc);
  const CdDrive drive = std::move(*m_fake->Open(0));
  TrackRipResult r = RipTo(drive, TrackEntry{kStart, 78, "Song"}, RipTarget{"Music/Artist/Album/Song.flac", false, {}},
                           AudioFormat::Flac);
  EXPECT_FALSE(r.Ok());
  EXPECT_EQ(r.gaps, Offsets({26, 52}));
  using Read = std::tuple<uint32_t, uint32_t, bool>;
  EXPECT_EQ(Reads(), (std::vector<Read>{{0, 26, true}, {26, 26, false}, {40, 12, false}, {40, 12, false},
                                        {52, 26, false}, {52, 26, false}, {52, 26, false}}));
  const std::vector<int16_t> pcm = DecodedSamples(r.path);
  ASSERT_EQ(pcm.size(), size_t(78) * kPairsPerFrame * 2);
  for (uint32_t f = 0; f < 78; ++f)
    EXPECT_EQ(pcm[size_t(f) * kPairsPerFrame * 2], f < 40 ? FakeCdSystem::LeftSample(kStart + f) : 0) << f;

  TrackEntry cut{kStart, 40, "Cut", "the disc ends at frame 1040, before the track's end (frame 1078)"};
  const size_t reads = m_fake->Reads().size();
  TrackRipResult failed = Rip(drive, cut);
  EXPECT_FALSE(failed.fileWritten);
  EXPECT_EQ(IncompleteReason(failed), cut.problem);
  EXPECT_EQ(m_fake->Reads().size(), reads);
  EXPECT_FALSE(fs::exists("Music/Artist/Album/Cut.mp3"));
}

TEST_F(RipperTest, EveryTitleLandsInTheAlbumFolder) {
  const std::string titles[] = {"a/b", "..", "...", "x:y?", "", std::string(300, 't'), "../../escape",
                                "\xc3\x87""a va \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac"};
  CdDrive drive = Load(26, false);
  for (const std::string& title : titles) {
    TrackRipResult r = Rip(drive, TrackEntry{kStart, 26, title});
    EXPECT_TRUE(r.Ok()) << title << ": " << r.error;
    EXPECT_EQ(fs::path(r.path).parent_path(), "Music/Artist/Album") << title;
    EXPECT_TRUE(fs::is_regular_file(r.path)) << title;
  }
  std::vector<fs::path> files = Files();
  EXPECT_EQ(files.size(), std::size(titles));  // one file each, no leftovers
  for (const fs::path& f : files) {
    EXPECT_EQ(f.parent_path(), "Music/Artist/Album") << f;
    EXPECT_LE(f.filename().string().size(), kMaxNameBytes);
    EXPECT_EQ(f.extension(), ".mp3");
  }
}

TEST_F(RipperTest, AnArtistOrAlbumNamingAFolderStaysOneLevel) {
  m_artist = "..";
  m_album = "../..";
  ASSERT_TRUE(MakeAlbumFolders(m_artist, m_album).ok());
  CdDrive drive = Load(26, false);
  TrackRipResult r = Rip(drive, TrackEntry{kStart, 26, "/etc/passwd"});
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.path, "Music/__/_._../_etc_passwd.mp3");
  EXPECT_TRUE(fs::is_regular_file(r.path));
}

TEST_F(RipperTest, OverwritesAnExistingFile) {
  CdDrive drive = Load(26, false);
  const std::string path = "Music/Artist/Album/Song.mp3";
  std::ofstream(path, std::ios::binary) << std::string(3000000, 'x');
  TrackRipResult r = Rip(drive, TrackEntry{kStart, 26, "Song"});
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_LT(fs::file_size(path), 100000u);
  EXPECT_TRUE(Tagged(path));
  EXPECT_EQ(DecodedPairs(path), long(26 * kPairsPerFrame));
}

TEST_F(RipperTest, AFileThatCannotBeWrittenIsReportedAndTheNextTrackRips) {
  CdDrive drive = Load(52, false);
  // The album folder is missing: nothing is read for a file that cannot be made.
  m_album = "Missing";
  TrackRipResult missing = Rip(drive, TrackEntry{kStart, 52, "Song"});
  EXPECT_FALSE(missing.fileWritten);
  EXPECT_FALSE(missing.Ok());
  EXPECT_NE(missing.error.find("Music/Artist/Missing"), std::string::npos) << missing.error;
  EXPECT_TRUE(m_fake->Reads().empty());

  // A folder stands where the file should go: reported, and nothing is left behind.
  m_album = "Album";
  fs::create_directory("Music/Artist/Album/Song.mp3");
  TrackRipResult blocked = Rip(drive, TrackEntry{kStart, 52, "Song"});
  EXPECT_FALSE(blocked.fileWritten);
  EXPECT_NE(blocked.error.find("Song.mp3"), std::string::npos) << blocked.error;
  EXPECT_TRUE(Files().empty());

  if (geteuid() != 0) {  // root may write into any folder
    fs::permissions("Music/Artist/Album", fs::perms::owner_read | fs::perms::owner_exec);
    TrackRipResult readOnly = Rip(drive, TrackEntry{kStart, 52, "Song"});
    fs::permissions("Music/Artist/Album", fs::perms::owner_all);
    EXPECT_FALSE(readOnly.fileWritten);
    EXPECT_NE(readOnly.error.find("Song.mp3"), std::string::npos) << readOnly.error;
  }

  TrackRipResult next = Rip(drive, TrackEntry{kStart, 52, "Next"});
  EXPECT_TRUE(next.Ok()) << next.error;
  EXPECT_EQ(DecodedPairs(next.path), long(52 * kPairsPerFrame));
}

TEST_F(RipperTest, RejectsABlockSizeThatCannotAdvance) {
  CdDrive drive = Load(52, false);
  for (int32_t frames : {0, -26, INT32_MAX}) {
    TrackRipResult r = Rip(RipSource{drive, frames}, TrackEntry{kStart, 52, "Song"});
    EXPECT_FALSE(r.fileWritten) << frames;
  }
  EXPECT_TRUE(m_fake->Reads().empty());
  EXPECT_TRUE(Files().empty());
}

// The sample image "edges" has tracks of 52, 53, 26 and 80 frames; the last
// one ends at the lead-out, where a drive refuses to read further.
TEST_F(RipperTest, RipsEveryTrackOfAGeneratedImage) {
  DriveTable table;
  ASSERT_TRUE(table.Add({0, "Image", "edges.cue", SAMPLES_DIR "/edges.cue", true}));
  StatusOr<CdDrive> drive = MakeCdioSystem(table)->Open(0);
  ASSERT_TRUE(drive.ok()) << drive.status().message();
  StatusOr<Toc> toc = drive->ReadToc();
  ASSERT_TRUE(toc.ok()) << toc.status().message();
  std::vector<TrackEntry> tracks = TracksFromToc(*toc);
  ASSERT_EQ(tracks.size(), 4u);

  for (size_t i = 0; i < tracks.size(); ++i) {
    TrackRipResult r = Rip(RipSource{*drive, 26}, tracks[i], int(i));
    EXPECT_TRUE(r.Ok()) << tracks[i].title << ": " << r.error;
    EXPECT_EQ(m_progress.starts, std::vector<int>{int(i)});
    EXPECT_EQ(m_progress.reports.size(), (tracks[i].length + 25) / 26);
    EXPECT_EQ(DecodedPairs(r.path), long(tracks[i].length * kPairsPerFrame)) << tracks[i].title;
  }
}

// A cancelled track keeps no file. One with unreadable blocks never replaces
// a file, even when replacing was asked for; where no file was, it is kept
// and reported. A complete track replaces only when asked, else takes a
// numbered name.
TEST_F(RipperTest, OnlyACompleteTrackReplacesAFileAndOnlyWhenAsked) {
  enum Kind { kCancel, kUnreadable, kComplete };
  struct Row {
    Kind kind;
    bool existing, replace;
    const char* path;  // where the new file is, "" when none was kept
    const char* reason;
    long pairs;  // decoded length of the new file
  };
  const Row rows[] = {
      {kCancel, true, true, "", "cancelled at 0:00, nothing kept", 0},
      {kCancel, false, false, "", "cancelled at 0:00, nothing kept", 0},
      {kUnreadable, true, true, "", "unreadable at 0:00; the existing file was kept", 0},
      {kUnreadable, false, true, "Song.mp3", "unreadable at 0:00", 78},
      {kComplete, true, false, "Song (2).mp3", "", 78},
      {kComplete, true, true, "Song.mp3", "", 78},
  };
  const fs::path folder = "Music/Artist/Album";
  const std::string old = "an older rip \x01\x02\x03";
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(int(row.kind)) + (row.existing ? " over a file" : "") +
                 (row.replace ? " replacing" : ""));
    Reset();
    if (row.existing) std::ofstream(folder / "Song.mp3", std::ios::binary) << old;
    m_cancel = std::make_unique<CancelToken>();
    CdDrive drive = Load(78, false, row.kind == kUnreadable ? std::map<uint32_t, int>{{kStart + 26, 99}}
                                                              : std::map<uint32_t, int>{});
    CdDrive lib = HookReads(std::move(drive), [&](uint32_t lba, uint32_t) {
      if (row.kind == kCancel && lba == kStart + 26) m_cancel->Cancel();
    });

    TrackRipResult r = RipTo(lib, TrackEntry{kStart, 78, "Song"},
                             RipTarget{(folder / "Song.mp3").string(), row.replace, {}});
    EXPECT_EQ(IncompleteReason(r), row.reason);
    EXPECT_EQ(r.Ok(), row.kind == kComplete);
    EXPECT_EQ(r.keptExisting, row.kind == kUnreadable && row.existing);
    EXPECT_EQ(r.fileWritten, *row.path != 0);
    EXPECT_TRUE(HiddenFiles(folder).empty());
    EXPECT_EQ(Files().size(), size_t(row.existing) + (*row.path && !(row.existing && row.replace)));
    if (row.existing && !(row.kind == kComplete && row.replace)) {
      EXPECT_EQ(Contents(folder / "Song.mp3"), old);
    }
    if (*row.path) {
      EXPECT_EQ(r.path, (folder / row.path).string());
      EXPECT_TRUE(Tagged(r.path));
      EXPECT_EQ(DecodedPairs(r.path), row.pairs * long(kPairsPerFrame));
    } else {
      EXPECT_EQ(r.path, (folder / "Song.mp3").string());
    }
  }
}

// An unreadable block decodes as silence of its own length at its own time.
TEST_F(RipperTest, AnUnreadableBlockBecomesSilenceInPlace) {
  CdDrive drive = Load(104, false, {{kStart + 26, 99}});
  TrackRipResult r = Rip(drive, TrackEntry{kStart, 104, "Song"});
  EXPECT_EQ(r.gaps, Offsets({26}));
  std::vector<int16_t> pcm = DecodedSamples(r.path);
  ASSERT_EQ(pcm.size(), 104u * kPairsPerFrame * 2);
  // Peak of both channels inside a block, away from its edges (MP3 frames
  // spread a step over about 1152 samples).
  auto peak = [&](uint32_t block) {
    int most = 0;
    for (size_t i = (26 * block * kPairsPerFrame + 1152) * 2; i < (26 * (block + 1) * kPairsPerFrame - 1152) * 2; ++i)
      most = std::max(most, std::abs(int(pcm[i])));
    return most;
  };
  EXPECT_LT(peak(1), 20);
  for (uint32_t block : {0u, 2u, 3u}) EXPECT_GT(peak(block), 300) << block;
}

// A full disk at any point of a track: the file of that name (which the user
// asked to replace) stays byte for byte, no hidden file is left, and the
// reason is the OS's.
TEST_F(RipperTest, AFullDiskNeverDamagesAnExistingFile) {
  fs::create_directory("small");
  if (geteuid() != 0 || mount("tmpfs", "small", "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "mounting a small tmpfs needs root";
  struct Unmount {
    ~Unmount() { umount2("small", MNT_DETACH); }
  } unmount;
  const fs::path folder = "small/Music/Artist/Album";
  fs::create_directories(folder);
  const std::string old(20000, 'o');
  for (const char* name : {"Song.mp3", "Song.flac"}) std::ofstream(folder / name, std::ios::binary) << old;

  // A track whose file ends a few bytes into a page, so that the last page
  // holds no more than the ID3v1 tag: leaving all but that page free fails
  // the tag's write. Sizes come from the same rip on the roomy disk.
  const long page = sysconf(_SC_PAGESIZE);
  uint32_t length = 0;
  uintmax_t size = 0;
  for (uint32_t l = 30; l < 700 && !length; ++l) {
    Reset();
    TrackRipResult r = RipTo(Load(l, false), TrackEntry{kStart, l, "Song"},
                             RipTarget{(folder / "Probe.mp3").string(), true, {}});
    ASSERT_TRUE(r.Ok()) << r.error;
    size = fs::file_size(r.path);
    if (size % page != 0 && size % page <= 100) length = l;
  }
  fs::remove(folder / "Probe.mp3");
  ASSERT_NE(length, 0u) << "no track length puts the ID3v1 tag alone on a page";
  Reset();
  TrackRipResult flac = RipTo(Load(length, false), TrackEntry{kStart, length, "Song"},
                              RipTarget{(folder / "Probe.flac").string(), true, {}}, AudioFormat::Flac);
  ASSERT_TRUE(flac.Ok()) << flac.error;
  const uintmax_t flacSize = fs::file_size(flac.path);
  fs::remove(flac.path);

  struct Row {
    AudioFormat format;
    const char* where;
    uintmax_t free;
  };
  const Row rows[] = {
      {AudioFormat::Mp3, "before the audio", 0},
      {AudioFormat::Mp3, "mid-audio", size / 2 / page * page},
      {AudioFormat::Mp3, "at the ID3v1 tag", size / page * page},
      {AudioFormat::Flac, "in the last page of audio", (flacSize - 1) / page * page},
  };
  for (const Row& row : rows) {
    const std::string name = "Song" + std::string(FormatExtension(row.format));
    SCOPED_TRACE(name + " " + row.where);
    Reset();
    fs::remove("small/filler");
    struct statvfs st;
    ASSERT_EQ(statvfs("small", &st), 0);
    const uintmax_t avail = uintmax_t(st.f_bavail) * st.f_frsize;
    ASSERT_GE(avail, row.free);
    std::ofstream("small/filler", std::ios::binary) << std::string(avail - row.free, 'f');
    ASSERT_EQ(fs::file_size("small/filler"), avail - row.free);

    TrackRipResult r = RipTo(Load(length, false), TrackEntry{kStart, length, "Song"},
                             RipTarget{(folder / name).string(), true, {}}, row.format);
    EXPECT_FALSE(r.Ok());
    EXPECT_FALSE(r.fileWritten);
    EXPECT_NE(r.error.find("No space left on device"), std::string::npos) << r.error;
    EXPECT_EQ(IncompleteReason(r), r.error);
    for (const char* kept : {"Song.mp3", "Song.flac"}) EXPECT_EQ(Contents(folder / kept), old) << kept;
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
  }
}

// Titles that make the same name still give one file each, each with its own audio.
TEST_F(RipperTest, CollidingTitlesOfOneRipGiveDistinctFiles) {
  const std::string a251(251, 'a');
  const std::vector<std::string> titles = {"Same", "Same", "a?b", "a*b", "a:b", "", "_", a251 + "x", a251 + "y"};
  std::vector<RipTarget> plan = PlanRip(m_artist, m_album, titles);
  CdDrive drive = Load(26 * titles.size(), false);
  for (size_t i = 0; i < titles.size(); ++i) {
    const uint32_t length = 26 * uint32_t(i + 1);
    TrackRipResult r = RipTo(drive, TrackEntry{kStart, length, titles[i]}, plan[i]);
    ASSERT_TRUE(r.Ok()) << i << ": " << r.error;
    EXPECT_EQ(r.path, plan[i].path);
  }
  EXPECT_EQ(Files().size(), titles.size());
  for (size_t i = 0; i < titles.size(); ++i)
    EXPECT_EQ(DecodedPairs(plan[i].path), long(26 * (i + 1) * kPairsPerFrame)) << plan[i].path;
}

// A child process that holds a hidden file in `folder` until it is killed.
class HoldingChild {
 public:
  explicit HoldingChild(const fs::path& folder) {
    int fds[2];
    if (pipe(fds) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(fds[0]);
      SafeFile file;
      if (file.Create(folder, ".mp3", "held.mp3").ok()) {
        const std::string& hidden = file.HiddenPath();
        if (write(fds[1], hidden.data(), hidden.size()) == ssize_t(hidden.size())) pause();
      }
      _exit(1);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
      path.append(buffer, size_t(n));
      if (path.ends_with(".mp3")) break;
    }
    close(fds[0]);
  }
  ~HoldingChild() { Kill(); }
  void Kill() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }
  std::string path;  // the hidden file it holds

 private:
  pid_t m_pid = -1;
};

// A hidden file is swept only when no process holds it: one of this process,
// one of another process, and anything not exactly of the hidden form stay;
// a file nobody holds (a kill -9) goes, whatever pid its name carries.
TEST_F(RipperTest, SweepsOnlyHiddenFilesNoProcessHolds) {
  const fs::path folder = "Music/Artist/Album";
  SafeFile mine;
  Status made = mine.Create(folder, ".flac", "mine.flac");
  ASSERT_TRUE(made.ok()) << made.message();
  HoldingChild other(folder), killed(folder);
  ASSERT_FALSE(other.path.empty());
  ASSERT_FALSE(killed.path.empty());
  killed.Kill();
  const std::string orphan = ".sonavel-99999-0.mp3";  // no process holds it; the pid is beyond pid_max
  const std::vector<std::string> others = {".sonavel-99999-keep.mp3", ".sonavel-x-0.mp3", ".sonavel-1-2.mp3.bak",
                                           ".sonavel-1-2.Mp3", "Keep.mp3", "_sonavel-99999-0.mp3"};
  for (const std::string& name : others) std::ofstream(folder / name) << "x";
  std::ofstream(folder / orphan) << "x";
  fs::create_directory(folder / ".sonavel-5-5.mp3");
  ASSERT_EQ(mkfifo((folder / ".sonavel-6-6.mp3").c_str(), 0600), 0);  // opening it must not hang the sweep

  EXPECT_EQ(RemoveStaleHiddenFiles(folder), 2);
  EXPECT_FALSE(fs::exists(folder / orphan));
  EXPECT_FALSE(fs::exists(killed.path));
  EXPECT_TRUE(fs::exists(mine.HiddenPath()));
  EXPECT_TRUE(fs::exists(other.path));
  EXPECT_TRUE(fs::is_directory(folder / ".sonavel-5-5.mp3"));
  EXPECT_TRUE(fs::is_fifo(folder / ".sonavel-6-6.mp3"));
  for (const std::string& name : others) EXPECT_TRUE(fs::exists(folder / name)) << name;

  // The lock outlives Close: until the commit the file is still held.
  Status closed = mine.Close();
  ASSERT_TRUE(closed.ok()) << closed.message();
  EXPECT_EQ(RemoveStaleHiddenFiles(folder), 0);
  StatusOr<std::string> used = mine.Commit((folder / "Mine.flac").string(), false);
  EXPECT_TRUE(used.ok()) << used.status().message();
  EXPECT_TRUE(fs::exists(folder / "Mine.flac"));

  // A rip sweeps by itself.
  other.Kill();
  TrackRipResult r = Rip(Load(26, false), TrackEntry{kStart, 26, "Song"});
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_FALSE(fs::exists(other.path));
}

// A title of the hidden files' form is written under a name that is neither
// hidden nor swept: the track stays ok, and the next track's sweep leaves it.
TEST_F(RipperTest, ATitleLikeAHiddenFileIsNeverSwept) {
  CdDrive drive = Load(52, false);
  TrackRipResult first = Rip(drive, TrackEntry{kStart, 26, ".sonavel-99999-intro"});
  ASSERT_TRUE(first.Ok()) << first.error;
  EXPECT_EQ(first.path, "Music/Artist/Album/_sonavel-99999-intro.mp3");
  TrackRipResult next = Rip(drive, TrackEntry{kStart + 26, 26, "Next"});
  ASSERT_TRUE(next.Ok()) << next.error;
  EXPECT_EQ(DecodedPairs(first.path), long(26 * kPairsPerFrame));
}

// A rip in another pid namespace sees no process of this one: its sweep must
// still leave a file this process is writing.
TEST_F(RipperTest, ASweepInAnotherPidNamespaceLeavesALiveFile) {
  const fs::path folder = "Music/Artist/Album";
  SafeFile live;
  Status made = live.Create(folder, ".mp3", "live.mp3");
  ASSERT_TRUE(made.ok()) << made.message();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (unshare(CLONE_NEWPID) != 0) _exit(77);
    const pid_t inner = fork();  // pid 1 of the new namespace
    if (inner == 0) _exit(RemoveStaleHiddenFiles(folder));
    int status = 0;
    if (inner < 0 || waitpid(inner, &status, 0) != inner || !WIFEXITED(status)) _exit(99);
    _exit(WEXITSTATUS(status));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "a new pid namespace needs root (CAP_SYS_ADMIN)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "files swept";
  EXPECT_TRUE(fs::exists(live.HiddenPath()));
  const uint8_t byte = 1;
  Status written = live.Write(&byte, 1);
  ASSERT_TRUE(written.ok()) << written.message();
  Status closed = live.Close();
  ASSERT_TRUE(closed.ok()) << closed.message();
  StatusOr<std::string> used = live.Commit((folder / "Live.mp3").string(), false);
  EXPECT_TRUE(used.ok()) << used.status().message();
}

// Two rips that both planned "Song (3)" (Keep both, at the same time): the
// second takes the next number, never "Song (3) (2)". A title that merely
// ends in a number in brackets is numbered after it as any other.
TEST_F(RipperTest, ATakenNumberedNameGivesTheNextNumber) {
  const fs::path folder = "Music/Artist/Album";
  struct Row {
    const char* path;
    const char* plain;
    std::vector<const char*> onDisk;
    const char* got;
  };
  const Row rows[] = {
      {"Song (3).mp3", "Song.mp3", {"Song.mp3", "Song (2).mp3", "Song (3).mp3"}, "Song (4).mp3"},
      {"Song (3).mp3", "Song.mp3", {"Song (3).mp3", "Song (4).mp3"}, "Song (5).mp3"},
      {"Live (1999).mp3", "Live (1999).mp3", {"Live (1999).mp3"}, "Live (1999) (2).mp3"},
      {"Song.mp3", "", {"Song.mp3"}, "Song (2).mp3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Reset();
    for (const char* name : row.onDisk) std::ofstream(folder / name) << "old";
    TrackRipResult r = RipTo(Load(26, false), TrackEntry{kStart, 26, "Song"},
                             RipTarget{(folder / row.path).string(), false, row.plain});
    EXPECT_TRUE(r.Ok()) << r.error;
    EXPECT_EQ(r.path, (folder / row.got).string());
    for (const char* name : row.onDisk) EXPECT_EQ(Contents(folder / name), "old") << name;
  }
}

TEST(IncompleteReason, SaysWhyAndWhere) {
  auto result = [](auto change) {
    TrackRipResult r;
    change(r);
    r.unreadBlocks = int(r.gaps.size());
    return r;
  };
  std::vector<uint32_t> twelve;
  for (uint32_t s = 1; s <= 12; ++s) twelve.push_back(s * 75);
  const std::pair<TrackRipResult, std::string> rows[] = {
      {result([](TrackRipResult&) {}), ""},
      {result([](TrackRipResult& r) {
         r.fileWritten = false;
         r.error = "cannot write x.mp3: No space left on device";
       }),
       "cannot write x.mp3: No space left on device"},
      {result([](TrackRipResult& r) { r.cancelled = true, r.stoppedAt = 83 * 75 + 74; }),
       "cancelled at 1:23, nothing kept"},
      {result([](TrackRipResult& r) { r.gaps = {41 * 75, 41 * 75 + 26, 127 * 75}; }), "unreadable at 0:41, 2:07"},
      {result([](TrackRipResult& r) { r.cancelled = true, r.stoppedAt = 600 * 75, r.gaps = {75}; }),
       "cancelled at 10:00, nothing kept; unreadable at 0:01"},
      {result([](TrackRipResult& r) { r.gaps = {75}, r.keptExisting = true, r.fileWritten = false; }),
       "unreadable at 0:01; the existing file was kept"},
      {result([&](TrackRipResult& r) { r.gaps = twelve; }),
       "unreadable at 0:01, 0:02, 0:03, 0:04, 0:05, 0:06, 0:07, 0:08, 0:09, 0:10 and 2 more places"},
  };
  for (const auto& [r, text] : rows) EXPECT_EQ(IncompleteReason(r), text);
}

}  // namespace
