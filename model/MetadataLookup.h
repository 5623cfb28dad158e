// SPDX-License-Identifier: GPL-3.0-or-later
// Where the names of a disc come from: CDDB, MusicBrainz or MusicBrainz with
// CDDB behind it. One call looks the disc up in the sources of the setting,
// in order, and gives every release (or CDDB match) found by the first source
// that knows the disc, each as a DiscMetadata the model applies as a whole.
// No window and no GUI toolkit; the lookup blocks the thread that runs it,
// which is a worker in the window program.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cddb/CDDB.h"
#include "cddb/CDDBLookup.h"
#include "cddb/CddbSettings.h"
#include "musicbrainz/MusicBrainz.h"
#include "platform/Settings.h"
#include "platform/Status.h"

namespace sonavel {

class CancelToken;
struct Toc;

namespace setting {

bool IsMetadataSources(std::string_view text);
bool IsWebServer(std::string_view text);
bool IsReleaseChoice(std::string_view text);

inline constexpr SettingChoice kMetadataSourceChoices[] = {
    {"cddb", "CDDB"}, {"musicbrainz", "MusicBrainz"}, {"musicbrainz,cddb", "MusicBrainz, then CDDB"}};
inline constexpr SettingKey kMetadataSources{
    .name = "lookup/sources",
    .variable = "SONAVEL_METADATA",
    .fallback = "cddb",
    .option = "--metadata",
    .valueName = "SOURCES",
    .help = "where to look the disc up: cddb, musicbrainz, or musicbrainz,cddb (the first that knows the disc)",
    .expected = "cddb, musicbrainz or musicbrainz,cddb",
    .check = IsMetadataSources,
    .group = SettingGroup::kMetadata,
    .choices = kMetadataSourceChoices,
};
inline constexpr SettingKey kMusicBrainzServer{
    .name = "musicbrainz/server",
    .variable = "SONAVEL_MUSICBRAINZ_SERVER",
    .fallback = "https://musicbrainz.org",
    .option = "--musicbrainz-server",
    .valueName = "URL",
    .help = "the MusicBrainz web service, path /ws/2/discid",
    .expected = "an http:// or https:// address without a query",
    .check = IsWebServer,
    .group = SettingGroup::kMetadata,
};
inline constexpr SettingKey kCoverArtServer{
    .name = "coverart/server",
    .variable = "SONAVEL_COVERART_SERVER",
    .fallback = "https://coverartarchive.org",
    .option = "--coverart-server",
    .valueName = "URL",
    .help = "the cover art archive, path /release/MBID/front-500",
    .expected = "an http:// or https:// address without a query",
    .check = IsWebServer,
    .group = SettingGroup::kMetadata,
};
inline constexpr SettingChoice kCoverArtChoices[] = {{"1", "Fetch, embed and save"}, {"0", "Leave out"}};
inline constexpr SettingKey kCoverArt{
    .name = "coverart/fetch",
    .variable = "SONAVEL_COVER_ART",
    .fallback = "1",
    .option = "--cover-art",
    .valueName = "0|1",
    .help = "1: fetch the front cover of a MusicBrainz release, embed it and write cover.jpg",
    .min = 0,
    .max = 1,
    .group = SettingGroup::kMetadata,
    .choices = kCoverArtChoices,
};
inline constexpr SettingChoice kReleaseChoiceChoices[] = {{"ask", "Ask which"}, {"first", "Take the first"}};
inline constexpr SettingKey kReleaseChoice{
    .name = "lookup/several",
    .variable = "SONAVEL_RELEASE_CHOICE",
    .fallback = "ask",
    .option = "--release-choice",
    .valueName = "ask|first",
    .help = "when several releases match: ask which (in the window), or take the first",
    .expected = "ask or first",
    .check = IsReleaseChoice,
    .group = SettingGroup::kWindow,
    .choices = kReleaseChoiceChoices,
};

}  // namespace setting

// MusicBrainz's artist of releases by many artists.
inline constexpr const char* kVariousArtists = "Various Artists";

// One track's names and identifiers as a lookup gives them. Empty texts are
// unknown.
struct TrackMetadata {
  std::string title;
  std::string artist;  // the track's own credit; empty when it is the album's
  std::string isrc;                // the first of isrcs, or the disc's
  std::vector<std::string> isrcs;  // every ISRC of the recording
  std::string releaseTrackId;
  std::string recordingId;
  std::vector<std::string> artistIds;
};

// One release (MusicBrainz) or one match (CDDB): everything a lookup puts in
// the model. Empty texts and zero numbers are unknown.
struct DiscMetadata {
  std::string source;  // "MusicBrainz" or "CDDB"
  std::string album;
  std::string albumArtist;
  std::vector<std::string> albumArtistIds;
  std::string date;
  std::string genre;
  std::string country;
  std::string label;
  std::string catalogNumber;
  std::string barcode;
  std::string format;  // the medium's, e.g. "CD"
  int discNumber = 0;
  int discTotal = 0;
  std::string releaseId;
  std::string releaseGroupId;
  bool byTrackLengths = false;  // MusicBrainz matched by track lengths only
  // The medium matched by the disc ID lists mediumTracks tracks, not the
  // disc's number: not to be taken without a look.
  bool trackCountDiffers = false;
  int mediumTracks = 0;
  bool frontCover = false;      // the cover art archive has a front cover
  std::vector<TrackMetadata> tracks;  // in disc order; may be shorter than the disc
  TrackMetadata hiddenTrack;          // the medium's pregap track; empty title: none

