// SPDX-License-Identifier: GPL-3.0-or-later
// sonavel-cli rip: the command line's side of RipDisc, the rip Start Rip runs
// too. Here are only the options, the answers they give to the rip's
// question, the stop signals and the printers: progress to stderr (drawn in
// place on a terminal only), the results to stdout after the rip, one line
// per track or one JSON document.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "rip/AudioFormat.h"
#include "cddb/CDDBLookup.h"
#include "accuraterip/AccurateRipSettings.h"
#include "net/CancelToken.h"
#include "cddb/CddbSettings.h"
#include "cli/Cli.h"
#include "model/ReadOffset.h"
#include "model/MetadataLookup.h"
#include "model/RipSettings.h"
#include "model/SettingsFile.h"
#include "model/SettingsRegistry.h"
#include "model/RipDisc.h"
#include "model/RipVerify.h"
#include "platform/Settings.h"
#include "rip/SecureRead.h"
#include "rip/SecureReadSettings.h"
#include "platform/Utf8.h"
#include "rip/PathComponent.h"

namespace sonavel {

namespace {

constexpr const char* kUsage = "usage: sonavel-cli rip LETTER [OPTIONS]";

// The options that set settings, in the groups of the help.
constexpr SettingOptions kSettingOptions[] = {setting::kCddbKeys, setting::kMetadataKeys, setting::kFileKeys,
                                              setting::kReadingKeys};

std::string Help() {
  return std::string(kUsage) +
         "\n\nRips tracks of the disc in drive LETTER to Music/<artist>/<album>/<title>.<ext>\n"
         "below the current folder (or DIR), or to the music folder and name pattern\n"
         "given. Tracks are the rows 1..N of the track\n"
         "list in disc order: row 1 is the disc's first track, whatever its number.\n"
         "Row 0 is the hidden track, the audio before track 1 that is not digital\n"
         "silence; it goes with the whole disc (see --hidden-track).\n\n"
         "names:\n"
         "  --tracks 1,3,...      the tracks to rip (default: all)\n"
         "  --lookup              take the names from the first match of the lookup (see\n"
         "                        --metadata); a failed lookup stops the rip\n"
         "  --release MBID        with --lookup: the MusicBrainz release of this id\n"
         "  --lookup-optional     with --lookup: rip with the default names when it fails\n"
         "  --artist A            the artist (default: Unknown Artist, or the lookup's)\n"
         "  --album B             the album (default: Unknown Album, or the lookup's)\n"
         "  --title N=TEXT        the title of track N (default: Track No. NN, or the\n"
         "                        lookup's); may be repeated\n" +
         SettingOptionsHelp(setting::kCddbKeys) + SettingOptionsHelp(setting::kMetadataKeys) +
         "files:\n"
         "  --dir DIR             make Music/... below DIR (unless --music-dir is given)\n"
         "  --overwrite           replace existing files of the same names with complete\n"
         "                        tracks (default: keep them; new files take names\n"
         "                        ending in \" (2)\", \" (3)\", ...)\n" +
         SettingOptionsHelp(setting::kFileKeys) +
         "reading:\n"
         "  --jobs N              tracks encoded at the same time (default: the number\n"
         "                        of online processors); the files do not depend on it\n" +
         SettingOptionsHelp(setting::kReadingKeys) +
         "output:\n"
         "  --quiet               no progress and no messages but errors and warnings\n"
         "  --json                print the results as one JSON object instead of lines\n\n"
         "An option wins over the environment variable named with it. An invalid\n"
         "variable of the format, the chosen format's quality or the read offset stops\n"
         "the rip (status 2); of any other setting, it is reported and the default\n"
         "is used (an invalid server: nothing is sent there).\n\n"
         "Progress goes to stderr: drawn in place when stderr is a terminal, otherwise\n"
         "one line per finished track. After the rip stdout holds one line per track,\n"
         "its fields separated by tabs:\n"
         "  STATUS  NN  CRC32  ACCURATERIP  PATH  REASON\n"
         "STATUS is ok, incomplete (a file was kept but is not the whole track) or\n"
         "failed (no file of this rip was kept); NN the track's row; CRC32 eight hex\n"
         "digits of the audio read (- when the track was not read whole); ACCURATERIP\n"
         "the verdict of the AccurateRip database: accurate (confidence N), not\n"
         "accurate, not in database or not checked: <why>; REASON is empty for ok. A\n"
         "last line counts the tracks. The rip is logged in Sonavel.log in the album\n"
         "folder (appended to).\n\n"
         "Exit status: 0 all tracks ripped, 1 a track failed or is incomplete (or the\n"
         "lookup failed), 2 bad usage, 129 hung up (SIGHUP: the terminal closed), 130\n"
         "interrupted (SIGINT), 143 terminated (SIGTERM); a stop signal ends the rip\n"
         "cleanly, with every track's state printed.\n";
}

struct RipArguments {
  std::string letter;
  std::vector<int> rows;  // 1-based row numbers; empty: every track
  bool haveArtist = false, haveAlbum = false;
  std::string artist, album;
  std::vector<std::pair<int, std::string>> titles;  // row number, title
  bool lookup = false, lookupOptional = false;
  std::string release;  // --release MBID
  std::string dir;
  bool musicDirGiven = false;
  bool overwrite = false, quiet = false, json = false;
  int jobs = 0;  // 0: online processors
};

// A row number: digits only, at least `least` (0 names the hidden track).
bool ParseRow(const std::string& text, int& row, int least = 1) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  row = std::stoi(text);
  return row >= least;
}

// Fills `options` and the setting overrides, or returns a message for the
// usage error.
std::string ParseOptions(const CliArgs& args, RipArguments& options, Settings& settings) {
  if (args.empty() || args[0].rfind("-", 0) == 0) return "missing drive letter";
  options.letter = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--lookup") { options.lookup = true; continue; }
    if (name == "--lookup-optional") { options.lookupOptional = true; continue; }
    if (name == "--overwrite") { options.overwrite = true; continue; }
    if (name == "--quiet") { options.quiet = true; continue; }
    if (name == "--json") { options.json = true; continue; }
    const SettingKey* found = nullptr;
    for (SettingOptions group : kSettingOptions)
      if (!found) found = FindSettingOption(group, name);
    if (!found && name != "--tracks" && name != "--artist" && name != "--album" && name != "--title" &&
        name != "--dir" && name != "--jobs" && name != "--release")
      return "unknown option '" + name + "'";
    if (i + 1 >= args.size()) return name + " needs a value";
    const std::string& value = args[++i];
    if (found) {
      options.musicDirGiven |= found == &setting::kMusicDir;
      if (!settings.Override(*found, value)) {
        if (found == &setting::kNamePattern) return name + " '" + value + "': " + NamePatternProblem(value);
        return name + " '" + value + "' is not " + found->Expectation();
      }
    } else if (name == "--artist") {
      options.haveArtist = true, options.artist = value;
    } else if (name == "--album") {
      options.haveAlbum = true, options.album = value;
    } else if (name == "--release") {
      if (value.empty()) return "--release needs the MusicBrainz id of a release";
      options.release = value;
    } else if (name == "--dir") {
      if (value.empty()) return "--dir needs a folder";
      options.dir = value;
    } else if (name == "--jobs") {
      if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) < 1 || std::stoi(value) > 256)
        return "--jobs wants a number from 1 to 256, not '" + value + "'";
      options.jobs = std::stoi(value);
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
        if (!ParseRow(item, row, 0)) return "--tracks wants track numbers like 1,3,4, not '" + value + "'";
        options.rows.push_back(row);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
  }
  if (options.lookupOptional && !options.lookup) return "--lookup-optional goes with --lookup";
  if (!options.release.empty() && !options.lookup) return "--release goes with --lookup";
  return {};
}

