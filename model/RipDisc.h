// SPDX-License-Identifier: GPL-3.0-or-later
// The rip of a disc's tracks as one use case, from the plan to the summary,
// shared by the window program and the command line: plan the files, settle
// the files of those names that exist already (through a question the front
// end answers), make the album folder, rip every track with the whole-disc
// engine, verify the rip against AccurateRip, append the rip log and sum it
// up. The front ends only ask, show and print. No window and no GUI toolkit.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "accuraterip/AccurateRip.h"
#include "platform/CancelToken.h"
#include "model/DiscModel.h"
#include "model/PlannedRip.h"
#include "model/RipVerify.h"
#include "platform/Status.h"
#include "rip/files/DiscImage.h"
#include "rip/DiscRipper.h"
#include "rip/files/RipPlan.h"
#include "rip/RipProgress.h"
#include "rip/read/SecureRead.h"

namespace sonavel {

class Settings;

// The one question a rip asks before it touches any file. The window asks
// the user; the command line answers from its options.
class RipQuestions {
 public:
  enum class Existing { kReplace, kKeepBoth, kCancel };
  virtual ~RipQuestions() = default;
  // Files of the planned names exist already in `folder`; `names` are their
  // file names in plan order. kReplace: a track that rips completely
  // replaces its file; kKeepBoth: the new files take numbered names;
  // kCancel: nothing is ripped. Called at most once, on Prepare's thread.
  virtual Existing AskExistingFiles(const std::string& folder, const std::vector<std::string>& names) = 0;
};

// One planned row after the rip.
struct RippedTrack {
  int32_t row = 0;       // index into the track table
  int number = 0;        // the track's number on the disc
  bool started = false;  // false: a cancel came before the track began
  TrackRipResult result;
  AccurateRipTrackResult verdict;
};

// Everything a finished rip reports, for both front ends.
struct RipDiscResult {
  std::vector<RippedTrack> tracks;  // one per planned row, in plan order
  std::string logPath;              // "" when no row was planned
  std::string logError;             // empty when the log was written
  // The account the command line prints: the tracks corrected or
  // suspicious, RipSummaryText (the verdicts, then the log's path or its
  // error), then the read offset's notice and the cover's and the tags'
  // warnings; "" when no row was planned.
  std::string summary;
  // The cue sheet of a whole disc's rip; both empty when none was due
  // (not the whole disc, a track without a file, or the setting off).
  std::string cuePath;
  std::string cueError;
  // Why the front cover was not saved beside the files; empty when it was,
  // when there was none, or when a file of its name was kept.
  std::string coverError;
  // The drive's read offset was not known (kUnknownReadOffsetNotice): no
  // track can be accurate.
  bool readOffsetUnknown = false;
  // Why the drive list's offset for this drive was refused; empty when
  // none was.
  std::string readOffsetWarning;
  // Files whose ReplayGain tags could not be written, as the tagging gave
  // them; each track's result says it too, as its status.
  std::vector<TagFailure> tagFailures;
  // What the rip learned of the disc (pregaps, codes, the read offset
  // used), for DiscModel::ApplyRipFindings on the model's own thread.
  DriveFindings findings;
  // Every fact above that is a warning, one sentence each, in the order
  // both front ends show them: the cue sheet, the cover, the tags, the read
  // offset. Empty when there is none.
  std::vector<std::string> Warnings() const;
  // A tag failure in words, "The ReplayGain tags of track N were not
  // written: <why>" (or "... were written, but their file's name may not
  // last: <why>"); as the summary's line "warning: the ..." unless `sentence`.
  std::string TagFailureText(const TagFailure& failure, bool sentence) const;
  // Every planned track is complete; true when none was planned.
  bool AllOk() const;
};

// After `rip` ripped its rows (results[i] is the rip of its rows[i]): verifies
// them against the database of `settings` (setting::kAccurateRipServer,
// within setting::kCddbDeadlineMs; `cancel`, which may be null, stops the
// lookup), appends the log entry dated `date` to kRipLogName beside the
// first result's file and makes the summary. Every track counts as started.
// Blocks for the lookup: call it off the user interface thread, with
// settings no other thread uses.
RipDiscResult FinishRip(const PlannedRip& rip, const std::vector<TrackRipResult>& results, const Settings& settings,
                        const CancelToken* cancel, std::time_t date);
// The same with the database's entry looked up before the rip: no request.
RipDiscResult FinishRip(const PlannedRip& rip, const std::vector<TrackRipResult>& results,
                        const AccurateRipPrefetch& prefetch, std::time_t date);

// The number of online processors, at least 1: how many tracks both front
// ends encode at once unless told otherwise.
int DefaultRipJobs();

class RipDisc {
 public:
  // A rip of `rows` (ascending, distinct indexes into model's track table)
  // into the files `naming` gives the model's texts as they are now
  // (<music folder>/<artist>/<album>/<title> by default), with `options`
  // (its jobs are the encoders at once). Takes a copy of the model's disc
  // and texts, on the model's thread: the rip reads nothing else of the
  // model, and later changes to it do not reach the rip.
  //
  // options.image: the rip is of the whole disc whatever `rows` says
  // (DriveDisc::ImageRows), into one FLAC image named after the album
  // ("<album>.flac", MakePathComponent) in the folder the name pattern gives
  // the first track, always with its cue sheet. The tracks are ripped into
  // parts in a hidden folder beside it, which goes when this does.
  RipDisc(const DiscModel& model, std::vector<int32_t> rows, const RipOptions& options, RipNaming naming = {});
  ~RipDisc();
  RipDisc(const RipDisc&) = delete;
  RipDisc& operator=(const RipDisc&) = delete;

