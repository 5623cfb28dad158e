// SPDX-License-Identifier: GPL-3.0-or-later
#include "musicbrainz/MusicBrainz.h"

#include <cctype>
#include <cstdlib>

#include "platform/Version.h"

namespace sonavel {

namespace {

// The seconds of a Retry-After header; -1 when it is missing or not a plain
// number of seconds (the date form is not used by MusicBrainz).
long RetryAfterSeconds(const MusicBrainzHttpResponse& response) {
  // Only the first header named Retry-After, in any letter case, is read; a later one with the
  // same name is never looked at.
  for (const auto& [name, value] : response.headers) {
    // Names of any length other than the 11 of "retry-after" are skipped before a lowered copy is
    // built.
    if (name.size() != 11) continue;
    std::string lower;
    for (char c : name) lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower != "retry-after") continue;
    size_t i = value.find_first_not_of(" \t");
    size_t j = value.find_last_not_of(" \t\r\n");
    // A value of only spaces and tabs gives -1 here. A value of only line-break characters leaves
    // j at npos, and the digits below come out empty or holding a non-digit, so that also gives
    // -1.
    if (i == std::string::npos) return -1;
    std::string digits = value.substr(i, j - i + 1);
    // At most 9 digits keeps the number below 10^9, which fits a long even where long has 32 bits,
    // so atol cannot overflow. For example " 120\r\n" gives 120, while "1.5" or a date gives -1.
    if (digits.empty() || digits.size() > 9 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
      return -1;
    return std::atol(digits.c_str());
  }
  return -1;
}

}  // namespace

// Every trailing slash is dropped, not just one, so a server ending in "//" still gives a single
// "/ws/2".
std::string MusicBrainzLookupUrl(std::string_view server, const MusicBrainzDiscId& disc) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  // The id's alphabet (letters, digits, '.', '_', '-') and the toc's digits
  // and '+' need no escaping; '+' joins the inc names and the toc numbers.
  return std::string(server) + "/ws/2/discid/" + disc.id +
         "?inc=artist-credits+recordings+labels+release-groups+isrcs&fmt=json&toc=" + disc.toc;
}

std::string MusicBrainzUserAgent(std::string_view contactEmail) {
  std::string agent = std::string(kProgramName) + "/" + kVersion;
  // An empty email leaves the agent as the bare name and version.
  if (!contactEmail.empty()) agent += " ( " + std::string(contactEmail) + " )";
  return agent;
}

MusicBrainzClient::MusicBrainzClient(MusicBrainzOptions options, MusicBrainzFetch fetch, RequestPacer& pacer)
    : m_options(std::move(options)), m_fetch(std::move(fetch)), m_pacer(pacer) {}

StatusOr<MusicBrainzMatch> MusicBrainzClient::Lookup(const MusicBrainzDiscId& disc, int trackCount,
                                                     const std::function<bool()>& cancelled) {
  // The deadline is taken once on the pacer's clock, so the pacer's waits, the fetch and the wait
  // for Retry-After all spend the same timeout.
  const WaitClock& clock = m_pacer.Clock();
  MusicBrainzHttpRequest request;
  request.url = MusicBrainzLookupUrl(m_options.server, disc);
  request.userAgent = MusicBrainzUserAgent(m_options.contactEmail);
  request.deadline = clock.now() + m_options.timeout;
  request.cancelled = cancelled;

  // attempt counts only busy answers; every other status returns from the switch, and the second
  // busy answer ends the loop.
  for (int attempt = 0;; ++attempt) {
    // Each attempt, the retry included, takes its own turn from the shared pacer, so the retry
    // also keeps to one request per interval.
    if (Status turn = m_pacer.Acquire(request.deadline, cancelled); !turn.ok()) {
      // The pacer's timeout gets a sentence that names MusicBrainz; a cancel passes through as the
      // pacer gave it.
      if (turn.code() == StatusCode::kTimedOut) return Status::TimedOut("MusicBrainz: no answer in time");
      return turn;
    }
    StatusOr<MusicBrainzHttpResponse> response = m_fetch(request);
    if (!response.ok()) return response.status().WithContext("MusicBrainz");
    // The cap is checked again on the body the fetch returned, whatever it did with
    // request.maxBytes; the message rounds down to whole MiB.
    if (response->body.size() > request.maxBytes)
      return Status::ProtocolError("MusicBrainz: the reply is larger than " +
                                   std::to_string(request.maxBytes / (1024 * 1024)) + " MiB");
    switch (response->status) {
      case 200:
        return ParseMusicBrainzReply(response->body, disc, trackCount);
      case 404:
        return Status::NotFound("MusicBrainz has no release with this disc ID");
      case 429:  // what some mirrors send for "too fast"
      case 503: {
        const long seconds = RetryAfterSeconds(*response);
        // A missing or unreadable Retry-After waits 1 second. For example, "Retry-After: 3" with
        // 10 s left waits 3 s and asks again, while with 2 s left the retry time passes the
        // deadline and kUnavailable comes at once.
        const SteadyTime retry = clock.now() + std::chrono::seconds(seconds < 0 ? 1 : seconds);
        if (attempt > 0 || retry > request.deadline)
          return Status::Unavailable("MusicBrainz is busy" +
                                     (seconds > 0 ? "; it asks to try again in " + std::to_string(seconds) + " s"
                                                  : std::string("; try again later")));
        // WaitUntil gives ok or kCancelled, so only a cancel leaves here; the loop then takes a
        // new pacer turn.
        if (Status wait = WaitUntil(clock, retry, cancelled); !wait.ok()) return wait;
        continue;
      }
      case 400:
        return Status::InvalidArgument("MusicBrainz refused the disc ID " + disc.id);
      default:
        return Status::ProtocolError("MusicBrainz answered HTTP " + std::to_string(response->status));
    }
  }
}

}  // namespace sonavel
