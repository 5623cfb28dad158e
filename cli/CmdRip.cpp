// sonavel-cli rip: rips tracks of a drive to tagged MP3 files the way the
// Start Rip command does (same folders, same DiscModel::RipTrack), with a text
// progress bar on stderr and a summary on stdout.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "Cli.h"
#include "PathComponent.h"

namespace {

constexpr const char* kUsage =
    "usage: sonavel-cli rip LETTER [--tracks 1,3,...] [--artist A] [--album B] [--title N=TEXT ...]";
constexpr const char* kHelp =
    "\n\nRips tracks of the disc in drive LETTER to Music/<artist>/<album>/<title>.mp3\n"
    "below the current folder, tagged with ID3v2 and ID3v1. Tracks are the rows\n"
    "1..N of the track list in disc order: row 1 is the disc's first track,\n"
    "whatever number the disc gives it.\n\n"
    "  --tracks 1,3,...  the tracks to rip (default: all)\n"
    "  --artist A        the artist (default: Unknown Artist)\n"
    "  --album B         the album (default: Unknown Album)\n"
    "  --title N=TEXT    the title of track N (default: Track No. NN); may be repeated\n\n"
    "The exit status is 1 when any track failed, 2 for bad arguments.\n";

struct RipArguments {
  std::string letter;
  std::vector<int> rows;  // 1-based row numbers; empty: every track
  bool haveArtist = false, haveAlbum = false;
  std::string artist, album;
  std::vector<std::pair<int, std::string>> titles;  // row number, title
};

// A row number: digits only, at least 1.
bool ParseRow(const std::string& text, int& row) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  row = std::stoi(text);
  return row >= 1;
}

// Fills `options` or returns a message for the usage error.
std::string ParseOptions(const CliArgs& args, RipArguments& options) {
  if (args.empty() || args[0].rfind("--", 0) == 0) return "missing drive letter";
  options.letter = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name != "--tracks" && name != "--artist" && name != "--album" && name != "--title")
      return "unknown option '" + name + "'";
    if (i + 1 >= args.size()) return name + " needs a value";
    const std::string& value = args[++i];
    if (name == "--artist") {
      options.haveArtist = true, options.artist = value;
    } else if (name == "--album") {
      options.haveAlbum = true, options.album = value;
    } else if (name == "--title") {
      size_t eq = value.find('=');
      int row;
      if (eq == std::string::npos || !ParseRow(value.substr(0, eq), row))
        return "--title wants N=TEXT with a track number N, not '" + value + "'";
      options.titles.emplace_back(row, value.substr(eq + 1));
    } else {
      size_t from = 0;
      while (true) {
        size_t comma = value.find(',', from);
        std::string item = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        int row;
        if (!ParseRow(item, row)) return "--tracks wants track numbers like 1,3,4, not '" + value + "'";
        options.rows.push_back(row);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
  }
  return {};
}

// One line on stderr, redrawn in place: "Track 03 (2 of 5) [#####.....]  45%".
class TextProgress final : public RipProgress {
 public:
  TextProgress(const DiscModel& doc, size_t count) : m_doc(doc), m_count(count) {}

  void StartTrack(int track) override {
    m_track = track;
    ++m_running;
    Draw(0);
  }
  // framesDone is where the block just processed starts; show it as done.
  void ReportProgress(int, uint32_t framesDone) override {
    Draw(uint64_t(framesDone) + uint64_t(std::max(m_doc.GetFramesPerRead(), 0)));
  }
  void EndTrack() {
    Draw(UINT64_MAX);
    std::fputc('\n', stderr);
  }

 private:
  void Draw(uint64_t frames) {
    constexpr int kWidth = 30;
    const uint64_t length = m_doc.GetTracks()[m_track].length;
    const int percent = length == 0 ? 100 : int(std::min(frames, length) * 100 / length);
    const int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\rTrack %02d (%zu of %zu) [%s%s] %3d%%", m_track + 1, m_running, m_count,
                 std::string(filled, '#').c_str(), std::string(kWidth - filled, '.').c_str(), percent);
    std::fflush(stderr);
  }

  const DiscModel& m_doc;
  size_t m_count;
  size_t m_running = 0;
  int m_track = 0;
};

std::string Describe(const TrackRipResult& r) {
  std::string text;
  if (!r.fileWritten) text = r.error.empty() ? "the file could not be written" : r.error;
  if (r.unreadBlocks > 0) {
    if (!text.empty()) text += "; ";
    text += std::to_string(r.unreadBlocks) + (r.unreadBlocks == 1 ? " block" : " blocks") + " could not be read";
  }
  if (r.cancelled) text += text.empty() ? "cancelled" : "; cancelled";
  return text;
}

}  // namespace

int CmdRip(const CliArgs& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s%s", kUsage, kHelp);
    return 0;
  }
  RipArguments options;
  if (std::string problem = ParseOptions(args, options); !problem.empty())
    return CliError(problem + "\n" + kUsage, 2);

  auto doc = OpenDiscAt(options.letter);
  if (!doc) return 1;
  const int count = int(doc->GetTracks().size());
  if (count == 0) return CliError("no disc, or its table of contents cannot be read");

  for (int row : options.rows)
    if (row > count) return CliError("there is no track " + std::to_string(row) + "; the disc has " +
                                         std::to_string(count), 2);
  for (auto& [row, title] : options.titles)
    if (row > count) return CliError("there is no track " + std::to_string(row) + "; the disc has " +
                                         std::to_string(count), 2);

  if (options.haveArtist) doc->SetArtist(options.artist, false);
  if (options.haveAlbum) doc->SetAlbum(options.album, false);
  for (auto& [row, title] : options.titles) doc->SetTrackTitle(row - 1, title);

  // Ascending and each track once, as the checked rows of the list give them.
  std::set<int> chosen;
  for (int row : options.rows) chosen.insert(row - 1);
  if (options.rows.empty())
    for (int i = 0; i < count; ++i) chosen.insert(i);
  doc->SetSelectedTracks(std::vector<int32_t>(chosen.begin(), chosen.end()));

  const std::string folder = AlbumFolderPath(doc->GetArtist(), doc->GetAlbum());
  if (!MakeAlbumFolders(doc->GetArtist(), doc->GetAlbum()))
    CliError("cannot make the folder " + folder);
  std::printf("Ripping %zu of %d tracks to %s\n", chosen.size(), count, folder.c_str());
  std::fflush(stdout);

  TextProgress progress(*doc, chosen.size());
  std::vector<std::pair<int, TrackRipResult>> results;
  doc->ClearCancel();
  for (int32_t track : doc->GetSelectedTracks()) {
    results.emplace_back(track, doc->RipTrack(track, progress));
    progress.EndTrack();
  }

  int failed = 0;
  for (auto& [track, r] : results) {
    if (r.Ok()) {
      std::printf("%02d  ok      %s\n", track + 1, r.path.c_str());
    } else {
      ++failed;
      std::printf("%02d  FAILED  %s: %s\n", track + 1, r.path.c_str(), Describe(r).c_str());
    }
  }
  std::printf("%zu tracks: %zu ripped, %d failed\n", results.size(), results.size() - failed, failed);
  return failed ? 1 : 0;
}
