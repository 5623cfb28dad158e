// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipReport.h"

#include <cstdio>
#include <filesystem>

#include "model/DiscModel.h"
#include "model/RipSummary.h"
#include "platform/Translate.h"

namespace sonavel {

// The checks run worst first. A cancel that left no error and no file is "not ripped". A doubtful
// read with no other problem is "suspicious". Any other failure is "incomplete" or "failed",
// depending on whether a file was kept. Only a track that is OK can be "not accurate".
RipTrouble TroubleOf(const RippedTrack& track) {
  const TrackRipResult& r = track.result;
  if (!r.Ok() && r.cancelled && r.error.empty() && !r.fileWritten) return RipTrouble::kNotRipped;
  if (!r.Ok()) {
    // As the command line's status: a suspicious track has its best copy
    // (or none, when a file of its name was kept); any other problem counts first.
    if (r.secure.Doubtful() && !r.cancelled && r.error.empty() && r.gaps.empty()) return RipTrouble::kSuspicious;
    // A kept file marks the track incomplete rather than failed, since part of it exists on disk.
    return r.fileWritten ? RipTrouble::kIncomplete : RipTrouble::kFailed;
  }
  if (track.verdict.kind == AccurateRipTrackResult::kNotAccurate) return RipTrouble::kNotAccurate;
  return RipTrouble::kNone;
}

// Labels go through Tr, so the track list shows them in the user's language. kNone gives an empty
// label.
const char* TroubleLabel(RipTrouble trouble) {
  switch (trouble) {
    case RipTrouble::kFailed: return Tr("failed");
    case RipTrouble::kNotRipped: return Tr("not ripped");
    case RipTrouble::kIncomplete: return Tr("incomplete");
    case RipTrouble::kSuspicious: return Tr("suspicious");
    case RipTrouble::kNotAccurate: return Tr("not accurate");
    case RipTrouble::kNone: break;
  }
  return "";
}

// Incomplete and suspicious tracks share one piece of advice. offsetUnknown changes only the
// advice for tracks AccurateRip contradicts, pointing to the offset detection command.
std::string TroubleAdvice(RipTrouble trouble, bool offsetUnknown) {
  switch (trouble) {
    case RipTrouble::kFailed: return Tr("Mend the cause given for each, then rip these tracks again.");
    case RipTrouble::kNotRipped: return Tr("Rip them again when you wish.");
    case RipTrouble::kIncomplete:
    case RipTrouble::kSuspicious: return Tr("Clean the disc and rip these tracks again.");
    case RipTrouble::kNotAccurate:
      return offsetUnknown ? Tr("The drive's offset is unknown: find it with {command}, then rip these tracks again.",
                                {{"command", DetectCommandText()}})
                           : Tr("Clean the disc and rip these tracks again; if they still differ, yours is another "
                                "pressing: nothing to do.");
    case RipTrouble::kNone: break;
  }
  return "";
}

namespace {

// The heading of a group: what its tracks are.
const char* GroupHeading(RipTrouble trouble) {
  switch (trouble) {
    case RipTrouble::kFailed: return Tr("Failed, nothing kept:");
    case RipTrouble::kNotRipped: return Tr("Not ripped, the rip was cancelled:");
    case RipTrouble::kIncomplete: return Tr("Incomplete, the file misses part of the track:");
    case RipTrouble::kSuspicious: return Tr("Suspicious, not proven to be what the disc holds:");
    case RipTrouble::kNotAccurate: return Tr("Not accurate, AccurateRip's submissions differ:");
    case RipTrouble::kNone: break;
  }
  return "";
}

// "Track 02 "Title": reason" for the list under a heading.
std::string TrackLine(const DiscState& model, const RippedTrack& track, RipTrouble trouble) {
  char number[16];
  // Row indexes count from 0, so row 1 prints as "02".
  std::snprintf(number, sizeof number, "%02d", track.row + 1);
  std::string line = Tr("Track {number}", {{"number", number}});
  // The title is added only for a row the model knows, so a row index outside its table gives a
  // line without a title.
  if (model.IsRow(track.row)) line += " \"" + Printable(model.RowEntry(track.row).title) + "\"";
  std::string why;
  // The reason is chosen by trouble. A row cancelled before it started says so, a contradicted
  // track gives its AccurateRip verdict, and every other case gives the result's incomplete
  // reason, which may be empty.
  if (!track.started && trouble == RipTrouble::kNotRipped) why = Tr("cancelled before it began");
  else if (trouble == RipTrouble::kNotAccurate) why = track.verdict.Text();
  else why = IncompleteReason(track.result);
  if (!why.empty()) line += ": " + Printable(why);
  return line;
}

}  // namespace

RipReport MakeRipReport(const DiscState& model, const RipDiscResult& rip, const std::string& folder) {
  RipReport report;
  // Nothing planned gives an empty report: no text, no marks, warning false.
  if (rip.tracks.empty()) return report;
  std::vector<AccurateRipTrackResult> verdicts;
  for (const RippedTrack& t : rip.tracks) {
    report.anyWritten |= t.result.fileWritten;
    // Only tracks that started and finished OK give verdicts to the summary; failed or cancelled
    // rows are left out of its AccurateRip counts.
    if (t.started && t.result.Ok()) verdicts.push_back(t.verdict);
    const RipTrouble trouble = TroubleOf(t);
    if (trouble != RipTrouble::kNone) report.marks.push_back({t.row, trouble});
  }
  std::error_code ec;
  const std::string logPath =
      rip.logPath.empty() ? std::string() : std::filesystem::absolute(rip.logPath, ec).lexically_normal().string();
  report.text = PlainRipSummary(rip.tracks.size(), verdicts, folder, logPath, rip.logError);
  // Groups come in enum order, worst first; each group lists its tracks in plan order.
  for (RipTrouble trouble : {RipTrouble::kFailed, RipTrouble::kNotRipped, RipTrouble::kIncomplete,
                             RipTrouble::kSuspicious, RipTrouble::kNotAccurate}) {
    std::string lines;
    for (const RippedTrack& t : rip.tracks)
      if (TroubleOf(t) == trouble) lines += TrackLine(model, t, trouble) + "\n";
    if (lines.empty()) continue;
    report.text += std::string("\n\n") + GroupHeading(trouble) + " " + TroubleAdvice(trouble, rip.readOffsetUnknown) +
                   "\n" + lines;
    while (report.text.back() == '\n') report.text.pop_back();
  }
  const std::vector<std::string> warnings = rip.Warnings();
  // One blank line parts the warnings from the groups, and each warning then takes its own line.
  if (!warnings.empty()) report.text += "\n";
  for (const std::string& warning : warnings) report.text += "\n" + Printable(warning);
  report.warning = !report.marks.empty() || !warnings.empty();
  return report;
}

}  // namespace sonavel