// SIGINT, SIGTERM and SIGHUP (the terminal closed) become a byte on a pipe; a watcher thread turns it into
// a cancel request. The handler only stores the number and writes.
volatile sig_atomic_t g_signal = 0;
int g_wakeWrite = -1;

extern "C" void OnStopSignal(int number) {
  const int saved = errno;
  g_signal = number;
  const char byte = char(number);
  if (g_wakeWrite >= 0) (void)!write(g_wakeWrite, &byte, 1);
  errno = saved;
}

// Installs the handlers for its lifetime and runs the watcher. cancel() is
// called on the watcher thread, once per signal.
class StopSignals {
 public:
  template <typename F>
  explicit StopSignals(F cancel) {
    if (pipe2(m_pipe, O_CLOEXEC) != 0) m_pipe[0] = m_pipe[1] = -1;
    // The handler must never block, whatever arrives.
    if (m_pipe[1] >= 0) fcntl(m_pipe[1], F_SETFL, O_NONBLOCK);
    g_wakeWrite = m_pipe[1];
    m_watcher = std::thread([this, cancel] {
      char byte;
      while (m_pipe[0] >= 0) {
        const ssize_t n = read(m_pipe[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || byte == 0) break;
        cancel();
      }
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &m_oldInt);
    sigaction(SIGTERM, &action, &m_oldTerm);
    sigaction(SIGHUP, &action, &m_oldHup);
  }
  ~StopSignals() {
    // The handlers stay: a late signal still only sets the flag and writes to a pipe that stays open.
    const char stop = 0;
    if (m_pipe[1] >= 0) (void)!write(m_pipe[1], &stop, 1);
    m_watcher.join();
  }
  // 0 or the number of the first stop signal.
  static int Received() { return g_signal; }

 private:
  int m_pipe[2];
  std::thread m_watcher;
  struct sigaction m_oldInt {}, m_oldTerm {}, m_oldHup {};
};

// The display of the rip on stderr: on a terminal one line redrawn in place
// with every active track and the total, at most ten times a second;
// otherwise one line per finished track. Called by the ripper's threads one
// call at a time.
const char* Status(const TrackRipResult& r);

class TextProgress final : public RipProgress {
 public:
  TextProgress(const DiscModel& doc, const std::vector<int32_t>& rows, bool terminal, bool quiet)
      : m_doc(doc), m_terminal(terminal), m_quiet(quiet), m_count(rows.size()) {
    for (int32_t row : rows) m_total += doc.RowEntry(row).length;
  }

  void StartTrack(int track) override {
    m_active[track] = 0;
    Draw(true);
  }
  // framesDone is where the block just processed starts; show it as done.
  void ReportProgress(int track, uint32_t framesDone) override {
    const uint64_t length = m_doc.RowEntry(track).length;
    const uint64_t done = std::min<uint64_t>(uint64_t(framesDone) + uint64_t(std::max(m_doc.GetFramesPerRead(), 0)),
                                             length);
    m_active[track] = done;
    Draw(false);
  }
  void TrackDone(int track, const TrackRipResult& result) override {
    m_finishedFrames += m_doc.RowEntry(track).length;
    m_active.erase(track);
    ++m_finished;
    if (m_quiet) return;
    if (m_terminal) {
      std::fputs("\r\033[K", stderr);
    }
    // A suspicious track says where: "track 02 suspicious at 2:41.33 (2 of 3)".
    const std::string status = result.Ok() ? "done" : Status(result), why = IncompleteReason(result);
    const std::string what = status != "suspicious" ? status : why.rfind(status, 0) == 0 ? why : status + ": " + why;
    std::fprintf(stderr, "track %02d %s (%zu of %zu)\n", track + 1, what.c_str(), m_finished, m_count);
    Draw(true);
  }
  // An image's percentage, drawn in place on a terminal.
  void WritingImage(uint64_t done, uint64_t frames) override {
    if (!m_terminal || m_quiet) return;
    const auto time = std::chrono::steady_clock::now();
    if (done < frames && time - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = time;
    std::fprintf(stderr, "\r\033[Kwriting the image: %3d%%", int(frames ? done * 100 / frames : 100));
    std::fflush(stderr);
  }
  // The tracks are over: clears the line drawn in place.
  void Verifying() override { Finish(); }
  // Clears the line drawn in place, once.
  void Finish() {
    if (m_finishedDrawing) return;
    m_finishedDrawing = true;
    if (m_terminal && !m_quiet) std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }

 private:
  void Draw(bool now) {
    if (!m_terminal || m_quiet) return;
    const auto time = std::chrono::steady_clock::now();
    if (!now && time - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = time;
    uint64_t done = m_finishedFrames;
    std::string line;
    for (auto& [track, frames] : m_active) {
      done += frames;
      const uint64_t length = m_doc.RowEntry(track).length;
      char part[32];
      std::snprintf(part, sizeof part, "  %02d %3d%%", track + 1, int(length ? frames * 100 / length : 100));
      line += part;
    }
    std::fprintf(stderr, "\r\033[K%3d%% (%zu of %zu done)%s", int(m_total ? done * 100 / m_total : 100),
                 m_finished, m_count, line.c_str());
    std::fflush(stderr);
  }

  const DiscModel& m_doc;
  const bool m_terminal, m_quiet;
  const size_t m_count;
  uint64_t m_total = 0, m_finishedFrames = 0;
  size_t m_finished = 0;
  std::map<int, uint64_t> m_active;  // track index -> frames done
  std::chrono::steady_clock::time_point m_lastDraw{};
  bool m_finishedDrawing = false;
};

// A suspicious track has its best copy (or none, when a file of its name was
// kept); any other problem counts first.
const char* Status(const TrackRipResult& r) {
  if (r.Ok()) return "ok";
  if (r.secure.Doubtful() && !r.cancelled && r.error.empty() && r.gaps.empty()) return "suspicious";
  return r.fileWritten ? "incomplete" : "failed";
}

// The read field: how the audio was proven, "-" when it was read once unchecked.
std::string ReadField(const TrackRipResult& r) { return r.secure.summary.empty() ? "-" : r.secure.summary; }

// ["0:04.30", "2:41.33"]
std::string JsonTimes(const std::vector<uint32_t>& frames) {
  std::string out = "[";
  for (size_t i = 0; i < frames.size(); ++i) out += (i ? ", \"" : "\"") + SectorTime(frames[i]) + "\"";
  return out + "]";
}

// Text for one tab-separated field: tabs and line breaks would split it.
std::string Field(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}


// A JSON string: the text's code points, with bytes that are not UTF-8 read
// as Latin-1 so that the document stays valid.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (char32_t cp : utf8::Decode(text, utf8::InvalidByte::kLatin1)) {
    if (cp == '"' || cp == '\\') {
      out += '\\';
      out += char(cp);
    } else if (cp < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", unsigned(cp));
      out += esc;
    } else {
      utf8::Append(out, cp);
    }
  }
  return out + "\"";
}


// Fills the names from the lookup's first match (or the release `release`)
// and fetches its cover; false after printing why it failed. A cover that
// cannot be had is a warning.
bool ApplyLookup(DiscModel& doc, const Settings& settings, const std::string& release, const CancelToken& cancel,
                 bool quiet) {
  const MetadataLookupSettings lookup = MetadataLookupSettings::From(settings);
  if (!quiet) {
    const std::string where = lookup.musicBrainz ? settings.Text(setting::kMusicBrainzServer)
                                                 : settings.Text(setting::kCddbServer);
    std::fprintf(stderr, "Looking the disc up on %s\n", where.c_str());
  }
  MetadataLookupResult r = LookupMetadata(doc.GetToc(), lookup, cancel);
  for (const std::string& note : r.notes)
    if (!quiet) CliError(note + "; trying CDDB on " + settings.Text(setting::kCddbServer), 0);
  if (r.status.code() == StatusCode::kCancelled) {
    CliError("lookup cancelled");
    return false;
  }
  if (!r.status.ok()) {
    doc.ApplyMetadataLookup(r);
    CliError(r.status.message().empty() ? "the lookup failed" : r.status.message());
    return false;
  }
  size_t chosen = 0;
  if (FindRelease(r, release, chosen)) return false;
  doc.ApplyMetadata(r.releases[chosen]);
  if (doc.GetInfo().byTrackLengths && !quiet) CliError(std::string("the names were ") + kMatchedByTrackLengths, 0);
  if (lookup.coverArt && doc.GetInfo().frontCover) {
    StatusOr<std::vector<uint8_t>> cover = FetchFrontCover(lookup.coverArtServer, doc.GetInfo().releaseId,
                                                           lookup.cddbSettings.deadlineMs, cancel);
    if (cover.ok()) doc.SetCover(std::move(*cover));
    else CliError("warning: no front cover: " + cover.status().message(), 0);
  }
  return true;
}

// The results on stdout: one tab-separated line per track and a count, or one
// JSON object. verdicts[i] and results[i] belong to rows[i].
void PrintResults(const DiscModel& doc, const RipDiscResult& report, const std::string& format, bool json) {
  const size_t count = report.tracks.size();
  auto row = [&](size_t i) { return report.tracks[i].row; };
  auto fields = [&](size_t i) { return VerdictFields(row(i) + 1, report.tracks[i].result, report.tracks[i].verdict); };
  if (json) {
    std::string out = "{\"artist\": " + JsonString(doc.GetArtist()) + ", \"album\": " +
                      JsonString(doc.GetAlbum()) + ", \"format\": " + JsonString(format) + ", \"log\": " +
                      (report.logError.empty() ? JsonString(report.logPath) : std::string("null")) +
                      ", \"tracks\": [";
    auto optional = [](const std::string& text) { return text.empty() ? std::string("null") : JsonString(text); };
    for (size_t i = 0; i < count; ++i) {
      const TrackRipResult& r = report.tracks[i].result;
      const TrackVerdictFields f = fields(i);
      out += i ? ",\n  " : "\n  ";
      out += "{\"number\": " + std::to_string(row(i) + 1) + ", \"title\": " +
             JsonString(doc.RowEntry(row(i)).title) + ", \"path\": " + JsonString(r.path) +
             ", \"status\": \"" + Status(r) + "\", \"reason\": " + JsonString(IncompleteReason(r)) +
             ", \"crc32\": " + optional(f.crc32) + ", \"accuraterip_v1\": " + optional(f.accurateRipV1) +
             ", \"accuraterip_v2\": " + optional(f.accurateRipV2) + ", \"accuraterip\": " + JsonString(f.verdict) +
             ", \"read\": " + optional(r.secure.summary) + ", \"passes\": " + std::to_string(r.secure.passes) +
             ", \"test_crc32\": " + optional(r.secure.passes == 2 ? ChecksumHex(r.secure.testCrc) : "") +
             ", \"copy_crc32\": " + optional(r.secure.passes == 2 ? ChecksumHex(r.secure.copyCrc) : "") +
             ", \"corrected\": " + JsonTimes(r.secure.corrected) + ", \"suspicious\": " +
             JsonTimes(r.secure.suspicious) + ", \"sectors_asked\": " + std::to_string(r.secure.sectorsAsked) + "}";
    }
    out += "\n]}\n";
    std::fputs(out.c_str(), stdout);
    return;
  }
  size_t ok = 0, incomplete = 0;
  for (size_t i = 0; i < count; ++i) {
    const TrackRipResult& r = report.tracks[i].result;
    const TrackVerdictFields f = fields(i);
    ok += r.Ok();
    incomplete += !r.Ok() && r.fileWritten;
    std::printf("%s\t%02d\t%s\t%s\t%s\t%s\t%s\n", Status(r), row(i) + 1, f.crc32.empty() ? "-" : f.crc32.c_str(),
                Field(f.verdict).c_str(), Field(r.path).c_str(), Field(IncompleteReason(r)).c_str(),
                Field(ReadField(r)).c_str());
  }
  std::printf("%zu tracks: %zu ripped, %zu incomplete, %zu failed\n", count, ok, incomplete,
              count - ok - incomplete);
}

}  // namespace

int CmdRip(const CliArgs& args) {
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s", Help().c_str());
    return 0;
  }
  // Of the stored settings only the drive's read offset counts here: the one
  // `offset find --save` and Preferences keep.
  struct OffsetStore final : SettingsStore {
    SettingsFileStore file{UserSettingsFilePath()};
    bool Read(const std::string& key, std::string& value) const override {
      return (key == setting::kReadOffset.name || key == setting::kReadOffsetFound.name) && file.Read(key, value);
    }
    void Write(const std::string&, const std::string&) override {}
  } store;
  Settings settings(store);
  RipArguments options;
  if (std::string problem = ParseOptions(args, options, settings); !problem.empty())
    return CliError(problem + "\n" + kUsage + " ('sonavel-cli rip --help' lists the options)", 2);
  // A setting that decides what the files hold stops the rip when invalid;
  // any other falls back, with a warning.
  const std::vector<const SettingKey*> decisive = RipOutputKeys(settings);
  for (const SettingKey* key : decisive)
    if (std::string problem = RipSettingProblem(settings, *key); !problem.empty()) return CliError(problem, 2);
  for (SettingOptions group : kSettingOptions)
    for (const SettingKey* key : group)
      if (std::find(decisive.begin(), decisive.end(), key) == decisive.end())
        if (std::string warning = SettingWarning(settings, *key); !warning.empty()) CliError(warning, 0);

