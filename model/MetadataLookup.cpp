// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/MetadataLookup.h"

#include <algorithm>
#include <chrono>

#include "cdaccess/Toc.h"
#include "cddb/CDDB.h"
#include "cddb/CddbSettings.h"
#include "platform/CancelToken.h"
#include "net/HttpClient.h"
#include "platform/CdDrive.h"
#include "rip/files/CoverImage.h"
#include "platform/Translate.h"
#include "rip/files/CoverImage.h"

namespace sonavel {

namespace setting {

// Only these three exact texts pass, so "cddb,musicbrainz" is rejected.
// MetadataLookupSettings::From later finds each source by substring.
bool IsMetadataSources(std::string_view text) {
  return text == "cddb" || text == "musicbrainz" || text == "musicbrainz,cddb";
}

bool IsWebServer(std::string_view text) {
  std::string_view rest;
  if (text.rfind("http://", 0) == 0) rest = text.substr(7);
  else if (text.rfind("https://", 0) == 0) rest = text.substr(8);
  else return false;
  if (rest.empty() || rest[0] == '/' || rest.size() > 200) return false;
  for (char c : rest)
    if (static_cast<unsigned char>(c) <= ' ' || c == '?' || c == '#' || c == '\x7f') return false;
  return true;
}

bool IsReleaseChoice(std::string_view text) { return text == "ask" || text == "first"; }

}  // namespace setting

namespace {

std::string WithoutSlash(std::string_view server) {
  while (!server.empty() && server.back() == '/') server.remove_suffix(1);
  return std::string(server);
}

// A release without an artist credit of its own: its tracks' artist when
// they all have the same, "Various Artists" when they differ (MusicBrainz's
// name for a release of many artists), else "Unknown Artist".
std::string AlbumArtistOfTracks(const std::vector<TrackMetadata>& tracks) {
  // Tracks without an artist are skipped, so {"A", "", "A"} gives "A", {"A", "B"} gives "Various
  // Artists" and all-empty gives "Unknown Artist".
  std::string common;
  for (const TrackMetadata& t : tracks) {
    if (t.artist.empty()) continue;
    if (common.empty()) common = t.artist;
    else if (common != t.artist) return kVariousArtists;
  }
  return common.empty() ? std::string(kUnknownArtist) : common;
}

TrackMetadata FromTrack(const MusicBrainzTrack& track) {
  TrackMetadata t;
  t.title = track.title;
  t.artist = track.artist.text;
  t.artistIds = track.artist.artistIds;
  t.releaseTrackId = track.trackId;
  t.recordingId = track.recordingId;
  t.isrcs = track.isrcs;
  // isrc stays empty when the recording has no ISRC.
  if (!track.isrcs.empty()) t.isrc = track.isrcs.front();
  return t;
}

DiscMetadata FromRelease(const MusicBrainzRelease& release, bool byTrackLengths) {
  DiscMetadata out;
  out.source = "MusicBrainz";
  out.album = release.title;
  out.albumArtist = release.artist.text;
  out.albumArtistIds = release.artist.artistIds;
  out.date = release.date;
  out.country = release.country;
  out.label = release.label;
  out.catalogNumber = release.catalogNumber;
  out.barcode = release.barcode;
  out.discNumber = release.discNumber;
  out.discTotal = release.discTotal;
  out.releaseId = release.id;
  out.releaseGroupId = release.releaseGroupId;
  out.byTrackLengths = byTrackLengths;
  out.trackCountDiffers = release.trackCountDiffers;
  out.frontCover = release.frontCover;
  // Only the medium at index release.medium is taken. An index out of range leaves format,
  // mediumTracks, tracks and the hidden track empty.
  if (release.medium < release.media.size()) {
    const MusicBrainzMedium& medium = release.media[release.medium];
    out.format = medium.format;
    // Uses the number of listed tracks, and medium.trackCount only when the list is empty.
    out.mediumTracks = medium.tracks.empty() ? medium.trackCount : int(medium.tracks.size());
    for (const MusicBrainzTrack& track : medium.tracks) {
      // Positions outside 1..kMaxTrackNumber are dropped, and the vector grows to the highest
      // position. Positions 1 and 3 give three entries with an empty second one, and a repeated
      // position keeps the later track.
      if (track.position < 1 || track.position > kMaxTrackNumber) continue;
      if (out.tracks.size() < size_t(track.position)) out.tracks.resize(size_t(track.position));
      out.tracks[size_t(track.position - 1)] = FromTrack(track);
    }
    // A pregap is kept when either its title or its recording ID is known; a missing title gets
    // the fixed hidden-track title.
    if (!medium.pregap.title.empty() || !medium.pregap.recordingId.empty()) {
      out.hiddenTrack = FromTrack(medium.pregap);
      if (out.hiddenTrack.title.empty()) out.hiddenTrack.title = kHiddenTrackTitle;
    }
  }
  // Runs after the tracks are filled, because the fallback is derived from their artists.
  if (out.albumArtist.empty()) out.albumArtist = AlbumArtistOfTracks(out.tracks);
  return out;
}

// Marks the match as read. Genre is overwritten even when empty, and the date only when the year
// is positive. Tracks are replaced by bare titles while album and artist stay.
void FillFromRecord(DiscMetadata& out, const CCDDBDiscRecord& record) {
  out.cddbRead = true;
  if (record.year > 0) out.date = std::to_string(record.year);
  out.genre = record.genre;
  out.tracks.clear();
  for (const std::string& title : record.trackTitles) {
    TrackMetadata track;
    track.title = title;
    out.tracks.push_back(std::move(track));
  }
}

MetadataLookupResult LookupMusicBrainz(const Toc& toc, const MetadataLookupSettings& settings,
                                       const CancelToken& cancel) {
  MetadataLookupResult out;
  StatusOr<MusicBrainzDiscId> disc = MusicBrainzDiscIdOf(toc);
  if (!disc.ok()) {
    // No server was asked, so failedServer and failedReason stay empty.
    out.status = disc.status();
    out.message = Tr("An error occurred while retrieving the DISC ID");
    return out;
  }
  int audioTracks = 0;
  for (const TocTrack& t : toc.tracks) audioTracks += !t.IsData();
  MusicBrainzClient client(settings.musicBrainzOptions, HttpMusicBrainzFetch(cancel));
  // The client's stop callback polls the same token that the fetch gets.
  StatusOr<MusicBrainzMatch> match = client.Lookup(*disc, audioTracks, [&cancel] { return cancel.IsCancelled(); });
  if (!match.ok()) {
    // Any failure while the token is cancelled is reported as a cancel with no server named, which
    // makes LookupMetadata stop instead of trying CDDB.
    out.status = cancel.IsCancelled() ? Status::Cancelled(Tr("the lookup was cancelled")) : match.status();
    out.message = out.status.message();
    if (!cancel.IsCancelled()) {
      out.failedServer = settings.musicBrainzOptions.server;
      out.failedReason = out.status.message();
    }
    return out;
  }
  // Every release shares the match's byTrackLengths flag.
  for (const MusicBrainzRelease& release : match->releases)
    out.releases.push_back(FromRelease(release, match->byTrackLengths));
  return out;
}

MetadataLookupResult LookupCddb(const Toc& toc, const MetadataLookupSettings& settings, const CancelToken& cancel) {
  MetadataLookupResult out;
  const CddbLookupResult r = LookupCdInfo(toc, settings.cddbSettings, cancel);
  out.status = r.ToStatus();
  // A null message leaves out.message empty.
  if (const char* message = r.Message()) out.message = message;
  if (r.outcome == CddbLookupOutcome::kNoMatch) {
    out.failedServer = settings.cddbServerText;
    out.failedReason = Tr("the server has no entry for this disc");
  } else if (r.outcome == CddbLookupOutcome::kQueryFailed || r.outcome == CddbLookupOutcome::kReadFailed) {
    // The status reads "<sentence> (error N: text)": the reason is the part
    // in brackets.
    const std::string status = out.status.message();
    // With "Query failed (error 500: Internal)", open points at " (", the text ends in ')', and
    // the substring from open+2 of length size-open-3 is "error 500: Internal". Without such
    // brackets, the whole status is the reason.
    const size_t open = status.rfind(" (");
    out.failedServer = settings.cddbServerText;
    out.failedReason = open != std::string::npos && status.back() == ')'
                           ? status.substr(open + 2, status.size() - open - 3)
                           : status;
  }
  if (!r.HasMatch()) return out;
  // Each match becomes an unread release with only its album, artist, category and ID.
  for (const CCDDBQueryResult& m : r.matches) {
    DiscMetadata d;
    d.source = "CDDB";
    d.album = m.title;
    d.albumArtist = m.DiscArtist();
    d.cddbCategory = m.category;
    d.cddbDiscId = m.discId;
    out.releases.push_back(std::move(d));
  }
  // Any other outcome that has matches leaves every match unread for ReadCddbMatch after the
  // choice.
  if (r.outcome == CddbLookupOutcome::kFound) {
    DiscMetadata& first = out.releases.front();
    if (r.entryRead) FillFromRecord(first, r.record);
    else first.cddbRead = true;  // nothing more to read: the titles stay
  }
  return out;
}

}  // namespace

StatusOr<CddbDiscIdInfo> CddbDiscIdOf(const Toc& toc) {
  CCDDBTrackPositions positions;
  if (!CCDDB::GetTrackPositions(toc, positions))
    return Status::InvalidArgument(Tr("An error occurred while retrieving the DISC ID"));
  CddbDiscIdInfo info;
  info.id = CCDDB::ComputeDiscIdFromPositions(positions);
  // The last position is the lead-out: it gives the seconds but no offset.
  for (size_t i = 0; i + 1 < positions.size(); ++i) info.offsets.push_back(positions[i].FrameAddress());
  info.seconds = positions.back().WholeSeconds();
  return info;
}

// A CDDB line always has the form "category: artist / album", even with empty parts. A MusicBrainz
// line starts with "album / artist" and then joins only the non-empty parts with ", ". Label "Foo"
// with catalogue "F-1" gives "Foo F-1", and the catalogue alone gives "F-1". A discTotal of 0 or 1
// leaves out the disc part.
std::string DescribeRelease(const DiscMetadata& r) {
  std::string line;
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    if (!line.empty()) line += ", ";
    line += part;
  };
  if (r.source == "CDDB") {
    line = r.cddbCategory + ": " + r.albumArtist + " / " + r.album;
    return line;
  }
  line = r.album + " / " + r.albumArtist;
  add(r.date);
  add(r.country);
  std::string label = r.label;
  if (!r.catalogNumber.empty()) label += (label.empty() ? "" : " ") + r.catalogNumber;
  add(label);
  add(r.barcode);
  add(r.format);
  if (r.discTotal > 1) add("disc " + std::to_string(r.discNumber) + " of " + std::to_string(r.discTotal));
  if (r.byTrackLengths) add(kMatchedByTrackLengths);
  if (r.trackCountDiffers) add(std::to_string(r.mediumTracks) + " tracks on the medium, not the disc's");
  return line;
}

