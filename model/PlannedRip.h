// SPDX-License-Identifier: GPL-3.0-or-later
// The rip's own state: its copy of the disc and its texts, the rows it
// rips, where each goes, how the files are made, the loudness measured and
// the ReplayGain written. RipDisc is the whole use case around it. Nothing
// here is shared with the thread that owns the disc model: a rip runs on one
// thread with its copy, and hands back what it learned (Findings). No window
// and no GUI toolkit.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/DiscModel.h"
#include "model/ReadOffset.h"
#include "platform/CancelToken.h"
#include "rip/files/DiscImage.h"
#include "rip/DiscRipper.h"
#include "rip/encode/ReplayGain.h"
#include "rip/RipProgress.h"

namespace sonavel {

class LoudnessMeter;

// A file whose ReplayGain tags could not be written: the row, the file and
// why, for the report. `written`: the tags were written, but the folder's
// sync failed, so the file's new name may not last.
struct TagFailure {
  int32_t row = 0;
  std::string path;
  std::string error;
  bool written = false;
};

// The files a rip of `rows` (ascending row indexes) of `disc` would make in
// `format`: distinct paths below Music/<artist>/<album>, none replacing
// anything (see PlanRip). Which exist already: ExistingTargets; "keep
// both": KeepBoth.
std::vector<RipTarget> PlanRipTargets(const DiscState& disc, const std::vector<int32_t>& rows, AudioFormat format);

class PlannedRip {
 public:
  // The rip of `rows` of `disc` (copied: the rip's own): targets[i] is
  // where rows[i] goes, in options.format. Any thread; the object then
  // belongs to the thread that rips.
  PlannedRip(DiscState disc, std::vector<int32_t> rows, std::vector<RipTarget> targets, const RipOptions& options);
  PlannedRip(const PlannedRip&) = delete;
  PlannedRip& operator=(const PlannedRip&) = delete;

  const DiscState& State() const { return m_state; }
  const std::vector<int32_t>& Rows() const { return m_rows; }
  const RipOptions& Options() const { return m_options; }

  // The read offset the rip applies: the chosen one once SetReadOffsetChoice
  // was called, otherwise the options' offset for a drive and 0 for a disc
  // image.
  int32_t ReadOffsetInUse() const;
  void SetReadOffsetChoice(const ReadOffsetChoice& choice) { m_offset = choice; }
  // The offset and where it came from; until it is set, the options'
  // offset counts as set by the user.
  ReadOffsetChoice GetReadOffsetChoice() const;

  // A real drive's catalogue number and the ISRCs of the rows neither the
  // disc nor the lookup gave (DriveDisc::ReadDriveCodes), into the copy.
  void ReadDriveCodes(const CancelToken& cancel);
  // The pregaps of a real drive (DriveDisc::FindRipPregaps), into the copy.
  Status FindPregaps(const CancelToken& cancel);

  // Rips every row with RipTracks (options.jobs encoders at once), with
  // the read offset in use, the disc's lead-out, and the checksum skips of
  // the disc's first and last audio tracks; one result per row, in order.
  // `cancel` stops it at the next block.
  std::vector<TrackRipResult> RipTracks(RipProgress& receiver, const CancelToken& cancel);
  // After RipTracks gave `results` (one per row), with options.replayGain:
  // tags every file the rip wrote with its track's ReplayGain and, when
  // every track is complete, the album's, each file rewritten whole beside
  // itself and renamed over (RewriteTags), only while it is the file the
  // rip wrote. A file that cannot be rewritten keeps what it had, and its
  // result says so: its error ("ReplayGain tags not written: ...", or
  // "ReplayGain tags written, but their file's name may not last: ..." when
  // the folder's sync failed) makes it not ok, and a file gone or replaced
  // by another during the rip is no file of this rip (fileWritten false).
  // Each such file is one entry of `failures` when given. ReplayGainLog()
  // then says what each row got. An image's parts (options.image) are not
  // tagged: the album's values, measured when every part was written, are
  // returned for the image.
  std::optional<GainValue> TagReplayGain(std::vector<TrackRipResult>& results,
                                         std::vector<TagFailure>* failures = nullptr);
  // After RipTracks ripped the rows (options.image: parts of raw samples)
  // into `parts`: encodes the image at `target` from frame 0 to the end of
  // the last audio track (WriteDiscImage), the frames before track 1 as
  // silence when the hidden track is not among the rows (its audio is
  // digital silence), tagged with the album's texts and `albumGain`
  // (TagReplayGain's) as both the track's and the album's. Every part must
  // be written; otherwise nothing is made and the result says which track
  // kept the image from being made. `progress` (may be empty) as
  // WriteDiscImage's.
  ImageResult WriteImage(const std::vector<TrackRipResult>& parts, const RipTarget& target,
                         const std::optional<GainValue>& albumGain, const CancelToken& cancel,
                         const std::function<void(uint64_t, uint64_t)>& progress);

  // Per row, the log's text of its ReplayGain ("" for none), and the
  // album's; empty before TagReplayGain or with it off.
  const std::vector<std::string>& ReplayGainLog() const { return m_gainLog; }
  const std::string& AlbumReplayGainLog() const { return m_albumGainLog; }

  // What the rip learned of the disc, for DiscModel::ApplyRipFindings.
  DriveFindings Findings() const;

 private:
  // Where the rip reads from: the open drive, the lead-out, the read offset.
  RipSource MakeRipSource() const;
  // Row `row` as a rip's track, going to `target`.
  TrackJob MakeTrackJob(int row, const RipTarget& target) const;

  DiscState m_state;
  std::vector<int32_t> m_rows;
  std::vector<RipTarget> m_targets;
  RipOptions m_options;
  std::optional<ReadOffsetChoice> m_offset;
  // The loudness of each row, as it was encoded; null where none.
  std::vector<std::shared_ptr<LoudnessMeter>> m_meters;
  std::vector<std::string> m_gainLog;
  std::string m_albumGainLog;
};

}  // namespace sonavel
