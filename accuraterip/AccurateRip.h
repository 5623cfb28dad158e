// SPDX-License-Identifier: GPL-3.0-or-later
// The AccurateRip database: the disc identifiers of a table of contents, the
// lookup of a disc's file over HTTP (net/HttpClient.h), the parser of that
// file, and the comparison of a ripped track's checksums with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/HttpClient.h"
#include "platform/CdDrive.h"

namespace sonavel {

class CancelToken;
class Settings;

constexpr const char* kDefaultAccurateRipHost = "www.accuraterip.com";
constexpr int kDefaultAccurateRipPort = 80;

// The identifiers the database knows a pressing by.
struct AccurateRipDiscId {
  // Rows of the track table (TracksFromToc order: row 0 is the first track
  // number) that hold audio, ascending. Their positions here are the
  // database's track positions; the first and last are the disc's first and
  // last audio tracks, whose checksums leave out the edges.
  std::vector<int> audioRows;
  uint32_t id1 = 0;     // audio tracks' start frames plus the lead-out
  uint32_t id2 = 0;     // sum of max(start, 1) * position, plus lead-out * (audio tracks + 1)
  uint32_t cddbId = 0;  // the CDDB disc identifier, over every track
  uint32_t leadOut = 0; // logical block number of the frame after the last track

  size_t AudioTrackCount() const { return audioRows.size(); }
  bool operator==(const AccurateRipDiscId&) const = default;
};

// Computes the identifiers from a table of contents as the document reads
// it. Positions count the audio tracks from 1 in disc order; a data track
// (the control's data bit) counts only through the lead-out. False, leaving
// id untouched, for a table without an audio track or whose addresses
// (starts, then the lead-out) do not ascend.
bool ComputeAccurateRipDiscId(const Toc& toc, AccurateRipDiscId& id);

// "/accuraterip/a/b/c/dBAR-nnn-xxxxxxxx-xxxxxxxx-xxxxxxxx.bin", a, b and c
// the lowest three hexadecimal digits of id1, lowest first.
std::string AccurateRipRequestPath(const AccurateRipDiscId& id);

// One track of one block of a database file.
struct AccurateRipTrackEntry {
  uint8_t confidence = 0;      // how many submissions agree
  uint32_t checksum = 0;       // the track's v1 or v2 checksum
  uint32_t frameChecksum = 0;  // of one frame, for finding other pressings; not used
  bool operator==(const AccurateRipTrackEntry&) const = default;
};

// One block: the header's identifiers and one entry per track.
struct AccurateRipBlock {
  uint32_t id1 = 0;
  uint32_t id2 = 0;
  uint32_t cddbId = 0;
  std::vector<AccurateRipTrackEntry> tracks;
  bool operator==(const AccurateRipBlock&) const = default;
};

// Parses a whole database file: one or more blocks, each a 13-byte header
// (track count, then id1, id2 and the CDDB identifier as 32-bit little-endian
// numbers) and 9 bytes per track (confidence, checksum, frame checksum). An
// empty file or one that ends inside a block is an error: false with error
// set ("empty database file", "truncated database file") and blocks emptied.
// Pure; any bytes are safe.
bool ParseAccurateRipFile(std::string_view bytes, std::vector<AccurateRipBlock>& blocks, std::string& error);

// host[:port] of the database server.
struct AccurateRipServer {
  std::string host = kDefaultAccurateRipHost;  // name or dotted address; empty: none usable
  int port = kDefaultAccurateRipPort;
};

// The server of setting::kAccurateRipServer in force: the command line's
// value, SONAVEL_ACCURATERIP_SERVER, the stored one or the default. A value
// that is not host or host:port gives an empty host, which fails every lookup
// instead of reaching another server.
AccurateRipServer AccurateRipServerSetting(const Settings& settings);

// What the database said about a disc.
struct AccurateRipLookup {
  enum Status { kFound, kNotInDatabase, kFailed };
  Status status = kFailed;
  std::string reason;                    // why it failed, in a few words
  std::vector<AccurateRipBlock> blocks;  // kFound: at least one, all for the disc asked for
};

struct AccurateRipLookupLimits {
  uint32_t waitMs = 2000;        // once connected, the longest silence of the server
  uint32_t deadlineMs = 20000;   // longest time for the whole exchange, name look-up and connect included
  size_t maxBytes = size_t(4) << 20;  // a larger reply, its header included, fails
  const CancelToken* cancel = nullptr;  // when set and cancelled, the lookup stops at once; must outlive it
};

// The limits of the lookup settings: deadlineMs from setting::kCddbDeadlineMs,
// the other fields as default.
AccurateRipLookupLimits AccurateRipLimitsSetting(const Settings& settings, const CancelToken* cancel = nullptr);

// One HTTP/1.0 GET of `path` from `server` within `limits` over its own
// connection: the transport of every AccurateRip request. kInvalidArgument
// "no usable AccurateRip server is set" for a host that could change the URL
// (anything but a name or a dotted address) or a port out of range;
// kCancelled "the lookup was cancelled" for a cancel; the HTTP client's
// error otherwise. Any status is a reply. Blocks the calling thread.
StatusOr<HttpResponse> AccurateRipGet(const AccurateRipServer& server, std::string_view path,
                                      const AccurateRipLookupLimits& limits);

// Fetches the disc's file with one HTTP/1.0 GET over its own connection,
// naming the client "Sonavel/<version>".
// 200: the file is parsed, and every block must carry the disc's
// identifiers and audio track count (kFound); 404: kNotInDatabase; any other
// status, a failed connection, a silent or slow server, a reply cut short or
// too large (status line and header fields included), a reply that is not
// HTTP/1.x (a status line other than "HTTP/1.x DDD ...", two different
// Content-Length values), a bad file, the deadline or a cancel: kFailed with
// the reason ("the lookup was cancelled" for a cancel). Blocks the calling
// thread (any thread); never throws for these failures.
AccurateRipLookup LookUpAccurateRip(const AccurateRipServer& server, const AccurateRipDiscId& disc,
                                    const AccurateRipLookupLimits& limits = {});

// The verdict on one track.
struct AccurateRipTrackResult {
  // kOutOfScope: audio the database does not cover (the hidden track before
  // track 1), so it has no checksum to compare.
  enum Kind { kAccurate, kNotAccurate, kNotInDatabase, kNotChecked, kOutOfScope };
  Kind kind = kNotChecked;
  int confidence = 0;  // kAccurate: the best confidence among the matching blocks
  std::string reason;  // kNotChecked; for kNotInDatabase, kPlaceholderOnly or ""

  // "accurate (confidence N)", "not accurate", "not in database" (with the
  // reason in brackets when there is one),
  // "not checked: <reason>" or "not in AccurateRip's scope".
  std::string Text() const;
  static AccurateRipTrackResult NotChecked(std::string reason);
};

// Why a track is not in the database although its disc is: every entry for
// it is a placeholder.
inline constexpr const char* kPlaceholderOnly = "the database holds only a placeholder for this track";

// Compares the checksums of the audio track at `position` (from 0, an index
// into disc.audioRows) with every block of the lookup: accurate when either
// checksum equals the block's entry for that position and the entry's
// confidence is above 0 (an entry of confidence 0 is a placeholder, not a
// submission); not in the database, with kPlaceholderOnly, when the blocks
// hold only placeholders for it. Only for a track read
// whole; the caller reports any other as NotChecked.
AccurateRipTrackResult CheckAccurateRipTrack(const AccurateRipLookup& lookup, size_t position, uint32_t v1,
                                             uint32_t v2);

}  // namespace sonavel
