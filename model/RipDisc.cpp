// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipDisc.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>

#include "model/DiscModel.h"
#include "model/RipLog.h"
#include "model/RipSummary.h"
#include "model/RipVerify.h"
#include "platform/Settings.h"
#include "rip/PathComponent.h"

namespace sonavel {

namespace {

namespace fs = std::filesystem;

// Passes everything on and remembers which tracks began: RipTracks tells a
// track a cancel kept from starting only by its missing StartTrack.
class StartedTracks final : public RipProgress {
 public:
  explicit StartedTracks(RipProgress& inner) : m_inner(inner) {}
  void StartTrack(int track) override {
    {
      std::lock_guard lock(m_mutex);
      m_started.insert(track);
    }
    m_inner.StartTrack(track);
  }
  void ReportProgress(int track, uint32_t framesDone) override { m_inner.ReportProgress(track, framesDone); }
  void TrackDone(int track, const TrackRipResult& result) override { m_inner.TrackDone(track, result); }
  void Verifying() override { m_inner.Verifying(); }
  bool Started(int track) {
    std::lock_guard lock(m_mutex);
    return m_started.count(track) != 0;
  }

 private:
  RipProgress& m_inner;
  std::mutex m_mutex;
  std::set<int> m_started;
};

}  // namespace

bool RipDiscResult::AllOk() const {
  return std::all_of(tracks.begin(), tracks.end(), [](const RippedTrack& t) { return t.result.Ok(); });
}

int DefaultRipJobs() { return int(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN))); }

RipDisc::RipDisc(DiscModel& model, std::vector<int32_t> rows, const RipOptions& options, RipNaming naming)
    : m_model(model), m_rows(std::move(rows)), m_options(options), m_naming(std::move(naming)) {
  StatusOr<std::vector<RipTarget>> plan = Plan();
  std::string folder = plan.ok() && !plan->empty() ? fs::path(plan->front().path).parent_path().string()
                                                   : m_naming.musicDir;
  std::error_code error;
  fs::path absolute = fs::absolute(folder.empty() ? "." : folder, error);
  m_folder = error ? folder : absolute.lexically_normal().string();
  if (m_folder.size() > 1 && m_folder.back() == '/') m_folder.pop_back();
}

StatusOr<std::vector<RipTarget>> RipDisc::Plan() const {
  std::vector<TrackNameValues> values;
  const std::vector<TrackEntry>& tracks = m_model.GetTracks();
  for (int32_t row : m_rows) {
    TrackNameValues v;
    v.albumArtist = m_model.GetArtist();
    v.album = m_model.GetAlbum();
    v.title = row >= 0 && size_t(row) < tracks.size() ? tracks[size_t(row)].title : std::string();
    v.track = row + 1;
    values.push_back(std::move(v));
  }
  return PlanRip(m_naming, values, FormatExtension(m_options.format));
}

Status RipDisc::Prepare(RipQuestions& questions) {
  StatusOr<std::vector<RipTarget>> planned = Plan();
  if (!planned.ok()) return planned.status();
  std::vector<RipTarget> targets = std::move(planned).value();
  const std::vector<size_t> existing = ExistingTargets(targets);
  if (!existing.empty()) {
    std::vector<std::string> names;
    for (size_t i : existing) names.push_back(std::filesystem::path(targets[i].path).filename().string());
    switch (questions.AskExistingFiles(m_folder, names)) {
      case RipQuestions::Existing::kReplace:
        for (size_t i : existing) targets[i].replace = true;
        break;
      case RipQuestions::Existing::kKeepBoth:
        KeepBoth(targets);
        break;
      case RipQuestions::Existing::kCancel:
        return Status::Cancelled("nothing was ripped");
    }
  }
  std::set<std::string> folders;
  for (const RipTarget& t : targets) folders.insert(fs::path(t.path).parent_path().string());
  for (const std::string& folder : folders)
    if (Status made = MakeFolders(folder); !made.ok()) return made;
  m_model.SetSelectedTracks(m_rows);
  m_model.SetRipPlan(m_rows, std::move(targets), m_options);
  m_model.ClearCancel();
  return Status::Ok();
}

RipDiscResult FinishRip(const DiscModel& model, const std::vector<int32_t>& rows,
                        const std::vector<TrackRipResult>& results, const Settings& settings,
                        const CancelToken* cancel, std::time_t date) {
  RipDiscResult out;
  std::vector<AccurateRipTrackResult> verdicts = VerifyRippedTracks(
      model.GetToc(), rows, results, AccurateRipServerSetting(settings), AccurateRipLimitsSetting(settings, cancel));
  const RipLogEntry entry = MakeRipLogEntry(model, model.ReadOffsetInUse(), rows, results, verdicts, date);
  std::vector<int> numbers;
  for (const RipLogTrack& logged : entry.tracks) {
    RippedTrack track;
    track.row = rows[out.tracks.size()];
    track.number = logged.number;
    track.started = true;
    track.result = logged.result;
    track.verdict = logged.verdict;
    numbers.push_back(track.number);
    out.tracks.push_back(std::move(track));
  }
  verdicts.resize(numbers.size());
  out.logPath = RipLogPath(results);
  if (out.logPath.empty()) out.logError = "No track was ripped, so no rip log was written";
  else out.logError = AppendRipLog(out.logPath, FormatRipLog(entry)).message();
  out.summary = RipSummaryText(numbers, verdicts, out.logPath, out.logError);
  return out;
}

RipDiscResult RipDisc::Run(RipProgress& progress, const Settings& settings, const CancelToken* cancel,
                           std::time_t date) {
  if (m_rows.empty()) return {};
  StartedTracks started(progress);
  const std::vector<TrackRipResult> results = m_model.RipPlannedTracks(started);
  progress.Verifying();
  RipDiscResult out = FinishRip(m_model, m_rows, results, settings, cancel, date);
  for (RippedTrack& track : out.tracks) track.started = started.Started(track.row);
  return out;
}

}  // namespace sonavel