  // --dir is the base of ./Music, over a music folder of the environment.
  if (!options.dir.empty() && !options.musicDirGiven) (void)settings.Override(setting::kMusicDir, kMusicFolder);
  RipOptions ripOptions = RipOptionsFrom(settings);
  ripOptions.jobs = options.jobs > 0 ? options.jobs : DefaultRipJobs();

  auto doc = OpenDiscAt(options.letter);
  if (!doc) return 1;
  const int count = int(doc->GetTracks().size());
  if (count == 0) return CliError("no disc, or its table of contents cannot be read");

  if (ripOptions.image && !options.rows.empty())
    return CliError("--tracks cannot be given with --layout image: an image holds the whole disc", 2);
  const bool hidden = settings.Text(setting::kHiddenTrack) != "off" && doc->HasHiddenTrack();
  for (int row : options.rows)
    if (row == 0 && !hidden)
      return CliError(doc->HasHiddenTrack() ? "there is no track 0: the hidden track is turned off"
                                            : "there is no track 0: track 1 starts the disc", 2);
  for (int row : options.rows)
    if (row > count) return CliError("there is no track " + std::to_string(row) + "; the disc has " +
                                         std::to_string(count), 2);
  for (auto& [row, title] : options.titles)
    if (row > count) return CliError("there is no track " + std::to_string(row) + "; the disc has " +
                                         std::to_string(count), 2);
  // Image paths are resolved already: the drive is open.
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0)
    return CliError("cannot use the folder " + options.dir + ": " + std::strerror(errno));

  CancelToken lookupCancel;
  StopSignals signals([&] {
    lookupCancel.Cancel();
    doc->RequestCancel();
  });
  const int failedStatus = 1;
  auto signalStatus = [] { return StopSignals::Received() ? 128 + StopSignals::Received() : 0; };

  if (options.lookup && !ApplyLookup(*doc, settings, options.release, lookupCancel, options.quiet)) {
    if (int s = signalStatus()) return s;
    if (!options.lookupOptional) return failedStatus;
    if (!options.quiet) std::fprintf(stderr, "ripping with the default names\n");
  }
  if (options.haveArtist) doc->SetArtist(options.artist, false);
  if (options.haveAlbum) doc->SetAlbum(options.album, false);
  for (auto& [row, title] : options.titles) doc->SetTrackTitle(row - 1, title);

  // Ascending and each track once, as the checked rows of the list give them.
  std::set<int32_t> chosen;
  for (int row : options.rows) chosen.insert(row - 1);
  if (options.rows.empty()) {
    // The hidden track goes with the whole disc, unless it is silence (Prepare).
    if (hidden) chosen.insert(kHiddenTrackRow);
    for (int i = 0; i < count; ++i) chosen.insert(i);
  }

  RipDisc rip(*doc, std::vector<int32_t>(chosen.begin(), chosen.end()), ripOptions,
              RipNamingFrom(settings, kMusicFolder));
  // Files of the planned names: replaced with --overwrite, kept beside otherwise; never a question.
  struct Answers final : RipQuestions {
    bool overwrite;
    explicit Answers(bool o) : overwrite(o) {}
    Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override {
      return overwrite ? Existing::kReplace : Existing::kKeepBoth;
    }
  } answers(options.overwrite);
  if (sonavel::Status prepared = rip.Prepare(answers); !prepared.ok()) return CliError(prepared.message());
  // A stop asked for before the plan was made still stops the rip.
  if (signalStatus()) doc->RequestCancel();

  const std::string formatName(FormatName(ripOptions.format));
  if (!options.quiet) {
    // The hidden track counts among the disc's tracks once it is planned.
    const int offered = count + (!rip.Rows().empty() && rip.Rows().front() == kHiddenTrackRow);
    const char* reading = ripOptions.secure.mode == ReadMode::kSecure ? "secure read" : "burst read";
    if (ripOptions.image)
      std::fprintf(stderr, "Ripping the whole disc, %zu tracks, into one FLAC image in %s, %d at a time, %s\n",
                   rip.Rows().size(), rip.Folder().c_str(), ripOptions.jobs, reading);
    else
      std::fprintf(stderr, "Ripping %zu of %d tracks to %s as %s, %d at a time, %s\n", rip.Rows().size(), offered,
                   rip.Folder().c_str(), formatName.c_str(), ripOptions.jobs, reading);
    std::fflush(stderr);
  }
  TextProgress progress(*doc, rip.Rows(), isatty(STDERR_FILENO) == 1, options.quiet);
  // The verdicts and the log; a stop signal cancels the database lookup.
  const RipDiscResult report = rip.Run(progress, settings, &lookupCancel, std::time(nullptr));
  progress.Finish();
  if (!report.logError.empty() && !report.logPath.empty()) CliError(report.logError);
  else if (!options.quiet) std::fprintf(stderr, "%s\n", report.summary.c_str());
  if (!report.cueError.empty()) CliError(report.cueError);
  PrintResults(*doc, report, formatName, options.json);
  if (int s = signalStatus()) return s;
  return report.AllOk() ? 0 : failedStatus;
}

}  // namespace sonavel