std::string TrackCountNote(const DiscMetadata& release, int discTracks) {
  // The flag decides, not a comparison of mediumTracks with discTracks.
  if (!release.trackCountDiffers) return {};
  return std::to_string(release.mediumTracks) + " tracks on the medium, " + std::to_string(discTracks) +
         " on the disc";
}

// An empty list also yields 0.
size_t FirstFittingRelease(const std::vector<DiscMetadata>& releases) {
  for (size_t i = 0; i < releases.size(); ++i)
    if (!releases[i].trackCountDiffers) return i;
  return 0;
}

// The sources are found by substring, so "musicbrainz,cddb" sets both. MusicBrainz takes its
// contact address and timeout from the CDDB email and deadline settings. Only the exact text "ask"
// sets askWhenSeveral.
MetadataLookupSettings MetadataLookupSettings::From(const Settings& settings) {
  MetadataLookupSettings out;
  const std::string sources = settings.Text(setting::kMetadataSources);
  out.musicBrainz = sources.find("musicbrainz") != std::string::npos;
  out.cddb = sources.find("cddb") != std::string::npos;
  out.musicBrainzOptions.server = settings.Text(setting::kMusicBrainzServer);
  out.musicBrainzOptions.contactEmail = settings.Text(setting::kCddbEmail);
  out.musicBrainzOptions.timeout = std::chrono::milliseconds(settings.Number(setting::kCddbDeadlineMs));
  out.cddbSettings = CddbLookupSettings::From(settings);
  out.cddbServerText = settings.Text(setting::kCddbServer);
  out.coverArtServer = settings.Text(setting::kCoverArtServer);
  out.coverArt = settings.Number(setting::kCoverArt) != 0;
  out.askWhenSeveral = settings.Text(setting::kReleaseChoice) == "ask";
  return out;
}

