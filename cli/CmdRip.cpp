// SPDX-License-Identifier: GPL-3.0-or-later
// sonavel-cli rip: the command line's side of RipDisc, the rip Start Rip runs
// too. Here are only the options, the answers they give to the rip's
// question, the stop signals and the printers: progress to stderr (drawn in
// place on a terminal only), the results to stdout after the rip, one line
// per track or one JSON document.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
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
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/Cli.h"
#include "cli/Json.h"
#include "model/ReadOffset.h"
#include "model/LookupDisc.h"
#include "model/MetadataLookup.h"
#include "model/RipSummary.h"
#include "model/RipSettings.h"
#include "model/SettingKeys.h"
#include "model/SettingsFile.h"
#include "model/SettingsRegistry.h"
#include "model/RipDisc.h"
#include "model/RipLog.h"
#include "model/DriveSettings.h"
#include "model/RipVerify.h"
#include "platform/Settings.h"

namespace sonavel {

namespace {

constexpr const char* kUsageArguments = "rip LETTER [OPTIONS]";

// The options that set settings, in the groups of the help.
constexpr SettingOptions kSettingOptions[] = {setting::kCddbKeys, setting::kMetadataKeys, setting::kFileKeys,
                                              setting::kReadingKeys};

std::string Help() {
  return UsageText(kUsageArguments) + "\n\n" +
         Tr("Rips tracks of the disc in drive LETTER to Music/<artist>/<album>/<title>.<ext>\n"
         "below the current folder (or DIR), or to the music folder and name pattern\n"
         "given. Tracks are the rows 1..N of the track\n"
         "list in disc order: row 1 is the disc's first track, whatever its number.\n"
         "Row 0 is the hidden track, the audio before track 1 that is not digital\n"
         "silence; it goes with the whole disc (see --hidden-track).\n\n"
         "names:\n") +
         Tr("  --tracks 1,3,...      the tracks to rip (default: all)\n"
         "  --lookup              take the names from the first match of the lookup (see\n"
         "                        --metadata); a failed lookup stops the rip\n"
         "  --release MBID        with --lookup: the MusicBrainz release of this id\n"
         "  --lookup-optional     with --lookup: rip with the default names when it fails\n"
         "  --artist A            the artist (default: Unknown Artist, or the lookup's)\n"
         "  --album B             the album (default: Unknown Album, or the lookup's)\n"
         "  --title N=TEXT        the title of track N (default: Track No. NN, or the\n"
         "                        lookup's); may be repeated\n") +
         SettingOptionsHelp(setting::kCddbKeys) + SettingOptionsHelp(setting::kMetadataKeys) +
         Tr("files:\n"
         "  --dir DIR             make Music/... (or a relative --music-dir) below DIR\n"
         "  --overwrite           replace existing files of the same names with complete\n"
         "                        tracks (default: keep them; new files take names\n"
         "                        ending in \" (2)\", \" (3)\", ...)\n") +
         SettingOptionsHelp(setting::kFileKeys) +
         Tr("reading:\n"
         "  --jobs N              tracks encoded at the same time (default: the number\n"
         "                        of online processors); the files do not depend on it\n") +
         SettingOptionsHelp(setting::kReadingKeys) +
         Tr("the drive:\n"
         "  --eject               eject the disc when the rip ends (or SONAVEL_EJECT=on);\n"
         "                        an eject that fails is a warning\n"
         "  --wait                wait for a disc when the drive has none\n"
         "  --repeat              with --wait and --eject: rip disc after disc; after\n"
         "                        each rip the disc is ejected and the next awaited.\n"
         "                        A disc whose log (with its disc id) lies in its album\n"
         "                        folder already is skipped. stdout then has one line\n"
         "                        per disc, and a count when the loop is stopped:\n"
         "                          disc N  ok|failed|skipped  FOLDER  REASON\n"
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
         "cleanly, with every track's state printed.\n");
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
  bool eject = false, wait = false, repeat = false;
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
  if (args.empty() || args[0].rfind("-", 0) == 0) return Tr("missing drive letter");
  options.letter = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& name = args[i];
    if (name == "--lookup") { options.lookup = true; continue; }
    if (name == "--lookup-optional") { options.lookupOptional = true; continue; }
    if (name == "--overwrite") { options.overwrite = true; continue; }
    if (name == "--quiet") { options.quiet = true; continue; }
    if (name == "--json") { options.json = true; continue; }
    if (name == "--eject") { options.eject = true; continue; }
    if (name == "--wait") { options.wait = true; continue; }
    if (name == "--repeat") { options.repeat = true; continue; }
    const SettingKey* found = nullptr;
    for (SettingOptions group : kSettingOptions)
      if (!found) found = FindSettingOption(group, name);
    if (!found && name != "--tracks" && name != "--artist" && name != "--album" && name != "--title" &&
        name != "--dir" && name != "--jobs" && name != "--release")
      return Tr("unknown option '{option}'", {{"option", name}});
    if (i + 1 >= args.size()) return Tr("{option} needs a value", {{"option", name}});
    const std::string& value = args[++i];
    if (found) {
      options.musicDirGiven |= found == &setting::kMusicDir;
      if (!settings.Override(*found, value)) {
        if (found == &setting::kNamePattern) return name + " '" + value + "': " + NamePatternProblem(value);
        return Tr("{option} '{value}' is not {expected}",
                  {{"option", name}, {"value", value}, {"expected", found->Expectation()}});
      }
    } else if (name == "--artist") {
      options.haveArtist = true, options.artist = value;
    } else if (name == "--album") {
      options.haveAlbum = true, options.album = value;
    } else if (name == "--release") {
      if (value.empty()) return Tr("--release needs the MusicBrainz id of a release");
      options.release = value;
    } else if (name == "--dir") {
      if (value.empty()) return Tr("--dir needs a folder");
      options.dir = value;
    } else if (name == "--jobs") {
      if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos ||
          std::stoi(value) < 1 || std::stoi(value) > 256)
        return Tr("--jobs wants a number from 1 to 256, not '{value}'", {{"value", value}});
      options.jobs = std::stoi(value);
    } else if (name == "--title") {
      size_t eq = value.find('=');
      int row;
      if (eq == std::string::npos || !ParseRow(value.substr(0, eq), row))
        return Tr("--title wants N=TEXT with a track number N, not '{value}'", {{"value", value}});
      options.titles.emplace_back(row, value.substr(eq + 1));
    } else {
      size_t from = 0;
      while (true) {
        size_t comma = value.find(',', from);
        std::string item = value.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        int row;
        if (!ParseRow(item, row, 0)) return Tr("--tracks wants track numbers like 1,3,4, not '{value}'", {{"value", value}});
        options.rows.push_back(row);
        if (comma == std::string::npos) break;
        from = comma + 1;
      }
    }
  }
  if (options.lookupOptional && !options.lookup) return Tr("--lookup-optional goes with --lookup");
  if (!options.release.empty() && !options.lookup) return Tr("--release goes with --lookup");
  if (options.repeat && options.json) return Tr("--repeat cannot be given with --json");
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
    m_previousWake = g_wakeWrite;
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
    // A watcher outside this one hears the signals again.
    g_wakeWrite = m_previousWake;
    const char stop = 0;
    if (m_pipe[1] >= 0) (void)!write(m_pipe[1], &stop, 1);
    m_watcher.join();
  }
  // 0 or the number of the first stop signal.
  static int Received() { return g_signal; }

 private:
  int m_pipe[2];
  int m_previousWake = -1;
  std::thread m_watcher;
  struct sigaction m_oldInt {}, m_oldTerm {}, m_oldHup {};
};

