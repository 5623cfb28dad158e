// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipDisc.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "model/CoverArt.h"
#include "model/CueSheet.h"
#include "model/DiscModel.h"
#include "model/DriveSettings.h"
#include "model/RipLog.h"
#include "model/RipSummary.h"
#include "model/RipVerify.h"
#include "platform/Settings.h"
#include "platform/CdDrive.h"
#include "platform/ThreadSafety.h"
#include "rip/files/PathComponent.h"
#include "rip/files/SafeFile.h"
#include "platform/Translate.h"

namespace sonavel {

namespace {

namespace fs = std::filesystem;

// Passes everything on and remembers which tracks began: RipTracks tells a
// track a cancel kept from starting only by its missing StartTrack.
class StartedTracks final : public RipProgress {
 public:
  // Keeps only a reference to the wrapped progress, which must outlive this object; in Run it is
  // the caller's progress, and it wraps it for the whole rip.
  explicit StartedTracks(RipProgress& inner) : m_inner(inner) {}
  // Records the track under the lock, then forwards outside it, so the inner StartTrack never runs
  // while m_mutex is held and Started can be asked from another thread at any time.
  void StartTrack(int track) override EXCLUDES(m_mutex) {
    {
      MutexLock lock(m_mutex);
      m_started.insert(track);
    }
    m_inner.StartTrack(track);
  }
  void ReportProgress(int track, uint32_t framesDone) override { m_inner.ReportProgress(track, framesDone); }
  void TrackDone(int track, const TrackRipResult& result) override { m_inner.TrackDone(track, result); }
  void Verifying() override { m_inner.Verifying(); }
  void ReadPass(int track, Pass pass, uint32_t sectors) override { m_inner.ReadPass(track, pass, sectors); }
  void WritingImage(uint64_t done, uint64_t frames) override { m_inner.WritingImage(done, frames); }
  // Asked by Run after RipTracks returned; a track whose StartTrack never came reads false here.
  bool Started(int track) EXCLUDES(m_mutex) {
    MutexLock lock(m_mutex);
    return m_started.count(track) != 0;
  }

 private:
  RipProgress& m_inner;
  Mutex m_mutex;
  std::set<int> m_started GUARDED_BY(m_mutex);
};

}  // namespace

std::string RipDiscResult::TagFailureText(const TagFailure& failure, bool sentence) const {
  // Looks for the ripped track of the failure's row, so the text names the disc's track number
  // rather than the row index.
  const auto ripped = std::find_if(tracks.begin(), tracks.end(), [&](const RippedTrack& t) { return t.row == failure.row; });
  // Without a ripped track of that row, the number falls back to row + 1, e.g. row 4 gives "5".
  const std::string number = std::to_string(ripped == tracks.end() ? failure.row + 1 : ripped->number);
  // Four texts: written or not, each as a sentence for Warnings or as a "warning:" line for the
  // summary.
  const char* text =
      failure.written
          ? (sentence ? Tr("The ReplayGain tags of track {number} were written, but their file's name may not last: "
                           "{reason}")
                      : Tr("warning: the ReplayGain tags of track {number} were written, but their file's name may "
                           "not last: {reason}"))
          : (sentence ? Tr("The ReplayGain tags of track {number} were not written: {reason}")
                      : Tr("warning: the ReplayGain tags of track {number} were not written: {reason}"));
  // Fills {number} and {reason} into whichever of the four texts was picked.
  return FillPlaceholders(text, {{"number", number}, {"reason", failure.error}});
}

std::vector<std::string> RipDiscResult::Warnings() const {
  std::vector<std::string> out;
  // cueError is kept as given, while coverError is only a reason and is wrapped in its own
  // sentence here.
  if (!cueError.empty()) out.push_back(cueError);
  if (!coverError.empty()) out.push_back(Tr("The front cover was not saved: {reason}", {{"reason", coverError}}));
  for (const TagFailure& failure : tagFailures) out.push_back(TagFailureText(failure, true));
  if (!readOffsetWarning.empty()) out.push_back(readOffsetWarning);
  // The unknown offset is a flag and not a text, so its sentence comes from
  // UnknownReadOffsetNotice.
  if (readOffsetUnknown) out.push_back(UnknownReadOffsetNotice());
  return out;
}

bool RipDiscResult::AllOk() const {
  // std::all_of on an empty range is true, which is why a result with no tracks counts as all ok.
  return std::all_of(tracks.begin(), tracks.end(), [](const RippedTrack& t) { return t.result.Ok(); });
}

// sysconf returns -1 when it cannot tell; std::max with 1L clamps that, and 0, to one job.
int DefaultRipJobs() { return int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))); }