std::string MetadataLookupSettings::SourcesText() const {
  if (musicBrainz && cddb) return "MusicBrainz, then CDDB";
  return musicBrainz ? "MusicBrainz" : "CDDB";
}

// MusicBrainz's result is returned when it found releases, when CDDB is off or when it was
// cancelled. Otherwise its failure becomes a note, and CDDB's status, message and server replace
// it. With MusicBrainz off, CDDB is asked whatever settings.cddb holds.
MetadataLookupResult LookupMetadata(const Toc& toc, const MetadataLookupSettings& settings,
                                    const CancelToken& cancel) {
  MetadataLookupResult out;
  if (settings.musicBrainz) {
    out = LookupMusicBrainz(toc, settings, cancel);
    if (!out.releases.empty() || !settings.cddb || out.status.code() == StatusCode::kCancelled) return out;
    out.notes.push_back(out.status.message());
  }
  // Saved because the assignment below replaces the whole result.
  std::vector<std::string> notes = std::move(out.notes);
  out = LookupCddb(toc, settings, cancel);
  out.notes = std::move(notes);
  return out;
}

Status ReadCddbMatch(DiscMetadata& match, const MetadataLookupSettings& settings, const CancelToken& cancel) {
  // A MusicBrainz release or an already read match returns Ok with no request.
  if (match.source != "CDDB" || match.cddbRead) return Status::Ok();
  CCDDB cddb;
  cddb.m_contactEmail = settings.cddbSettings.contactEmail;
  cddb.m_protocolLevel = settings.cddbSettings.protocolLevel;
  cddb.m_deadlineMs = settings.cddbSettings.deadlineMs;
  // The client keeps the token's address, so the token must outlive the Read call.
  cddb.m_cancel = &cancel;
  CCDDBDiscRecord record;
  if (!cddb.Read(settings.cddbSettings.server, match.cddbDiscId, match.cddbCategory, record)) {
    if (cancel.IsCancelled()) return Status::Cancelled("the lookup was cancelled");
    return Status::NetworkError("Error retriving CD information. Please try again later.");
  }
  // Only a status from 210 to 219 fills the entry. Any other successful read marks the match as
  // read while it keeps its match-level names.
  if (cddb.m_lastStatus >= 210 && cddb.m_lastStatus <= 219) FillFromRecord(match, record);
  match.cddbRead = true;
  return Status::Ok();
}