// The display of the rip on stderr: on a terminal one line redrawn in place
// with every active track and the total, at most ten times a second;
// otherwise one line per finished track. Called by the ripper's threads one
// call at a time.
const char* Status(const TrackRipResult& r);

// A status word or "done" as people read it on stderr; stdout keeps the word.
std::string StatusText(const std::string& status) {
  if (status == "done") return Tr("done");
  if (status == "suspicious") return Tr("suspicious");
  if (status == "incomplete") return Tr("incomplete");
  if (status == "failed") return Tr("failed");
  return status;
}

// "  5%": a percentage in three columns.
std::string Percent(uint64_t percent) {
  char text[16];
  std::snprintf(text, sizeof text, "%3d%%", int(percent));
  return text;
}

class TextProgress final : public RipProgress {
 public:
  TextProgress(const DiscState& doc, const std::vector<int32_t>& rows, bool terminal, bool quiet)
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
    const uint64_t done = std::min<uint64_t>(uint64_t(framesDone) + uint64_t(std::max(m_doc.disc.GetFramesPerRead(), 0)),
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
    // The reason is the machine-read REASON field's text, as it is.
    const std::string what = status != "suspicious" ? StatusText(status)
                             : why.rfind(status, 0) == 0 ? StatusText(status) + why.substr(status.size())
                                                         : StatusText(status) + ": " + why;
    char number[16];
    std::snprintf(number, sizeof number, "%02d", track + 1);
    std::fprintf(stderr, "%s\n",
                 Tr("track {number} {status} ({done} of {count})",
                    {{"number", number}, {"status", what}, {"done", std::to_string(m_finished)},
                     {"count", std::to_string(m_count)}})
                     .c_str());
    Draw(true);
  }
  // An image's percentage, drawn in place on a terminal.
  void WritingImage(uint64_t done, uint64_t frames) override {
    if (!m_terminal || m_quiet) return;
    const auto time = std::chrono::steady_clock::now();
    if (done < frames && time - m_lastDraw < std::chrono::milliseconds(100)) return;
    m_lastDraw = time;
    const std::string text = Tr("writing the image: {percent}", {{"percent", Percent(frames ? done * 100 / frames : 100)}});
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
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
    std::fprintf(stderr, "\r\033[K%s%s",
                 Tr("{percent} ({done} of {count} done)",
                    {{"percent", Percent(m_total ? done * 100 / m_total : 100)},
                     {"done", std::to_string(m_finished)}, {"count", std::to_string(m_count)}})
                     .c_str(),
                 line.c_str());
    std::fflush(stderr);
  }

