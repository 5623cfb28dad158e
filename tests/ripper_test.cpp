// The track ripper over the scripted extraction library (read requests,
// progress, cancel, failing blocks, files that cannot be written) and over
// generated disc images read through libcdio. The MP3s are decoded with
// ffmpeg, which trims the encoder delay by the Info frame, so the decoded
// length is exactly the audio that was encoded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <tuple>
#include <fstream>
#include <iterator>

#include "CdExtractFake.h"
#include "PathComponent.h"
#include "Ripper.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kPairsPerFrame = kBytesPerFrame / 4;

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

// Forwards to another library and calls a hook before every read, as a
// drive would while the user presses Cancel.
class HookedLibrary final : public CdExtractionLibrary {
 public:
  HookedLibrary(CdExtractionLibrary& inner, std::function<void(const CdReadBuffer&)> hook)
      : m_inner(inner), m_hook(std::move(hook)) {}
  uint32_t GetCDList(CdDriveList& list) override { return m_inner.GetCDList(list); }
  uint32_t GetNumAdapters() override { return m_inner.GetNumAdapters(); }
  CdHandle GetCDHandle(const CdOpenRequest& r) override { return m_inner.GetCDHandle(r); }
  bool CloseCDHandle(CdHandle h) override { return m_inner.CloseCDHandle(h); }
  uint32_t ModifyCDParms(CdHandle h, uint32_t p, uint32_t v) override { return m_inner.ModifyCDParms(h, p, v); }
  uint32_t ReadTOC(CdHandle h, CdToc& toc) override { return m_inner.ReadTOC(h, toc); }
  uint32_t ReadCDAudioLBA(CdHandle h, CdReadBuffer& b) override {
    m_hook(b);
    return m_inner.ReadCDAudioLBA(h, b);
  }
  const DriveTable& Drives() const override { return m_inner.Drives(); }