  // CDDB only: the match, and whether its entry (titles, year, genre) has
  // been read. A match not read is read before it is applied.
  std::string cddbCategory;
  uint32_t cddbDiscId = 0;
  bool cddbRead = false;
};

// One line for a list of releases: title, artist, date, country, label and
// catalogue number, barcode, format and "disc 2 of 3"; "matched by track
// lengths" and TrackCountNote when so. For CDDB: category, artist and title.
std::string DescribeRelease(const DiscMetadata& release);

// "5 tracks on the medium, 3 on the disc"; empty when the counts agree.
std::string TrackCountNote(const DiscMetadata& release, int discTracks);

// The release a choice without asking takes: the first whose medium lists
// the disc's number of tracks, else the first. REQUIRES: releases not empty.
size_t FirstFittingRelease(const std::vector<DiscMetadata>& releases);

// What a lookup needs from the settings, copied on the caller's thread.
struct MetadataLookupSettings {
  bool musicBrainz = false;  // ask MusicBrainz first
  bool cddb = true;          // ask CDDB (after MusicBrainz when both)
  MusicBrainzOptions musicBrainzOptions;
  CddbLookupSettings cddbSettings;
  std::string coverArtServer;
  bool coverArt = true;
  bool askWhenSeveral = true;
  std::string cddbServerText;  // the CDDB server as the user set it, for messages

  static MetadataLookupSettings From(const Settings& settings);
  // "MusicBrainz", "CDDB" or "MusicBrainz, then CDDB", for messages.
  std::string SourcesText() const;
};

struct MetadataLookupResult {
  // Ok when releases holds at least one; otherwise the last source's
  // failure with the sentence the user reads (kCancelled for a cancel).
  Status status;
  // The sentence a window shows for a failure: CDDB's own messages
  // without the error code, MusicBrainz's status message.
  std::string message;
  std::vector<DiscMetadata> releases;
  // A source that failed before the one that answered, one line each
  // ("MusicBrainz has no release with this disc ID"), for the front end.
  std::vector<std::string> notes;
  // For a failure: the server whose answer (or silence) it was, as the user
  // set it, and why, in a few words; both empty when no server was asked
  // (the disc has no ID, or a cancel).
  std::string failedServer;
  std::string failedReason;
};

// Looks the disc of `toc` up in the sources of `settings`, in order; the
// first that finds it wins. Blocks; any thread; cancel.Cancel() from another
// thread ends it soon. A CDDB result has its first match read.
MetadataLookupResult LookupMetadata(const Toc& toc, const MetadataLookupSettings& settings,
                                    const CancelToken& cancel);

// Reads the CDDB entry of `match` when it has not been read (a match other
// than the first, chosen from a list). Blocks; any thread.
Status ReadCddbMatch(DiscMetadata& match, const MetadataLookupSettings& settings, const CancelToken& cancel);

// The CDDB disc identifier of `toc`, with the start of each track in frames
// (2 seconds added, as CDDB counts) and the disc's length in whole seconds.
struct CddbDiscIdInfo {
  uint32_t id = 0;
  std::vector<int> offsets;
  int seconds = 0;
};
// kInvalidArgument "An error occurred while retrieving the DISC ID" when the
// table gives none.
StatusOr<CddbDiscIdInfo> CddbDiscIdOf(const Toc& toc);

// The most CDDB matches a lookup keeps; a list this long was cut.
inline constexpr size_t kMaxCddbMatches = CCDDB::kMaxMatches;

// The MusicBrainz disc ID of the audio tracks of `toc`.
StatusOr<MusicBrainzDiscId> MusicBrainzDiscIdOf(const Toc& toc);

// A fetch for MusicBrainzClient over the program's HTTP client: the
// request's deadline (on the steady clock), its size cap and `cancel`,
// which must outlive every call.
MusicBrainzFetch HttpMusicBrainzFetch(const CancelToken& cancel);

// The largest cover taken.
inline constexpr size_t kCoverArtMaxBytes = 10 * 1024 * 1024;

// The front cover of release `releaseId` from `server`
// ({server}/release/{id}/front-500, redirects followed): a JPEG or PNG
// file's bytes. kNotFound when the archive has none; kProtocolError when
// the answer is no JPEG or PNG or is larger than kCoverArtMaxBytes; the
// network's failures as they come. Blocks; any thread.
StatusOr<std::vector<uint8_t>> FetchFrontCover(std::string_view server, const std::string& releaseId,
                                               uint32_t deadlineMs, const CancelToken& cancel);

}  // namespace sonavel
