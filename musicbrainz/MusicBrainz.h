// SPDX-License-Identifier: GPL-3.0-or-later
// The disc ID lookup of the MusicBrainz web service (/ws/2/discid, JSON):
// the request, its pace and one retry after "busy", and the reply read into
// releases. The HTTP exchange itself is injected as a function, so that the
// program's HTTP client does it and the tests use a server on 127.0.0.1.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "musicbrainz/DiscId.h"
#include "musicbrainz/RequestPacer.h"
#include "platform/Status.h"

namespace sonavel {

inline constexpr const char* kMusicBrainzDefaultServer = "https://musicbrainz.org";
// The largest reply taken; a disc ID that matches many big releases stays
// far below it.
inline constexpr size_t kMusicBrainzMaxReplyBytes = 8 * 1024 * 1024;

// One GET, as the fetch function receives it.
struct MusicBrainzHttpRequest {
  std::string url;
  std::string userAgent;
  SteadyTime deadline;                // the whole exchange ends by then
  std::function<bool()> cancelled;    // may be empty; polled while waiting
  size_t maxBytes = kMusicBrainzMaxReplyBytes;  // a longer body is an error
};

struct MusicBrainzHttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names as sent
  std::string body;
};

// Does one GET and returns the server's answer whatever its status; a Status
// only when there is no answer (network, deadline, cancel, size cap).
using MusicBrainzFetch = std::function<StatusOr<MusicBrainzHttpResponse>(const MusicBrainzHttpRequest&)>;

// Artists as a release or a track credits them.
struct MusicBrainzCredit {
  std::string text;                    // the names joined by their join phrases
  std::vector<std::string> artistIds;  // each credited artist's id, in order
};

struct MusicBrainzTrack {
  int position = 0;  // 1-based within the medium
  std::string title;
  MusicBrainzCredit artist;
  std::string trackId;      // the release track
  std::string recordingId;
  std::vector<std::string> isrcs;
};

struct MusicBrainzMedium {
  int position = 0;  // 1-based within the release
  std::string format;
  int trackCount = 0;
  std::vector<std::string> discIds;
  std::vector<MusicBrainzTrack> tracks;
  // The track before track 1, in its pregap (a hidden track): position 0;
  // empty title and recording when the medium has none.
  MusicBrainzTrack pregap;
};

struct MusicBrainzRelease {
  std::string id;
  std::string title;
  MusicBrainzCredit artist;
  std::string date;     // "1999", "1999-04" or "1999-04-12"; may be empty
  std::string country;
  std::string label;          // the first label, may be empty
  std::string catalogNumber;  // the first catalogue number, may be empty
  std::string barcode;
  std::string releaseGroupId;
  // The Cover Art Archive holds a front cover of this release.
  bool frontCover = false;
  std::vector<MusicBrainzMedium> media;
  // The medium that is this disc: the one whose discs hold the disc ID, or
  // for a match by track lengths the first with the disc's number of
  // tracks. An index into media.
  size_t medium = 0;
  // That medium was matched by the disc ID but lists another number of
  // tracks than the disc has: it may be another edition, as with a match by
  // track lengths.
  bool trackCountDiffers = false;
  int discNumber = 0;  // media[medium].position
  int discTotal = 0;   // media.size()
};

struct MusicBrainzMatch {
  std::vector<MusicBrainzRelease> releases;  // at least one, in the server's order
  // The server knew no disc with this ID and matched the releases by the
  // track lengths of the toc instead: they may be a different pressing.
  // Front ends say so with kMatchedByTrackLengths.
  bool byTrackLengths = false;
};

inline constexpr const char* kMatchedByTrackLengths = "matched by track lengths";

// "{server}/ws/2/discid/{id}?inc=...&fmt=json&toc=..."; a '/' that ends
// `server` is dropped.
std::string MusicBrainzLookupUrl(std::string_view server, const MusicBrainzDiscId& disc);

// "Sonavel/<version> ( <email> )", or "Sonavel/<version>" without an email.
// MusicBrainz asks each client to name itself and its version, and to add a
// way to reach whoever runs it where there is one; the program has no home
// page of its own to name instead, and an invented one would mislead.
std::string MusicBrainzUserAgent(std::string_view contactEmail);

// Reads a 200 reply to the lookup of `disc` with `trackCount` audio tracks.
// kProtocolError naming the fault for a body that is not JSON, is cut short
// or is not shaped as the web service documents; kNotFound when no release
// in it has a medium that fits the disc.
StatusOr<MusicBrainzMatch> ParseMusicBrainzReply(std::string_view body, const MusicBrainzDiscId& disc,
                                                 int trackCount);

struct MusicBrainzOptions {
  std::string server = kMusicBrainzDefaultServer;
  std::string contactEmail;
  std::chrono::milliseconds timeout{15000};  // for the whole lookup, waits included
};

// Looks discs up. Any thread; one lookup at a time per object. Every
// request waits for its turn on `pacer` first.
class MusicBrainzClient {
 public:
  MusicBrainzClient(MusicBrainzOptions options, MusicBrainzFetch fetch, RequestPacer& pacer = MusicBrainzPacer());

  // The releases on this disc. kNotFound "MusicBrainz has no release with
  // this disc ID" when the server has none; kUnavailable when it is still
  // busy (503 or 429) after one wait for Retry-After (or the wait would pass the
  // deadline); kTimedOut, kCancelled and the fetch's network errors as they
  // come; kProtocolError for any other status or a malformed reply.
  StatusOr<MusicBrainzMatch> Lookup(const MusicBrainzDiscId& disc, int trackCount,
                                    const std::function<bool()>& cancelled = {});

 private:
  MusicBrainzOptions m_options;
  MusicBrainzFetch m_fetch;
  RequestPacer& m_pacer;
};

}  // namespace sonavel
