// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/LookupDisc.h"

#include <utility>

#include "model/DiscModel.h"
#include "platform/Translate.h"

namespace sonavel {

// Uses the outcome's own message and falls back to the status message only when that is empty. The
// server and reason lines are added only when failedServer is set, so a failure without a server
// (no disc ID) shows the message alone.
std::string DiscLookupOutcome::FailureText() const {
  std::string text = message.empty() ? status.message() : message;
  if (!failedServer.empty())
    text += "\n\n" + Tr("Server: {server}", {{"server", failedServer}}) + "\n" +
            Tr("Reason: {reason}", {{"reason", failedReason}});
  return text;
}

// Built through Tr at each call, so the text follows the language in use when the warning is made.
std::string NamesMatchedByTrackLengths() { return Tr("the names were matched by track lengths"); }

namespace {

// A CDDB match whose entry could not be read still names the disc.
void ApplyNames(DiscModel& model, const DiscMetadata& match) {
  // Only these two disc-level names are set; the model's track titles stay as they were.
  model.Texts().SetArtist(match.albumArtist, true);
  model.Texts().SetAlbum(match.album, true);
}

}  // namespace

DiscLookupOutcome LookupDisc(DiscModel& model, const MetadataLookupSettings& settings, LookupQuestions& questions) {
  using Kind = DiscLookupOutcome::Kind;
  DiscLookupOutcome out;
  MetadataLookupResult result;
  // The table is copied out of the model before Wait, so the blocking work reads only this local
  // copy and never the model.
  const Toc toc = model.Disc().GetToc();
  // A false return means the user cancelled; whatever the work left in result is ignored.
  if (!questions.Wait([&result, &toc, &settings](const CancelToken& cancel) {
        result = LookupMetadata(toc, settings, cancel);
      })) {
    out.kind = Kind::kCancelled;
    return out;
  }
  out.notes = result.notes;
  // Wait can return true while the lookup itself ended with a cancelled status; both are reported
  // as a cancel. The notes copied above stay in the outcome either way.
  if (result.status.code() == StatusCode::kCancelled) {
    out.kind = Kind::kCancelled;
    return out;
  }
  // out.kind keeps its default kFailed on this path. When the failing source still gave releases,
  // the first one's artist and album reach the model.
  if (!result.status.ok()) {
    if (!result.releases.empty()) ApplyNames(model, result.releases.front());
    out.status = result.status;
    out.message = result.message;
    out.failedServer = result.failedServer;
    out.failedReason = result.failedReason;
    return out;
  }
  const std::optional<size_t> chosen = questions.ChooseRelease(result.releases);
  // An index past the end counts as no choice, so a front end's bad index never reaches the
  // vector.
  if (!chosen || *chosen >= result.releases.size()) {
    out.kind = Kind::kNotChosen;
    return out;
  }
  DiscMetadata release = std::move(result.releases[*chosen]);
  // LookupMetadata reads at most the first CDDB match, so another match chosen from a list arrives
  // unread and is read here, behind the same busy wait.
  if (release.source == "CDDB" && !release.cddbRead) {
    Status read;
    if (!questions.Wait([&release, &read, &settings](const CancelToken& cancel) {
          read = ReadCddbMatch(release, settings, cancel);
        }) ||
        read.code() == StatusCode::kCancelled) {
      out.kind = Kind::kCancelled;
      return out;
    }
    if (!read.ok()) {
      ApplyNames(model, release);
      out.status = read;
      out.message = read.message();
      // ReadCddbMatch gives no server, so the server is named from the settings.
      out.failedServer = settings.cddbServerText;
      out.failedReason = Tr("the entry could not be read");
      return out;
    }
  }
  model.Texts().ApplyMetadata(release);
  out.kind = Kind::kApplied;
  if (release.byTrackLengths) out.warnings.push_back(NamesMatchedByTrackLengths());
  if (release.trackCountDiffers) {
    int tracks = 0;
    // Counts the model's audio tracks, leaving data tracks out: 12 audio tracks and 1 data track
    // give 12, as in "15 tracks on the medium, 12 on the disc".
    for (const TocTrack& t : model.Disc().GetToc().tracks) tracks += !t.IsData();
    out.warnings.push_back(Tr("the names are those of a medium of another length: {note}",
                              {{"note", TrackCountNote(release, tracks)}}));
  }
  if (settings.coverArt && release.frontCover) {
    // Starts as a cancel, so a wait that ends before the work sets it gives neither a cover nor a
    // warning.
    StatusOr<std::vector<uint8_t>> cover = Status::Cancelled();
    // The cover fetch uses the CDDB deadline from the settings.
    const uint32_t deadline = settings.cddbSettings.deadlineMs;
    const bool waited = questions.Wait([&cover, &settings, &release, deadline](const CancelToken& cancel) {
      cover = FetchFrontCover(settings.coverArtServer, release.releaseId, deadline, cancel);
    });
    // A cancelled fetch leaves the names applied, without a cover.
    if (cover.ok()) model.Texts().SetCover(std::move(*cover));
    else if (waited && !cover.status().IsCancelled())
      out.warnings.push_back(Tr("no front cover: {reason}", {{"reason", cover.status().message()}}));
  }
  out.release = std::move(release);
  return out;
}

}  // namespace sonavel