 private:
  CdExtractionLibrary& m_inner;
  std::function<void(const CdReadBuffer&)> m_hook;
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
    ASSERT_TRUE(MakeAlbumFolders(m_artist, m_album));
  }
  void TearDown() override {
    fs::current_path(m_old);
    fs::remove_all(m_root);
  }

  // A disc whose track 1 starts at kStart with `length` frames, and, when
  // `last` is false, a second track after it. Reads past the lead-out fail.
  CdHandle Load(uint32_t length, bool last, std::map<uint32_t, int> failing = {}) {
    FakeDisc disc;
    disc.tracks = {{0, false}, {kStart, false}};
    if (!last) disc.tracks.push_back({kStart + length, false});
    disc.leadout = kStart + length + (last ? 0 : 500);
    disc.failingReads = std::move(failing);
    m_fake->AddDrive("Disc", disc);
    CdDriveList list{};
    list.capacity = 8;
    m_fake->GetCDList(list);
    return m_fake->GetCDHandle(MakeOpenRequest(list.drives[list.count - 1]));
  }

  // A fresh library and an empty album folder for the next row of a table.
  void Reset() {
    m_fake = std::make_unique<FakeCdLibrary>();
    for (auto& e : fs::directory_iterator("Music/Artist/Album")) fs::remove_all(e.path());
  }

  // Rips with a fresh progress record.
  TrackRipResult Rip(CdExtractionLibrary& lib, CdHandle handle, const TrackEntry& track) {
    m_progress = {};
    return RipTrackToMp3(RipSource{lib, handle, 26}, track, RipTexts{m_artist, m_album}, 1, m_progress,
                         m_cancel);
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

  fs::path m_root, m_old;
  std::string m_artist = "Artist", m_album = "Album";
  std::unique_ptr<FakeCdLibrary> m_fake = std::make_unique<FakeCdLibrary>();
  RecordingProgress m_progress;
  std::atomic<bool> m_cancel{false};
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
    CdHandle handle = Load(row.length, row.lastOnDisc);
    TrackEntry track{kStart, row.length, "Song"};

    TrackRipResult r = Rip(*m_fake, handle, track);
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

TEST_F(RipperTest, CancelFinishesTheBlockInHandAndKeepsTheShorterFile) {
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
    m_cancel = row.cancelAtBlock < 0;
    CdHandle handle = Load(length, false);
    HookedLibrary lib(*m_fake, [&](const CdReadBuffer& b) {
      if (b.startFrame == kStart + 26 * uint32_t(row.cancelAtBlock)) m_cancel = true;
    });

    TrackRipResult r = Rip(lib, handle, TrackEntry{kStart, length, "Song"});
    EXPECT_EQ(r.Ok(), !row.cancelled) << r.error;
    EXPECT_EQ(r.cancelled, row.cancelled);
    EXPECT_EQ(m_progress.reports, row.reports);
    EXPECT_EQ(m_fake->Reads().size(), row.reports.size());  // block k + 1 is never read
    // Nothing ripped, nothing kept; else the shorter file, tagged.
    EXPECT_EQ(fs::exists(r.path), !row.reports.empty());
    if (!row.reports.empty()) {
      EXPECT_TRUE(Tagged(r.path));
      EXPECT_EQ(DecodedPairs(r.path), long(std::min<size_t>(26 * row.reports.size(), length) * kPairsPerFrame));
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
    CdHandle handle = Load(length, false, {{kStart + 26, row.failures}});

    TrackRipResult r = Rip(*m_fake, handle, TrackEntry{kStart, length, "Song"});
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

TEST_F(RipperTest, EveryTitleLandsInTheAlbumFolder) {
  const std::string titles[] = {"a/b", "..", "...", "x:y?", "", std::string(300, 't'), "../../escape",
                                "\xc3\x87""a va \xe2\x80\x93 \xe6\x9d\xb1\xe4\xba\xac"};
  CdHandle handle = Load(26, false);
  for (const std::string& title : titles) {
    TrackRipResult r = Rip(*m_fake, handle, TrackEntry{kStart, 26, title});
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
  ASSERT_TRUE(MakeAlbumFolders(m_artist, m_album));
  CdHandle handle = Load(26, false);
  TrackRipResult r = Rip(*m_fake, handle, TrackEntry{kStart, 26, "/etc/passwd"});
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_EQ(r.path, "Music/__/.._../_etc_passwd.mp3");
  EXPECT_TRUE(fs::is_regular_file(r.path));
}

TEST_F(RipperTest, OverwritesAnExistingFile) {
  CdHandle handle = Load(26, false);
  const std::string path = "Music/Artist/Album/Song.mp3";
  std::ofstream(path, std::ios::binary) << std::string(3000000, 'x');
  TrackRipResult r = Rip(*m_fake, handle, TrackEntry{kStart, 26, "Song"});
  EXPECT_TRUE(r.Ok()) << r.error;
  EXPECT_LT(fs::file_size(path), 100000u);
  EXPECT_TRUE(Tagged(path));
  EXPECT_EQ(DecodedPairs(path), long(26 * kPairsPerFrame));
}

TEST_F(RipperTest, AFileThatCannotBeWrittenIsReportedAndTheNextTrackRips) {
  CdHandle handle = Load(52, false);
  // The album folder is missing: nothing is read for a file that cannot be made.
  m_album = "Missing";
  TrackRipResult missing = Rip(*m_fake, handle, TrackEntry{kStart, 52, "Song"});
  EXPECT_FALSE(missing.fileWritten);
  EXPECT_FALSE(missing.Ok());
  EXPECT_NE(missing.error.find("Music/Artist/Missing"), std::string::npos) << missing.error;
  EXPECT_TRUE(m_fake->Reads().empty());

  // A folder stands where the file should go: reported, and nothing is left behind.
  m_album = "Album";
  fs::create_directory("Music/Artist/Album/Song.mp3");
  TrackRipResult blocked = Rip(*m_fake, handle, TrackEntry{kStart, 52, "Song"});
  EXPECT_FALSE(blocked.fileWritten);
  EXPECT_NE(blocked.error.find("Song.mp3"), std::string::npos) << blocked.error;
  EXPECT_TRUE(Files().empty());

  if (geteuid() != 0) {  // root may write into any folder
    fs::permissions("Music/Artist/Album", fs::perms::owner_read | fs::perms::owner_exec);
    TrackRipResult readOnly = Rip(*m_fake, handle, TrackEntry{kStart, 52, "Song"});
    fs::permissions("Music/Artist/Album", fs::perms::owner_all);
    EXPECT_FALSE(readOnly.fileWritten);
    EXPECT_NE(readOnly.error.find("Song.mp3"), std::string::npos) << readOnly.error;
  }

  TrackRipResult next = Rip(*m_fake, handle, TrackEntry{kStart, 52, "Next"});
  EXPECT_TRUE(next.Ok()) << next.error;
  EXPECT_EQ(DecodedPairs(next.path), long(52 * kPairsPerFrame));
}

TEST_F(RipperTest, RejectsABlockSizeThatCannotAdvance) {
  CdHandle handle = Load(52, false);
  for (int32_t frames : {0, -26, INT32_MAX}) {
    TrackRipResult r = RipTrackToMp3(RipSource{*m_fake, handle, frames}, TrackEntry{kStart, 52, "Song"},
                                     RipTexts{m_artist, m_album}, 0, m_progress, m_cancel);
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
  auto cdio = MakeCdioLibrary(table);
  CdDriveList list{};
  list.capacity = 8;
  ASSERT_EQ(cdio->GetCDList(list), 1u);
  CdHandle handle = cdio->GetCDHandle(MakeOpenRequest(list.drives[0]));
  ASSERT_NE(handle, 0u);
  CdToc toc{};
  ASSERT_EQ(cdio->ReadTOC(handle, toc), kCdOk);
  std::vector<TrackEntry> tracks = TracksFromToc(toc);
  ASSERT_EQ(tracks.size(), 4u);

  for (size_t i = 0; i < tracks.size(); ++i) {
    m_progress = {};
    TrackRipResult r = RipTrackToMp3(RipSource{*cdio, handle, 26}, tracks[i], RipTexts{m_artist, m_album},
                                     int(i), m_progress, m_cancel);
    EXPECT_TRUE(r.Ok()) << tracks[i].title << ": " << r.error;
    EXPECT_EQ(m_progress.starts, std::vector<int>{int(i)});
    EXPECT_EQ(m_progress.reports.size(), (tracks[i].length + 25) / 26);
    EXPECT_EQ(DecodedPairs(r.path), long(tracks[i].length * kPairsPerFrame)) << tracks[i].title;
  }
  cdio->CloseCDHandle(handle);
}

}  // namespace