RipDisc::RipDisc(const DiscModel& model, std::vector<int32_t> rows, const RipOptions& options, RipNaming naming)
    : m_state(model.State()),
      m_rows(std::move(rows)),
      m_options(options),
      m_naming(std::move(naming)),
      m_prefetch(std::make_shared<AccurateRipPrefetch>()) {
  // An image ignores the rows it was given and takes the disc's image rows before anything is
  // planned.
  if (m_options.image) m_rows = m_state.disc.ImageRows();
  // Both callbacks hold their own shared_ptr to the prefetch, so copies of m_options can call them
  // after this object is gone; they see the entry only once Run has filled it.
  m_options.accurateRip = [prefetch = m_prefetch](int row, const TrackChecksums& sums) {
    return AccurateRipConfidence(*prefetch, row, sums);
  };
  // False until a lookup was made and found the disc; before Run fills the prefetch this always
  // answers false.
  m_options.accurateRipHasDisc = [prefetch = m_prefetch] {
    return prefetch->asked && prefetch->lookup.status == AccurateRipLookup::kFound;
  };
  // The plan is made here only to learn the album folder; a failed or empty plan falls back to the
  // music folder.
  StatusOr<std::vector<RipTarget>> plan = Plan();
  std::string folder = plan.ok() && !plan->empty() ? fs::path(plan->front().path).parent_path().string()
                                                   : m_naming.musicDir;
  std::error_code error;
  // An empty folder is taken as "."; if fs::absolute fails, the folder is kept as it was, possibly
  // relative.
  fs::path absolute = fs::absolute(folder.empty() ? "." : folder, error);
  m_folder = error ? folder : absolute.lexically_normal().string();
  // Drops a trailing slash except on the root, e.g. "/music/" becomes "/music" while "/" stays.
  if (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

RipDisc::~RipDisc() = default;

RipTarget RipDisc::ImageTarget(const std::vector<RipTarget>& tracks) const {
  std::string folder = m_naming.musicDir;
  // Takes the folder of the first planned file that is not the hidden track; the loop stops at the
  // shorter of the two vectors.
  for (size_t i = 0; i < tracks.size() && i < m_rows.size(); ++i)
    if (m_rows[i] != kHiddenTrackRow) {
      folder = fs::path(tracks[i].path).parent_path().string();
      break;
    }
  // Both an empty music folder and a path with no parent end up as ".", so the image path never
  // starts with "/" by accident.
  if (folder.empty()) folder = ".";
  RipTarget image;
  image.plainName = MakePathComponent(State().texts.GetAlbum(), FormatExtension(AudioFormat::Flac));
  image.path = folder + "/" + image.plainName;
  return image;
}

StatusOr<std::vector<RipTarget>> RipDisc::Plan() const {
  std::vector<TrackNameValues> values;
  // One entry per row, in row order, so PlanRip's targets line up index by index with m_rows.
  for (int32_t row : m_rows) {
    TrackNameValues v;
    const DiscState& state = State();
    v.albumArtist = state.texts.GetArtist();
    v.album = state.texts.GetAlbum();
    v.title = state.RowEntry(row).title;
    v.track = row + 1;  // the hidden track is 00
    const DiscMetadata& info = state.texts.GetInfo();
    const std::string& artist = state.texts.GetTrackInfo(row).artist;
    // A track without its own artist takes the album artist.
    v.artist = artist.empty() ? v.albumArtist : artist;
    v.disc = info.discNumber;
    // The year is the date's first four characters, e.g. "1999-04-01" gives "1999"; a shorter date
    // is taken whole.
    v.year = info.date.substr(0, 4);
    v.genre = info.genre;
    values.push_back(std::move(v));
  }
  return PlanRip(m_naming, values, FormatExtension(m_options.format));
}

namespace {

// Whether the album folder `folder` holds the rip of another disc: its log
// names discs, and `id` is none of them.
bool AnotherDiscsFolder(const std::string& folder, const std::string& id) {
  const std::vector<std::string> ids = RipLogDiscIds(folder + "/" + kRipLogName);
  // A folder with no log, or a log that names no disc, does not count as another disc's.
  return !ids.empty() && std::find(ids.begin(), ids.end(), id) == ids.end();
}

}  // namespace

void RipDisc::AvoidAnotherDiscsFolder(std::vector<RipTarget>& targets) {
  // Cleared first, so a notice from an earlier call does not outlive a call that moves nothing.
  m_notice.clear();
  const std::string id = RipLogDiscId(State().disc.GetToc());
  // Without a disc id there is nothing to compare the log against, so the targets stay where they
  // are.
  if (targets.empty() || id.empty()) return;
  // Only the first target's folder is checked; the other targets move only if they lie under it.
  const std::string folder = fs::path(targets.front().path).parent_path().string();
  // The music folder itself (a pattern without folders) keeps every disc's log.
  std::error_code error;
  // Both sides are made absolute and normalized before they are compared, so "music" and
  // "./music/" meet.
  const fs::path music = fs::absolute(m_naming.musicDir.empty() ? "." : m_naming.musicDir, error).lexically_normal();
  const fs::path album = fs::absolute(folder.empty() ? "." : folder, error).lexically_normal();
  // lexically_normal keeps a trailing slash, so a music folder given as "/m/" normalizes to "/m/"
  // and only matches the album "/m" once the slash is added.
  if (folder.empty() || album == music || album.string() + "/" == music.string() ||
      !AnotherDiscsFolder(folder, id))
    return;
  std::string chosen;
  // Tries "<folder> (2)" up to "<folder> (9999)" and takes the first that does not exist or whose
  // log does not name another disc only.
  for (int n = 2; n < 10000 && chosen.empty(); ++n) {
    const std::string candidate = folder + " (" + std::to_string(n) + ")";
    // symlink_status makes a dangling link count as existing, so such a name is only taken if no
    // other disc's log is found through it.
    if (!fs::exists(fs::symlink_status(candidate, error)) || !AnotherDiscsFolder(candidate, id)) chosen = candidate;
  }
  // When every numbered folder is taken by other discs, the targets stay in the original folder
  // and no notice is set.
  if (chosen.empty()) return;
  for (RipTarget& t : targets)
    if (t.path.compare(0, folder.size() + 1, folder + "/") == 0) t.path = chosen + t.path.substr(folder.size());
  fs::path absolute = fs::absolute(chosen, error);
  m_folder = error ? chosen : absolute.lexically_normal().string();
  m_notice = Tr("The folder {folder} holds the rip of another disc (its {log} says so); this disc goes to {chosen}.",
                {{"folder", folder}, {"log", kRipLogName}, {"chosen", chosen}});
}

Status RipDisc::Prepare(RipQuestions& questions) {
  // Digital silence before track 1 is no hidden track: no file, no line.
  if (!m_rows.empty() && m_rows.front() == kHiddenTrackRow && !m_state.disc.HiddenTrackHasAudio()) {
    m_rows.erase(m_rows.begin());
    if (m_rows.empty())
      return Status::InvalidArgument(Tr("there is no hidden track: the audio before track 1 is digital silence"));
  }
  if (m_options.image) {
    if (m_options.format != AudioFormat::Flac)
      return Status::InvalidArgument(Tr("a whole-disc image is lossless: it can be made in FLAC, not in MP3 or Opus"));
    if (std::string problem = m_state.disc.ImageProblem(); !problem.empty())
      return Status::InvalidArgument(Tr("the disc cannot be kept as one image: {reason}", {{"reason", problem}}));
  }
  // Planned after the rows are final, so a dropped hidden track has no target.
  StatusOr<std::vector<RipTarget>> planned = Plan();
  if (!planned.ok()) return planned.status();
  std::vector<RipTarget> targets = std::move(planned).value();
  // An image asks about its one file.
  if (m_options.image) targets = {ImageTarget(targets)};
  // Runs before the existing-file check, so files of another disc are never offered for replacing.
  AvoidAnotherDiscsFolder(targets);
  const std::vector<size_t> existing = ExistingTargets(targets);
  if (!existing.empty()) {
    std::vector<std::string> names;
    for (size_t i : existing) names.push_back(std::filesystem::path(targets[i].path).filename().string());
    // Asked at most once, and only when some planned file exists.
    switch (questions.AskExistingFiles(m_folder, names)) {
      case RipQuestions::Existing::kReplace:
        m_replaces = true;
        // Only the targets that exist are marked; the others are new files anyway.
        for (size_t i : existing) targets[i].replace = true;
        break;
      case RipQuestions::Existing::kKeepBoth:
        KeepBoth(targets);
        break;
      case RipQuestions::Existing::kCancel:
        // Returns before any folder is made, so a cancel leaves the file system untouched.
        return Status::Cancelled(Tr("nothing was ripped"));
    }
  }
  // A set gives each folder once, however many targets share it.
  std::set<std::string> folders;
  for (const RipTarget& t : targets) folders.insert(fs::path(t.path).parent_path().string());
  for (const std::string& folder : folders) {
    if (Status made = MakeFolders(folder); !made.ok()) return made;
    // What a killed rip left here goes before this one writes.
    ImagePartsFolder::RemoveStale(folder.empty() ? "." : folder);
    RemoveStaleHiddenFiles(folder.empty() ? "." : folder);
  }
  if (m_options.image) {
    m_image = targets.front();
    // The parts go beside the image, on the file system that must hold it.
    m_parts.reset();
    StatusOr<std::unique_ptr<ImagePartsFolder>> parts =
        ImagePartsFolder::Make(fs::path(m_image.path).parent_path().string());
    if (!parts.ok()) return parts.status();
    m_parts = std::move(parts).value();
    targets.clear();
    // The targets become one part per row, in row order, so RipTracks writes into the parts folder
    // and not the album folder.
    for (size_t i = 0; i < m_rows.size(); ++i) targets.push_back(RipTarget{m_parts->PartPath(i), true, ""});
  }
  // From here State() answers from the plan's copy rather than m_state.
  m_rip = std::make_unique<PlannedRip>(m_state, m_rows, std::move(targets), m_options);
  return Status::Ok();
}

namespace {

// "Corrected by reading again: tracks 2, 5\n" and "Suspicious (...): track
// 3\n", each when there is such a track, for the summary.
std::string ReadLines(const std::vector<RippedTrack>& tracks) {
  // Builds one line of numbers joined by ", ", with "track" for one and "tracks" for more; no
  // matching track gives "".
  auto line = [&](const char* what, auto pick) {
    std::string numbers;
    size_t count = 0;
    for (const RippedTrack& t : tracks)
      if (pick(t.result)) numbers += (count++ ? ", " : "") + std::to_string(t.number);
    if (!count) return std::string();
    return (count == 1 ? Tr("{what}: track {numbers}", {{"what", what}, {"numbers", numbers}})
                       : Tr("{what}: tracks {numbers}", {{"what", what}, {"numbers", numbers}})) +
           "\n";
  };
  return line(Tr("Corrected by reading again"),
              [](const TrackRipResult& r) { return r.Ok() && r.secure.proof == ReadProof::kCorrected; }) +
         line(Tr("Suspicious, a sector never read the same way twice"),
              [](const TrackRipResult& r) {
                // Leaves out tracks the two later lines report for their own reason.
                return r.secure.Doubtful() && !r.secure.databaseDisagrees && !r.secure.cacheMayHaveAnswered;
              }) +
         line(Tr("Suspicious, AccurateRip disagrees while the other tracks match"),
              [](const TrackRipResult& r) { return r.secure.databaseDisagrees; }) +
         line(Tr("Not proven, the drive's cache may have answered the second read"),
              [](const TrackRipResult& r) { return r.secure.cacheMayHaveAnswered; });
}

RipDiscResult Finish(const PlannedRip& rip, const std::vector<TrackRipResult>& results,
                     std::vector<AccurateRipTrackResult> verdicts, const std::string& lookup, std::time_t date) {
  RipDiscResult out;
  const std::vector<int32_t>& rows = rip.Rows();
  // The log entry is built first; the tracks of the result are taken from it, so the result and
  // the log agree.
  RipLogEntry entry = MakeRipLogEntry(rip, results, verdicts, date);
  entry.accurateRip = lookup;
  std::vector<int> numbers;
  for (const RipLogTrack& logged : entry.tracks) {
    RippedTrack track;
    // Assumes the entry's tracks come one per row in row order: the n-th logged track gets
    // rows[n].
    track.row = rows[out.tracks.size()];
    track.number = logged.number;
    // Marked started here; Run overwrites this from StartedTracks.
    track.started = true;
    track.result = logged.result;
    track.verdict = logged.verdict;
    numbers.push_back(track.number);
    out.tracks.push_back(std::move(track));
  }
  // Trimmed or padded to the number of logged tracks, so RipSummaryText gets the same count of
  // numbers and verdicts.
  verdicts.resize(numbers.size());
  out.logPath = RipLogPath(results);
  // No path means no track was ripped; the note takes the place of the log's error.
  if (out.logPath.empty()) out.logError = Tr("No track was ripped, so no rip log was written");
  else out.logError = AppendRipLog(out.logPath, FormatRipLog(entry)).message();
  // The read lines come first, then the verdicts with the log, then the offset notice and warning.
  out.summary = ReadLines(out.tracks) + RipSummaryText(numbers, verdicts, out.logPath, out.logError);
  out.readOffsetUnknown = !rip.GetReadOffsetChoice().Known();
  if (out.readOffsetUnknown) out.summary += "\n" + UnknownReadOffsetNotice();
  out.readOffsetWarning = rip.GetReadOffsetChoice().warning;
  out.findings = rip.Findings();
  if (!out.readOffsetWarning.empty()) out.summary += "\n" + Tr("warning: {message}", {{"message", out.readOffsetWarning}});
  return out;
}

}  // namespace

RipDiscResult FinishRip(const PlannedRip& rip, const std::vector<TrackRipResult>& results, const Settings& settings,
                        const CancelToken* cancel, std::time_t date) {
  // Does the lookup during verification; the lookup text given to the log is empty.
  return Finish(rip, results,
                VerifyRippedTracks(rip.State().disc.GetToc(), rip.Rows(), results, AccurateRipServerSetting(settings),
                                   AccurateRipLimitsSetting(settings, cancel)),
                {}, date);
}

RipDiscResult FinishRip(const PlannedRip& rip, const std::vector<TrackRipResult>& results,
                        const AccurateRipPrefetch& prefetch, std::time_t date) {
  // Uses the entry fetched before the rip, and its Describe text goes into the log.
  return Finish(rip, results, VerifyRippedTracks(prefetch, rip.Rows(), results), prefetch.Describe(), date);
}

void RipDisc::ImageResults(const ImageResult& image, std::vector<TrackRipResult>& results) const {
  // Every track now points at the image file, whatever happened to it.
  for (TrackRipResult& r : results) {
    r.path = image.path;
    if (image.written) {
      // The image was written: a track's own error stays, and only a track without one takes the
      // image's.
      if (r.error.empty()) r.error = image.error;  // named, but its folder's sync failed
      continue;
    }
    // A track that was never written keeps its own reason rather than the image's.
    if (!r.fileWritten) continue;  // the track's own reason
    r.fileWritten = false;
    r.keptExisting = image.keptExisting;
    // A cancel replaces any other reason; a kept existing image leaves the error as it was.
    if (image.cancelled) r.error = "the rip was cancelled while the image was written; nothing kept";
    else if (!image.keptExisting) r.error = image.error;
  }
}

std::string RipDisc::SetDriveSpeed(const Settings& settings) const {
  const std::optional<int> speed = ParseDriveSpeed(settings.Text(setting::kDriveSpeed));
  // No speed setting: the drive is not touched and nothing is reported.
  if (!speed) return {};
  if (State().disc.IsImageDrive()) return Tr("note: the drive speed is ignored for a disc image");
  if (Status set = State().disc.GetDrive().SetSpeed(*speed); !set.ok()) return Tr("warning: {message}", {{"message", set.message()}});
  return {};
}

RipDiscResult RipDisc::Run(RipProgress& progress, const Settings& settings, const CancelToken* cancel,
                           std::time_t date) {
  // With no rows, or before a successful Prepare, nothing is read and the result is empty.
  if (m_rows.empty() || !m_rip) return {};
  // A local token that is never cancelled, so the rest of Run can take a reference whether or not
  // `cancel` was given.
  const CancelToken never;
  const CancelToken& stop = cancel ? *cancel : never;
  PlannedRip& rip = *m_rip;
  const DriveDisc& disc = rip.State().disc;
  // The tray stays shut from here until the rip's last word, on every path.
  const TrayLock tray(disc.GetDrive());
  const std::string speedNote = SetDriveSpeed(settings);
  // The read offset is settled before any sector is read, so every track is read with it.
  rip.SetReadOffsetChoice(ChooseDriveReadOffset(settings, disc.GetDrive(), disc.IsImageDrive(),
                                                AccurateRipLimitsSetting(settings, &stop), DriveOffsetsCachePath(),
                                                date));
  // The one lookup of the rip, before the first sector is read.
  *m_prefetch = FetchAccurateRip(disc.GetToc(), m_rows, AccurateRipServerSetting(settings),
                                 AccurateRipLimitsSetting(settings, &stop));
  // Wraps `progress` so Run can tell afterwards which tracks began.
  StartedTracks started(progress);
  // A drive's codes are read with the rip, never when the disc is read.
  rip.ReadDriveCodes(stop);
  // Where the search fails the cue sheet goes without those INDEX 00 lines.
  (void)rip.FindPregaps(stop);
  // results[i] is the rip of m_rows[i].
  std::vector<TrackRipResult> results = rip.RipTracks(started, stop);
  std::vector<TagFailure> tagFailures;
  // Tags are written before the image, whose writing takes the album gain.
  const std::optional<GainValue> albumGain = rip.TagReplayGain(results, &tagFailures);
  if (m_options.image) {
    // The image's progress goes through the wrapper, which forwards it to `progress`.
    const ImageResult image = rip.WriteImage(results, m_image, albumGain, stop,
                                             [&](uint64_t done, uint64_t frames) { started.WritingImage(done, frames); });
    ImageResults(image, results);
    // Removes the parts folder once the image is written or has failed.
    m_parts.reset();
  }
  progress.Verifying();
  // Verifies against the entry fetched before the rip, so no second request is made.
  RipDiscResult out = FinishRip(rip, results, *m_prefetch, date);
  const bool written = std::any_of(results.begin(), results.end(), [](const TrackRipResult& r) { return r.fileWritten; });
  const std::vector<uint8_t>& cover = rip.State().texts.GetCover();
  // The cover is saved only when a track file was written and the model has cover bytes.
  if (written && !cover.empty()) {
    StatusOr<std::string> saved = WriteCoverFile(m_folder, cover, m_replaces);
    // kAlreadyExists means a file of its name was kept, which is not reported as a warning.
    if (!saved.ok() && saved.status().code() != StatusCode::kAlreadyExists) {
      out.coverError = saved.status().message();
      out.summary += "\n" + Tr("warning: the front cover was not saved: {reason}", {{"reason", out.coverError}});
    }
  }
  out.tagFailures = std::move(tagFailures);
  for (const TagFailure& failure : out.tagFailures) out.summary += "\n" + out.TagFailureText(failure, false);
  if (!speedNote.empty()) out.summary += "\n" + speedNote;
  // Replaces the true set by Finish with what actually began, so a track a cancel kept from
  // starting reads false.
  for (RippedTrack& track : out.tracks) track.started = started.Started(track.row);
  // An image's tracks are found only through its sheet.
  if (m_options.cueSheet || m_options.image) {
    std::string hidden;
    // The hidden track's file is named on the sheet only when it was ripped as a separate file and
    // written.
    if (!m_options.image && !m_rows.empty() && m_rows.front() == kHiddenTrackRow && !results.empty() &&
        results.front().fileWritten)
      hidden = results.front().path;
    StatusOr<std::string> cue = WriteRipCueSheet(rip.State(), m_rows, results, m_replaces, hidden, m_options.image);
    // A failed sheet does not fail the rip; its reason becomes the first of the warnings.
    if (cue.ok()) out.cuePath = *cue;
    else out.cueError = Tr("The cue sheet was not written: {reason}", {{"reason", cue.status().message()}});
  }
  return out;
}

}  // namespace sonavel