// Collects the starts of the audio tracks up to the first data track that follows audio; data
// tracks before any audio are skipped. For example, audio 1–10 then data track 11 gives ten
// starts, with dataTrackStart at track 11's start. Audio after that data track is left out.
StatusOr<MusicBrainzDiscId> MusicBrainzDiscIdOf(const Toc& toc) {
  DiscLayout layout;
  bool audioSeen = false;
  for (const TocTrack& t : toc.tracks) {
    if (t.IsData()) {
      // A data session after the audio: the enhanced CD rule.
      if (audioSeen && !layout.dataTrackStart) layout.dataTrackStart = int32_t(t.start);
      continue;
    }
    if (layout.dataTrackStart) break;
    if (!audioSeen) layout.firstTrack = t.number;
    audioSeen = true;
    layout.trackStarts.push_back(int32_t(t.start));
  }
  layout.leadOut = int32_t(toc.leadOut);
  if (layout.trackStarts.empty()) return Status::NotFound("the disc has no audio track");
  return ComputeMusicBrainzDiscId(layout);
}

MusicBrainzFetch HttpMusicBrainzFetch(const CancelToken& cancel) {
  return [&cancel](const MusicBrainzHttpRequest& request) -> StatusOr<MusicBrainzHttpResponse> {
    // The time left is taken per call from the request's deadline. When none is left, TimedOut is
    // returned without a request; otherwise it is capped at 600000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(request.deadline -
                                                                            std::chrono::steady_clock::now());
    if (left.count() <= 0) return Status::TimedOut("no answer in time");
    HttpRequest http;
    http.url = request.url;
    http.userAgent = request.userAgent;
    http.headers.push_back("Accept: application/json");
    http.deadlineMs = uint32_t(std::min<long long>(left.count(), 600000));
    // The cap covers the reply's head too; the client checks the body.
    http.maxBytes = request.maxBytes + 64 * 1024;
    http.maxRedirects = 3;
    http.cancel = &cancel;
    HttpClient client;
    StatusOr<HttpResponse> response = client.Get(http);
    if (!response.ok()) return response.status();
    MusicBrainzHttpResponse out;
    out.status = response->status;
    out.headers = std::move(response->headers);
    out.body = std::move(response->body);
    return out;
  };
}

StatusOr<std::vector<uint8_t>> FetchFrontCover(std::string_view server, const std::string& releaseId,
                                               uint32_t deadlineMs, const CancelToken& cancel) {
  if (releaseId.empty() || releaseId.find_first_of("/?#% ") != std::string::npos)
    return Status::InvalidArgument("no release to fetch a cover of");
  HttpRequest http;
  http.url = WithoutSlash(server) + "/release/" + releaseId + "/front-500";
  http.deadlineMs = deadlineMs;
  http.maxBytes = kCoverArtMaxBytes + 64 * 1024;
  http.maxRedirects = 5;
  http.cancel = &cancel;
  HttpClient client;
  StatusOr<HttpResponse> response = client.Get(http);
  if (!response.ok()) return response.status().WithContext("cover art");
  if (response->status == 404) return Status::NotFound("the cover art archive has no front cover of this release");
  if (response->status != 200)
    return Status::ProtocolError("the cover art archive answered HTTP " + std::to_string(response->status));
  // The request allows 64 KiB more than kCoverArtMaxBytes, so the body is checked against the
  // exact limit here.
  if (response->body.size() > kCoverArtMaxBytes) return Status::ProtocolError("the cover is larger than 10 MiB");
  std::vector<uint8_t> image(response->body.begin(), response->body.end());
  // An empty MIME type means neither JPEG nor PNG was recognised.
  if (CoverImageMime(image).empty()) return Status::ProtocolError("the cover is neither a JPEG nor a PNG image");
  return image;
}

}  // namespace sonavel
