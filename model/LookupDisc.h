// SPDX-License-Identifier: GPL-3.0-or-later
// The lookup of a disc as one use case, shared by the window program's Query
// CD Info and `sonavel-cli rip --lookup`: look the disc up in the sources of
// the settings, let the front end choose the release, read a CDDB entry not
// read yet, apply the release to the model and fetch its front cover. The
// front ends only wait, choose and show. No window and no GUI toolkit.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/MetadataLookup.h"
#include "platform/CancelToken.h"
#include "platform/Status.h"

namespace sonavel {

class DiscModel;

// What a lookup asks of its front end. The window answers with a busy
// dialog and the release list, the command line from its options.
class LookupQuestions {
 public:
  virtual ~LookupQuestions() = default;
  // Runs `work`, which blocks on the network, to its end. False when the
  // user cancelled: the work was told through its token and has ended
  // before this returns. The window runs it on a worker behind a busy
  // dialog with Cancel; the command line on its own thread, with a token its
  // stop signals cancel. Called on LookupDisc's thread.
  virtual bool Wait(const std::function<void(const CancelToken&)>& work) = 0;
  // The lookup found `releases` (at least one): the index of the one to
  // apply, or nothing to apply none. Called at most once, on LookupDisc's
  // thread.
  virtual std::optional<size_t> ChooseRelease(const std::vector<DiscMetadata>& releases) = 0;
};

struct DiscLookupOutcome {
  enum class Kind {
    kApplied,    // a release was applied
    kFailed,     // nothing was found or read (a CDDB match's artist and album may be applied)
    kCancelled,  // the user or a stop signal cancelled; nothing more was applied
    kNotChosen,  // ChooseRelease chose none; nothing was applied
  };
  Kind kind = Kind::kFailed;
  // kApplied: the release applied (its tracks included).
  DiscMetadata release;
  // kFailed: the failure with its code, the sentence the user reads (CDDB's
  // own message, MusicBrainz's status message), and the server whose answer
  // (or silence) it was, as the user set it, with why in a few words; both
  // empty when no server was asked (the disc has no ID).
  Status status;
  std::string message;
  std::string failedServer;
  std::string failedReason;
  // Sources that failed before the one that answered, one line each
  // ("MusicBrainz has no release with this disc ID").
  std::vector<std::string> notes;
  // kApplied: what the user should know of it, one line each, in the
  // user's language: "the names were matched by track lengths"
  // (NamesMatchedByTrackLengths), "no front cover: <why>".
  std::vector<std::string> warnings;

  // kFailed: the message, then "\n\nServer: <server>\nReason: <reason>"
  // when a server was asked.
  std::string FailureText() const;
};

// The warning of a release matched by track lengths: news, not trouble.
std::string NamesMatchedByTrackLengths();

// Looks the disc of `model` up with `settings`, asks `questions` which
// release, reads the chosen CDDB entry when it was not read, applies the
// release (DiscTexts::ApplyMetadata) and, when settings.coverArt and the
// release has a front cover, fetches it (DiscTexts::SetCover). A CDDB match
// whose entry cannot be read still gives its artist and album. Shows
// nothing and prints nothing. Call it on the thread that owns the model.
DiscLookupOutcome LookupDisc(DiscModel& model, const MetadataLookupSettings& settings, LookupQuestions& questions);

}  // namespace sonavel