  // The album folder: the absolute folder of the first planned file (the
  // music folder when the names cannot be planned).
  const std::string& Folder() const { return m_folder; }
  // After Prepare: why the rip goes to another folder than its names give
  // ("The folder <path> holds the rip of another disc ...; this disc goes
  // to <path> (2)."), or "" when it does not.
  const std::string& Notice() const { return m_notice; }
  const std::vector<int32_t>& Rows() const { return m_rows; }
  const RipOptions& Options() const { return m_options; }
  // The rip's copy of the disc and its texts.
  const DiscState& State() const { return m_rip ? m_rip->State() : m_state; }

  // Drops the hidden track (kHiddenTrackRow) from the rows when the audio
  // before track 1 is digital silence (HiddenTrackHasAudio: it reads the
  // drive); kInvalidArgument when it was the only row.
  // Plans the files, asks `questions` once when some of them exist, makes the
  // album folder and makes the plan. Nothing is ripped on failure:
  // kInvalidArgument with the reason when the name pattern cannot name a
  // track; kCancelled when the answer was Cancel; kIoError with "cannot make
  // the folder <path>: <OS text>" when a folder cannot be made. Call it on the
  // thread that may ask (the user interface thread in the window program).
  // When the album folder's rip log names other discs only, the files of
  // another disc are there: they are never offered for replacing, and the
  // rip goes to "<album folder> (2)" (or the first such folder that is free
  // or holds this disc's rip), as Notice() says.
  // An image asks about its one file, and refuses with kInvalidArgument and
  // the reason a format other than FLAC and a disc whose audio is not in one
  // piece (DriveDisc::ImageProblem). A hidden track of digital silence is
  // dropped from an image's rows too: the image holds those frames as
  // silence.
  Status Prepare(RipQuestions& questions);

  // REQUIRES: Prepare succeeded. Locks the drive's tray until it returns
  // (TrayLock) and sets its speed (setting::kDriveSpeed). Looks the disc up in AccurateRip
  // (the database of `settings`, within setting::kCddbDeadlineMs; `cancel`
  // stops it) before the first sector is read, rips the planned rows
  // (RipTracks, through `progress`; in secure mode the entry proves tracks
  // after one read), then calls progress.Verifying() and FinishRip with the
  // same entry. Blocks; runs on any one thread. `cancel` (may be null)
  // stops the lookups and the rip at its next block; tracks it kept from
  // starting have started = false. The result's findings are for the model. With no rows:
  // no rip, no log, an empty result. When the model has a front cover and a
  // track was written, the cover goes to cover.jpg (or .png) in the album
  // folder; a cover that cannot be written adds a warning to the summary.
  // An image is written after the last track (progress.WritingImage) when
  // every part was; each track's result then has the image's path, and is
  // complete only when the image was kept. Otherwise every track says why
  // there is no image.
  RipDiscResult Run(RipProgress& progress, const Settings& settings, const CancelToken* cancel, std::time_t date);

 private:
  StatusOr<std::vector<RipTarget>> Plan() const;
  // Asks the drive for setting::kDriveSpeed when one is set; empty, or a
  // line for the summary: a note for an image, a warning when the drive
  // refuses.
  std::string SetDriveSpeed(const Settings& settings) const;
  // The one file of an image, from the plan of its tracks.
  RipTarget ImageTarget(const std::vector<RipTarget>& tracks) const;
  // Each track's result made the image's (RipDisc::Run).
  void ImageResults(const ImageResult& image, std::vector<TrackRipResult>& results) const;
  // Moves `targets` out of an album folder that holds another disc's rip.
  void AvoidAnotherDiscsFolder(std::vector<RipTarget>& targets);

  DiscState m_state;  // until Prepare made the plan
  std::unique_ptr<PlannedRip> m_rip;
  std::vector<int32_t> m_rows;
  RipOptions m_options;
  RipNaming m_naming;
  std::string m_folder;
  std::string m_notice;  // Notice()
  // The lookup before the rip; options.accurateRip reads it.
  std::shared_ptr<AccurateRipPrefetch> m_prefetch;
  bool m_replaces = false;  // the answer was to replace existing files
  RipTarget m_image;        // an image's file
  std::unique_ptr<ImagePartsFolder> m_parts;  // an image's, from Prepare until the image is made
};

}  // namespace sonavel
