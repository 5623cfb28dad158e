// SPDX-License-Identifier: GPL-3.0-or-later
#include "cddb/CDDBLookup.h"

#include "cddb/CDDB.h"
#include "cddb/CddbSettings.h"
#include "platform/CancelToken.h"
#include "cddb/LastError.h"
#include "platform/Settings.h"

namespace sonavel {

// Reads each of the four values from the settings once, so a lookup that is already running is not
// affected when the settings change later.
CddbLookupSettings CddbLookupSettings::From(const Settings& settings) {
  CddbLookupSettings out;
  const HostPort server = settings.Server(setting::kCddbServer);
  out.server.host = server.host;
  out.server.port = server.port;
  out.contactEmail = settings.Text(setting::kCddbEmail);
  out.protocolLevel = int(settings.Number(setting::kCddbProtocol));
  out.deadlineMs = uint32_t(settings.Number(setting::kCddbDeadlineMs));
  return out;
}

// kFound and kCancelled give null, so a successful or cancelled lookup shows nothing; the other
// four outcomes each have their own fixed text.
const char* CddbLookupResult::Message() const {
  switch (outcome) {
    case CddbLookupOutcome::kNoDiscId: return "An error occurred while retrieving the DISC ID";
    case CddbLookupOutcome::kQueryFailed: return "Cannot Query CD Database. Check your Internet connection.";
    case CddbLookupOutcome::kNoMatch: return "No CD info was found on the Internet. Sorry.";
    case CddbLookupOutcome::kReadFailed: return "Error retriving CD information. Please try again later.";
    case CddbLookupOutcome::kFound:
    case CddbLookupOutcome::kCancelled: return nullptr;
  }
  return nullptr;
}

// Only kQueryFailed and kReadFailed get past the switch, and Message() is never null for them, so
// building a std::string from it below is valid.
Status CddbLookupResult::ToStatus() const {
  switch (outcome) {
    case CddbLookupOutcome::kFound: return Status::Ok();
    case CddbLookupOutcome::kCancelled: return Status::Cancelled("the lookup was cancelled");
    case CddbLookupOutcome::kNoMatch: return Status::NotFound(Message());
    case CddbLookupOutcome::kNoDiscId: return Status::NotFound(Message());
    case CddbLookupOutcome::kQueryFailed:
    case CddbLookupOutcome::kReadFailed: break;
  }
  // 0: the exchange went through, but its reply held nothing to use.
  if (error == 0) return Status::ProtocolError(std::string(Message()) + " (error 0: the reply held no usable match)");
  return lasterror::ToStatus(error, Message());
}

CddbLookupResult LookupCdInfo(const Toc& toc, const CddbLookupSettings& settings, const CancelToken& cancel) {
  CddbLookupResult result;
  // A failed step is reported as cancelled when the token fired meanwhile.
  auto fail = [&](CddbLookupOutcome outcome) {
    // The token is checked again each time fail runs, so a step that fails after a cancel reports
    // kCancelled with kInterrupted, not that step's own error.
    result.outcome = cancel.IsCancelled() ? CddbLookupOutcome::kCancelled : outcome;
    result.error = cancel.IsCancelled() ? lasterror::kInterrupted : lasterror::Get();
    return result;
  };
  try {
    CCDDB cddb;
    cddb.m_contactEmail = settings.contactEmail;
    cddb.m_protocolLevel = settings.protocolLevel;
    cddb.m_deadlineMs = settings.deadlineMs;
    cddb.m_cancel = &cancel;

    // Clearing the error lets a step that fails without setting one, such as a list reply with no
    // match line that parses, report 0, which ToStatus turns into a protocol error.
    lasterror::Set(0);
    if (!CCDDB::GetTrackPositions(toc, result.positions)) return fail(CddbLookupOutcome::kNoDiscId);
    result.discId = CCDDB::ComputeDiscIdFromPositions(result.positions);
    if (cancel.IsCancelled()) return fail(CddbLookupOutcome::kCancelled);

    if (!cddb.Query(settings.server, result.discId, result.positions, result.matches))
      return fail(CddbLookupOutcome::kQueryFailed);
    // A 202 reply parses as success with no matches, so it ends here as kNoMatch.
    if (result.matches.empty()) return fail(CddbLookupOutcome::kNoMatch);

    // Artist and album are copied before the read, so a kReadFailed result still carries them.
    const CCDDBQueryResult& first = result.matches.front();
    result.artist = first.DiscArtist();
    result.album = first.title;
    // The entry is read under the match's own disc id, which can differ from the id computed from
    // the positions.
    if (!cddb.Read(settings.server, first.discId, first.category, result.record))
      return fail(CddbLookupOutcome::kReadFailed);
    if (cancel.IsCancelled()) return fail(CddbLookupOutcome::kCancelled);
    // m_lastStatus holds the read reply's leading status: only a 21x reply went through
    // ParseDiscRecord; any other status leaves record at its defaults.
    result.entryRead = cddb.m_lastStatus >= 210 && cddb.m_lastStatus <= 219;
    result.outcome = CddbLookupOutcome::kFound;
    result.error = 0;
    return result;
  } catch (const std::bad_alloc&) {
    lasterror::Set(lasterror::kNoBuffers);
    // With no matches stored yet, the failure counts as a query failure; once matches exist, it
    // counts as a read failure.
    return fail(result.matches.empty() ? CddbLookupOutcome::kQueryFailed : CddbLookupOutcome::kReadFailed);
  }
}

}  // namespace sonavel