  const DiscState m_doc;  // a copy: the rip changes its own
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
Json JsonTimes(const std::vector<uint32_t>& frames) {
  Json out = Json::array();
  for (uint32_t frame : frames) out.push_back(SectorTime(frame));
  return out;
}

// Text for one tab-separated field: tabs and line breaks would split it.
std::string Field(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return out;
}


// The command line's answers to a lookup: the work runs here, cancelled by
// the stop signals through `cancel`; the release is the first, or the one
// --release names.
class CliLookupQuestions final : public LookupQuestions {
 public:
  CliLookupQuestions(const CancelToken& cancel, std::string release) : m_cancel(cancel), m_release(std::move(release)) {}
  bool Wait(const std::function<void(const CancelToken&)>& work) override {
    work(m_cancel);
    return !m_cancel.IsCancelled();
  }
  std::optional<size_t> ChooseRelease(const std::vector<DiscMetadata>& releases) override {
    MetadataLookupResult found;
    found.releases = releases;
    size_t index = 0;
    if (FindRelease(found, m_release, index)) return std::nullopt;
    return index;
  }

 private:
  const CancelToken& m_cancel;
  std::string m_release;
};

// Fills the names from the lookup's first match (or the release `release`)
// and fetches its cover; false after printing why it failed. A cover that
// cannot be had is a warning.
bool ApplyLookup(DiscModel& doc, const Settings& settings, const std::string& release, const CancelToken& cancel,
                 bool quiet) {
  const MetadataLookupSettings lookup = MetadataLookupSettings::From(settings);
  if (!quiet) {
    const std::string where = lookup.musicBrainz ? settings.Text(setting::kMusicBrainzServer)
                                                 : settings.Text(setting::kCddbServer);
    std::fprintf(stderr, "%s\n", Tr("Looking the disc up on {server}", {{"server", where}}).c_str());
  }
  CliLookupQuestions questions(cancel, release);
  const DiscLookupOutcome outcome = LookupDisc(doc, lookup, questions);
  for (const std::string& note : outcome.notes)
    if (!quiet)
      CliError(Tr("{note}; trying CDDB on {server}", {{"note", note}, {"server", settings.Text(setting::kCddbServer)}}),
               0);
  switch (outcome.kind) {
    case DiscLookupOutcome::Kind::kCancelled: CliError(Tr("lookup cancelled")); return false;
    case DiscLookupOutcome::Kind::kNotChosen: return false;  // FindRelease said why
    case DiscLookupOutcome::Kind::kFailed: {
      std::string text = outcome.status.message().empty() ? Tr("the lookup failed") : outcome.status.message();
      // The status holds the reason already; the server is the news.
      if (!outcome.failedServer.empty())
        text = Tr("{reason}; server: {server}", {{"reason", text}, {"server", outcome.failedServer}});
      CliError(Printable(text));
      return false;
    }
    case DiscLookupOutcome::Kind::kApplied: break;
  }
  for (const std::string& warning : outcome.warnings)
    // Being matched by track lengths is news, not trouble.
    if (warning == NamesMatchedByTrackLengths()) {
      if (!quiet) CliError(warning, 0);
    } else {
      CliError(Tr("warning: {message}", {{"message", Printable(warning)}}), 0);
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
    Json tracks = Json::array();
    for (size_t i = 0; i < count; ++i) {
      const TrackRipResult& r = report.tracks[i].result;
      const TrackVerdictFields f = fields(i);
      const bool two = r.secure.passes == 2;
      tracks.push_back({{"number", row(i) + 1},
                        {"title", JsonText(doc.RowEntry(row(i)).title)},
                        {"path", JsonText(r.path)},
                        {"status", Status(r)},
                        {"reason", JsonText(IncompleteReason(r))},
                        {"crc32", JsonTextOrNull(f.crc32)},
                        {"accuraterip_v1", JsonTextOrNull(f.accurateRipV1)},
                        {"accuraterip_v2", JsonTextOrNull(f.accurateRipV2)},
                        {"accuraterip", JsonText(f.verdict)},
                        {"read", JsonTextOrNull(r.secure.summary)},
                        {"passes", r.secure.passes},
                        {"test_crc32", JsonTextOrNull(two ? ChecksumHex(r.secure.testCrc) : "")},
                        {"copy_crc32", JsonTextOrNull(two ? ChecksumHex(r.secure.copyCrc) : "")},
                        {"corrected", JsonTimes(r.secure.corrected)},
                        {"suspicious", JsonTimes(r.secure.suspicious)},
                        {"sectors_asked", r.secure.sectorsAsked}});
    }
    const Json out = {{"artist", JsonText(doc.Texts().GetArtist())},
                      {"album", JsonText(doc.Texts().GetAlbum())},
                      {"format", format},
                      {"log", report.logError.empty() ? Json(JsonText(report.logPath)) : Json(nullptr)},
                      {"tracks", tracks}};
    std::fputs(DumpJson(out).c_str(), stdout);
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

// What became of one disc.
struct DiscOutcome {
  enum Kind { kRipped, kFailed, kSkipped, kNoDisc, kStopped };
  int status = 0;  // the exit status of a rip of this disc alone
  Kind kind = kRipped;
  std::string folder;  // the album folder; empty when none was planned
  std::string reason;  // empty for kRipped
};

// "there is no track 7; the disc has 5".
std::string NoSuchTrack(int row, int count) {
  return Tr("there is no track {number}; the disc has {count}",
            {{"number", std::to_string(row)}, {"count", std::to_string(count)}});
}

// Ejects the disc of `doc` when it goes, unless told not to or cancelled;
// an eject that fails is a warning.
class EjectAtEnd {
 public:
  EjectAtEnd(const DiscModel& doc, bool eject, bool quiet) : m_doc(doc), m_eject(eject), m_quiet(quiet) {}
  ~EjectAtEnd() {
    if (!m_eject) return;
    if (m_doc.Disc().IsImageDrive()) {
      if (!m_quiet) CliError(Tr("note: a disc image has no tray to eject"), 0);
      return;
    }
    if (sonavel::Status ejected = m_doc.Disc().GetDrive().Eject(); !ejected.ok())
      CliError(Tr("warning: the disc was not ejected: {reason}", {{"reason", ejected.message()}}), 0);
  }
  EjectAtEnd(const EjectAtEnd&) = delete;
  EjectAtEnd& operator=(const EjectAtEnd&) = delete;
  // A stop signal leaves the disc where it is.
  void Cancel() { m_eject = false; }

 private:
  const DiscModel& m_doc;
  bool m_eject;
  const bool m_quiet;
};

// The rip of the disc in the drive, as `sonavel-cli rip` without --repeat
// does it; with skipRipped a disc whose log lies in its album folder
// already is left alone. Ejects the disc at the end with options.eject.
DiscOutcome RipOneDisc(RipArguments& options, Settings& settings, const RipOptions& ripOptions, bool skipRipped) {
  constexpr int failedStatus = 1;
  auto Failed = [](int status, std::string why) { return DiscOutcome{status, DiscOutcome::kFailed, "", std::move(why)}; };
  auto Stopped = [](EjectAtEnd& eject, int status) {
    eject.Cancel();
    return DiscOutcome{status, DiscOutcome::kStopped, "", "interrupted"};
  };
  auto doc = OpenDiscAt(options.letter);
  if (!doc) return {1, DiscOutcome::kFailed, "", "the drive cannot be opened"};
  const int count = int(doc->Tracks().size());
  if (count == 0) {
    CliError(Tr("no disc, or its table of contents cannot be read"));
    return {1, DiscOutcome::kNoDisc, "", "no disc"};
  }
  // From here the disc goes out at the end whatever becomes of it, unless a
  // stop signal ends the rip.
  EjectAtEnd eject(*doc, options.eject, options.quiet);

  if (ripOptions.image && !options.rows.empty())
    return Failed(CliError(Tr("--tracks cannot be given with --layout image: an image holds the whole disc"), 2),
                  "bad usage");
  const bool hidden = OffersHiddenTrack(doc->Disc(), settings, false);
  for (int row : options.rows)
    if (row == 0 && !hidden)
      return Failed(CliError(doc->Disc().HasHiddenTrack() ? Tr("there is no track 0: the hidden track is turned off")
                                                          : Tr("there is no track 0: track 1 starts the disc"),
                             2),
                    "bad usage");
  for (int row : options.rows)
    if (row > count)
      return Failed(CliError(NoSuchTrack(row, count), 2), "bad usage");
  for (auto& [row, title] : options.titles)
    if (row > count)
      return Failed(CliError(NoSuchTrack(row, count), 2), "bad usage");
  // The one cancel of the lookup and the rip.
  CancelToken cancel;
  StopSignals signals([&] { cancel.Cancel(); });
  auto signalStatus = [] { return StopSignals::Received() ? 128 + StopSignals::Received() : 0; };

  if (options.lookup && !ApplyLookup(*doc, settings, options.release, cancel, options.quiet)) {
    if (int s = signalStatus()) return Stopped(eject, s);
    if (!options.lookupOptional) return Failed(failedStatus, "the lookup failed");
    if (!options.quiet) std::fprintf(stderr, "%s\n", Tr("ripping with the default names"));
  }
  if (options.haveArtist) doc->Texts().SetArtist(options.artist, false);
  if (options.haveAlbum) doc->Texts().SetAlbum(options.album, false);
  for (auto& [row, title] : options.titles) doc->Texts().SetTrackTitle(row - 1, title);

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
  if (skipRipped && RipLogHasDisc(rip.Folder(), doc->Disc().GetToc()))
    return {0, DiscOutcome::kSkipped, rip.Folder(), std::string("already ripped: its log is in the folder")};
  // Files of the planned names: replaced with --overwrite, kept beside otherwise; never a question.
  struct Answers final : RipQuestions {
    bool overwrite;
    explicit Answers(bool o) : overwrite(o) {}
    Existing AskExistingFiles(const std::string&, const std::vector<std::string>&) override {
      return overwrite ? Existing::kReplace : Existing::kKeepBoth;
    }
  } answers(options.overwrite);
  if (sonavel::Status prepared = rip.Prepare(answers); !prepared.ok())
    return Failed(CliError(prepared.message()), prepared.message());

  const std::string formatName(FormatName(ripOptions.format));
  if (!options.quiet && !rip.Notice().empty()) std::fprintf(stderr, "%s\n", rip.Notice().c_str());
  if (!options.quiet) {
    // The hidden track counts among the disc's tracks once it is planned.
    const int offered = count + (!rip.Rows().empty() && rip.Rows().front() == kHiddenTrackRow);
    const char* reading = ripOptions.secure.mode == ReadMode::kSecure ? Tr("secure read") : Tr("burst read");
    const std::string tracks = std::to_string(rip.Rows().size()), jobs = std::to_string(ripOptions.jobs);
    if (ripOptions.image)
      std::fprintf(stderr, "%s\n",
                   Tr("Ripping the whole disc, {count} tracks, into one FLAC image in {folder}, {jobs} at a time, "
                      "{reading}",
                      {{"count", tracks}, {"folder", rip.Folder()}, {"jobs", jobs}, {"reading", reading}})
                       .c_str());
    else
      std::fprintf(stderr, "%s\n",
                   Tr("Ripping {count} of {total} tracks to {folder} as {format}, {jobs} at a time, {reading}",
                      {{"count", tracks},
                       {"total", std::to_string(offered)},
                       {"folder", rip.Folder()},
                       {"format", formatName},
                       {"jobs", jobs},
                       {"reading", reading}})
                       .c_str());
    std::fflush(stderr);
  }
  TextProgress progress(rip.State(), rip.Rows(), isatty(STDERR_FILENO) == 1, options.quiet);
  // The verdicts and the log; a stop signal, even one before the plan was
  // made, stops the lookups and the rip.
  const RipDiscResult report = rip.Run(progress, settings, &cancel, std::time(nullptr));
  doc->ApplyRipFindings(report.findings);
  progress.Finish();
  // The summary holds the warnings; where it is not printed, they still are.
  const bool logFailed = !report.logError.empty() && !report.logPath.empty();
  if (logFailed) CliError(report.logError);
  if (!options.quiet && !logFailed) {
    std::fprintf(stderr, "%s\n", report.summary.c_str());
  } else {
    for (const std::string& warning : report.Warnings())
      if (warning != report.cueError) CliError(Tr("warning: {message}", {{"message", warning}}), 0);
  }
  if (!report.cueError.empty()) CliError(report.cueError);
  PrintResults(*doc, report, formatName, options.json);
  if (int s = signalStatus()) return {Stopped(eject, s).status, DiscOutcome::kStopped, rip.Folder(), "interrupted"};
  // The log and the cue sheet are files the rip promised, as the tracks are.
  if (!report.logError.empty() || !report.cueError.empty())
    return {failedStatus, DiscOutcome::kFailed, rip.Folder(),
            !report.logError.empty() ? report.logError : report.cueError};
  if (report.AllOk()) return {0, DiscOutcome::kRipped, rip.Folder(), ""};
  size_t bad = 0;
  for (const RippedTrack& t : report.tracks) bad += !t.result.Ok();
  return {failedStatus, DiscOutcome::kFailed, rip.Folder(),
          std::to_string(bad) + " of " + std::to_string(report.tracks.size()) + " tracks not ripped"};
}

// Waits until the drive at `letter` holds a readable disc and, when
// `previous` is given, one that came after it (the drive was seen empty, or
// its table of contents differs); `seen` (may be null) gets its table. 0
// then; 128 + the signal when `stop` was cancelled by one; 2 for no such
// drive or a disc image. Asks the drive about once a second.
int WaitForDisc(char letter, const Toc* previous, const CancelToken& stop, bool quiet, Toc* seen = nullptr) {
  const DriveEntry* entry = CliDrives().ByLetter(letter);
  if (!entry)
    return CliError(Tr("no drive at letter '{letter}' (see 'sonavel-cli drives')", {{"letter", std::string(1, letter)}}),
                    2);
  if (entry->isImage)
    return CliError(Tr("{letter} is a disc image: it has no tray to wait at", {{"letter", std::string(1, letter)}}), 2);
  const std::shared_ptr<CdSystem> system = CurrentCdSystem();
  bool seenEmpty = previous == nullptr, told = false;
  while (!stop.IsCancelled()) {
    {
      StatusOr<CdDrive> drive = system->Open(size_t(letter - DriveTable::kFirstLetter));
      StatusOr<Toc> toc = drive.ok() ? drive->ReadToc() : StatusOr<Toc>(drive.status());
      if (!toc.ok()) {
        seenEmpty = true;
      } else if (seenEmpty || *toc != *previous) {
        if (seen) *seen = *toc;
        return 0;
      }
    }
    if (!told && !quiet) {
      std::fprintf(stderr, "%s\n", Tr("Waiting for a disc in drive {letter}", {{"letter", std::string(1, letter)}}).c_str());
      std::fflush(stderr);
    }
    told = true;
    pollfd wake{stop.Handle(), POLLIN, 0};
    (void)poll(&wake, 1, 1000);
  }
  return StopSignals::Received() ? 128 + StopSignals::Received() : 130;
}

// sonavel-cli rip --wait --eject --repeat: disc after disc until a stop
// signal, one line per disc on stdout and a count at the end.
int RipDiscs(RipArguments& options, Settings& settings, const RipOptions& ripOptions) {
  CancelToken stop;
  StopSignals signals([&] { stop.Cancel(); });
  size_t count = 0, ripped = 0, failed = 0, skipped = 0;
  std::optional<Toc> last;
  int status = 0;
  while (true) {
    Toc toc;
    status = WaitForDisc(options.letter[0], last ? &*last : nullptr, stop, options.quiet, &toc);
    if (status) break;
    last = toc;
    if (!options.quiet) {
      std::fprintf(stderr, "%s\n", Tr("Disc {number}", {{"number", std::to_string(count + 1)}}).c_str());
      std::fflush(stderr);
    }
    const DiscOutcome disc = RipOneDisc(options, settings, ripOptions, true);
    if (disc.kind == DiscOutcome::kNoDisc) continue;  // taken out before it was read
    ++count;
    const char* kinds[] = {"ok", "failed", "skipped", "failed", "interrupted"};
    std::printf("disc %zu\t%s\t%s\t%s\n", count, kinds[disc.kind], Field(disc.folder).c_str(),
                Field(disc.reason).c_str());
    std::fflush(stdout);
    ripped += disc.kind == DiscOutcome::kRipped;
    failed += disc.kind == DiscOutcome::kFailed;
    skipped += disc.kind == DiscOutcome::kSkipped;
    if (disc.kind == DiscOutcome::kStopped || StopSignals::Received()) {
      status = 128 + StopSignals::Received();
      break;
    }
  }
  std::printf("%zu discs: %zu ripped, %zu failed, %zu skipped%s\n", count, ripped, failed, skipped,
              count > ripped + failed + skipped ? ", 1 interrupted" : "");
  return status;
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
    return CliError(
        problem + "\n" + UsageText(kUsageArguments) + " " + Tr("('sonavel-cli rip --help' lists the options)"), 2);
  // A setting that decides what the files hold stops the rip when invalid;
  // any other falls back, with a warning.
  if (std::string problem = RipOutputProblem(settings); !problem.empty()) return CliError(problem, 2);
  const std::vector<const SettingKey*> decisive = RipOutputKeys(settings);
  for (SettingOptions group : kSettingOptions)
    for (const SettingKey* key : group)
      if (std::find(decisive.begin(), decisive.end(), key) == decisive.end())
        if (std::string warning = SettingWarning(settings, *key); !warning.empty()) CliError(warning, 0);

  if (std::string warning = SettingWarning(settings, setting::kEjectAfterRip); !warning.empty()) CliError(warning, 0);
  options.eject |= settings.Text(setting::kEjectAfterRip) == "on";
  if (options.repeat && (!options.wait || !options.eject))
    return CliError(std::string(Tr("--repeat goes with --wait and --eject")) + "\n" + UsageText(kUsageArguments), 2);


  // --dir is the base of ./Music, over a music folder of the environment, and
  // of a relative --music-dir. The process stays in its folder: relative
  // image paths keep working, and printed paths are the caller's.
  if (!options.dir.empty()) {
    struct stat st;
    if (stat(options.dir.c_str(), &st) != 0)
      return CliError(
          Tr("cannot use the folder {folder}: {reason}", {{"folder", options.dir}, {"reason", std::strerror(errno)}}));
    if (!S_ISDIR(st.st_mode))
      return CliError(
          Tr("cannot use the folder {folder}: {reason}", {{"folder", options.dir}, {"reason", std::strerror(ENOTDIR)}}));
    std::string music = options.musicDirGiven ? settings.Text(setting::kMusicDir) : std::string();
    if (music.empty()) music = kMusicFolder;
    if (music.front() != '/')
      (void)settings.Override(setting::kMusicDir, options.dir + (options.dir.back() == '/' ? "" : "/") + music);
  }
  RipOptions ripOptions = RipOptionsFrom(settings);
  ripOptions.jobs = options.jobs > 0 ? options.jobs : DefaultRipJobs();

  if (options.wait && options.letter.size() != 1)
    return CliError(Tr("'{letter}' is not a drive letter", {{"letter", options.letter}}), 2);
  if (options.repeat) return RipDiscs(options, settings, ripOptions);
  if (options.wait) {
    CancelToken stop;
    StopSignals signals([&] { stop.Cancel(); });
    if (int status = WaitForDisc(options.letter[0], nullptr, stop, options.quiet)) return status;
  }
  return RipOneDisc(options, settings, ripOptions, false).status;
}

}  // namespace sonavel
