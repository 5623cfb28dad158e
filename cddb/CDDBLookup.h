// SPDX-License-Identifier: GPL-3.0-or-later
// Query CD Info without a window: the disc identifier and positions of the
// table of contents the document holds, the query, the first match and the
// read of its entry, as one call that any thread can make. The caller applies the
// result to the document on its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cddb/CDDBRecords.h"
#include "platform/Status.h"

namespace sonavel {

class CancelToken;
class Settings;
struct Toc;

// What a lookup needs from the settings, copied on the caller's thread so the
// lookup can run on another.
struct CddbLookupSettings {
  CCDDBServer server;         // empty host after an invalid setting: fails with 10022
  std::string contactEmail;   // empty: the hello carries the login and host names
  int protocolLevel = 5;
  uint32_t deadlineMs = 20000;  // for each of the query and the read

  static CddbLookupSettings From(const Settings& settings);
};

enum class CddbLookupOutcome {
  kFound,          // a match, and its read completed (entryRead says whether it held an entry)
  kNoDiscId,       // "An error occurred while retrieving the DISC ID"
  kQueryFailed,    // "Cannot Query CD Database. Check your Internet connection."
  kNoMatch,        // "No CD info was found on the Internet. Sorry."
  kReadFailed,     // "Error retriving CD information. Please try again later."
  kCancelled,      // the token fired: no message, nothing to apply
};

struct CddbLookupResult {
  CddbLookupOutcome outcome = CddbLookupOutcome::kNoDiscId;
  int error = 0;  // last-error code of the failed step; 10004 when cancelled; 0 otherwise
  uint32_t discId = 0;
  CCDDBTrackPositions positions;           // tracks and lead-out, once read
  std::vector<CCDDBQueryResult> matches;   // at most CCDDB::kMaxMatches, reply order
  // The first match's artist and album: apply them for kFound and kReadFailed.
  std::string artist, album;
  // kFound only: true when the read reply held an entry, which is in record;
  // false for a reply without one (status outside 210-219, empty body),
  // which leaves the titles as they are.
  bool entryRead = false;
  CCDDBDiscRecord record;

  bool HasMatch() const {
    return outcome == CddbLookupOutcome::kFound || outcome == CddbLookupOutcome::kReadFailed;
  }
  // The message to show the user, or null for none.
  const char* Message() const;
  // The outcome as a Status, for a caller outside the CDDB client: ok for
  // kFound; kCancelled; kNotFound for kNoMatch and for a disc without
  // positions; otherwise Message() with the error's code and words, e.g.
  // "Cannot Query CD Database. Check your Internet connection. (error 10061:
  // connection refused)".
  Status ToStatus() const;
};

// Runs the whole exchange for the disc of `toc` (an empty table, or one
// without an audio track, gives kNoDiscId). Blocks the calling thread (a worker, in the window);
// cancel.Cancel() from any other thread ends it at once, closing the
// connection on the way out; cancel must outlive the call. Nothing is
// shared with the caller but cancel. Never throws.
CddbLookupResult LookupCdInfo(const Toc& toc, const CddbLookupSettings& settings, const CancelToken& cancel);

}  // namespace sonavel
