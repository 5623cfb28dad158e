// SPDX-License-Identifier: GPL-3.0-or-later
// sonavel-cli discid and lookup: the disc identifier of a drive, and the
// lookup of its disc in the sources of the settings (CDDB, MusicBrainz).
#include <cstdio>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "cli/Json.h"
#include "model/LookupDisc.h"
#include "model/MetadataLookup.h"
#include "model/RipSummary.h"
#include "model/SettingsRegistry.h"
#include "platform/CdDrive.h"
#include "platform/Settings.h"

namespace sonavel {

namespace {

// The flags a command takes besides its settings.
struct Flags {
  // Set only by discid: print the MusicBrainz disc id instead of the CDDB identifier, offsets and
  // length.
  bool musicBrainz = false;  // discid --musicbrainz
  // Set only by lookup: print one JSON document with every release, and skip the CDDB-style
  // listing in MetadataLookup.
  bool json = false;         // lookup --json
  // Empty means FindRelease picks the first fitting release; otherwise it must equal a found
  // release's id exactly.
  std::string release;       // lookup --release MBID
};

// The command's own flags come first, then the setting options of its key group: lookup offers
// kLookupKeys, discid kCddbKeys, the same choice ParseArguments makes.
std::string Usage(const char* command) {
  const bool lookup = std::string(command) == "lookup";
  return UsageText(std::string(command) + " LETTER " + (lookup ? "[--release MBID] [--json] " : "[--musicbrainz] ") +
                   SettingOptionsUsage(lookup ? SettingOptions(setting::kLookupKeys) : SettingOptions(setting::kCddbKeys)));
}

// The table of contents of the disc in the drive at `letter`; empty when
// there is no such drive or no readable disc.
Toc TocAt(char letter) {
  // Holding the shared pointer keeps the CdSystem alive while `cd` refers to it.
  const std::shared_ptr<CdSystem> system = CurrentCdSystem();
  CdSystem& cd = *system;
  const std::vector<DriveEntry>& drives = CliDrives().Entries();
  // Open takes the entry's index in the drive table, not its letter, so the loop finds the index
  // whose letter matches.
  for (size_t i = 0; i < drives.size(); ++i) {
    if (drives[i].letter != letter) continue;
    StatusOr<CdDrive> drive = cd.Open(i);
    // A drive that cannot be opened gives the same empty table as a missing or unreadable disc, so
    // callers cannot tell these cases apart.
    if (!drive.ok()) return {};
    StatusOr<Toc> toc = drive->ReadToc();
    return toc.ok() ? std::move(*toc) : Toc{};
  }
  return {};
}

// The drive letter and the lookup options, or false after printing why.
bool ParseArguments(const CliArgs& args, const char* command, Settings& settings, std::string& drive,
                    int& status, Flags& flags) {
  const bool lookup = std::string(command) == "lookup";
  const SettingOptions keys = lookup ? SettingOptions(setting::kLookupKeys) : SettingOptions(setting::kCddbKeys);
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    // Looked up for every argument, but used only once the command's own flags have been ruled
    // out.
    const SettingKey* found = FindSettingOption(keys, args[i]);
    if (!lookup && args[i] == "--musicbrainz") {
      flags.musicBrainz = true;
      continue;
    }
    if (lookup && args[i] == "--json") {
      flags.json = true;
      continue;
    }
    if (lookup && args[i] == "--release") {
      // A missing or empty id after --release is a usage error (status 2), not a lookup for the
      // first release.
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        status = CliError(Tr("--release needs the MusicBrainz id of a release"), 2);
        return false;
      }
      // The pre-increment consumes the id, so it is not taken as the drive letter.
      flags.release = args[++i];
      continue;
    }
    if (!found) {
      // An argument longer than one character that starts with '-' is an unknown option; a lone
      // "-" falls through to the positional list.
      if (args[i].size() > 1 && args[i][0] == '-') {
        status = CliError(Tr("unknown option '{option}'", {{"option", Printable(args[i])}}) + "; " + Usage(command), 2);
        return false;
      }
      positional.push_back(args[i]);
      continue;
    }
    // A setting option given as the last argument has no value to take.
    if (i + 1 >= args.size()) {
      status = CliError(
          Tr("{option} needs a value: {expected}", {{"option", found->option}, {"expected", found->Expectation()}}), 2);
      return false;
    }
    // Override both validates and stores the value; the pre-increment consumes it whether or not
    // it is accepted.
    if (!settings.Override(*found, args[++i])) {
      status = CliError(Tr("{option} '{value}' is not {expected}",
                           {{"option", found->option}, {"value", Printable(args[i])}, {"expected", found->Expectation()}}),
                        2);
      return false;
    }
  }
  // Exactly one positional argument is wanted: none or two letters print the usage with status 2.
  if (positional.size() != 1) {
    status = CliError(Usage(command), 2);
    return false;
  }
  // The letter must be a single character naming an entry of CliDrives' table; this error keeps
  // CliError's default status 1.
  if (positional[0].size() != 1 || !CliDrives().ByLetter(positional[0][0])) {
    status = CliError(
        Tr("no drive at letter '{letter}' (see 'sonavel-cli drives')", {{"letter", Printable(positional[0])}}));
    return false;
  }
  for (const SettingKey* key : keys) {
    // Reported, not fatal: an invalid server fails the lookup with 10022,
    // the others fall back to their defaults.
    std::string warning = SettingWarning(settings, *key);
    // Status 0 makes CliError print the warning without ending the command.
    if (!warning.empty()) CliError(Printable(warning), 0);
  }
  // `drive` is written only on success, so callers read it only after a true return.
  drive = positional[0];
  return true;
}

}  // namespace


// `index` is reset first so it holds 0 on every path that does not set it. An empty mbid with no
// releases succeeds with index 0.
int FindRelease(const MetadataLookupResult& result, const std::string& mbid, size_t& index) {
  index = 0;
  if (mbid.empty()) {
    if (!result.releases.empty()) index = FirstFittingRelease(result.releases);
    return 0;
  }
  // The first release whose id equals mbid wins when ids repeat.
  for (size_t i = 0; i < result.releases.size(); ++i) {
    if (result.releases[i].releaseId == mbid) {
      index = i;
      return 0;
    }
  }
  // CliError returns 1 here, which callers pass on as the exit status.
  return CliError(Tr("no release {id} among the {count} that match the disc (see 'sonavel-cli lookup LETTER --json')",
                     {{"id", Printable(mbid)}, {"count", std::to_string(result.releases.size())}}));
}

namespace {

// `count` is the number of audio tracks on the disc: release tracks beyond it are not listed, and
// it feeds the note on a differing track count.
void PrintRelease(const DiscMetadata& r, int count) {
  std::printf("source:  %s\n", r.source.c_str());
  if (!r.releaseId.empty()) std::printf("release: %s\n", r.releaseId.c_str());
  std::printf("artist:  %s\nalbum:   %s\n", Printable(r.albumArtist).c_str(), Printable(r.album).c_str());
  // Empty values print no line; "%-8s" pads each label to eight columns so the values line up
  // under "artist:  ".
  auto line = [](const char* name, const std::string& value) {
    if (!value.empty()) std::printf("%-8s %s\n", name, Printable(value).c_str());
  };
  line("date:", r.date);
  line("genre:", r.genre);
  line("country:", r.country);
  line("label:", r.label);
  line("catalog:", r.catalogNumber);
  line("barcode:", r.barcode);
  if (r.discNumber > 0) std::printf("disc:    %d of %d\n", r.discNumber, r.discTotal);
  if (r.byTrackLengths) std::printf("note:    %s\n", kMatchedByTrackLengths);
  if (r.trackCountDiffers) std::printf("note:    %s\n", Printable(TrackCountNote(r, count)).c_str());
  // A titled hidden track is listed as row 0, ahead of track 1.
  if (!r.hiddenTrack.title.empty()) std::printf("   0  %s\n", Printable(r.hiddenTrack.title).c_str());
  for (size_t i = 0; i < r.tracks.size() && int(i) < count; ++i) {
    const TrackMetadata& t = r.tracks[i];
    std::string extra;
    // A track's artist is shown only when it differs from the album artist, e.g. "  3  Title  /
    // Guest".
    if (!t.artist.empty() && t.artist != r.albumArtist) extra += "  / " + Printable(t.artist);
    if (!t.isrc.empty()) extra += "  [" + t.isrc + "]";
    std::printf("  %2zu  %s%s\n", i + 1, Printable(t.title).c_str(), extra.c_str());
  }
}

// Every release goes into the document, not only the chosen one, with tracks numbered from 1 in
// list order.
std::string JsonRelease(const MetadataLookupResult& result) {
  using json = Json;
  json releases = json::array();
  for (const DiscMetadata& r : result.releases) {
    json tracks = json::array();
    for (size_t i = 0; i < r.tracks.size(); ++i) {
      const TrackMetadata& t = r.tracks[i];
      tracks.push_back({{"number", i + 1},
                        {"title", t.title},
                        {"artist", t.artist},
                        {"isrc", t.isrc},
                        {"track_id", t.releaseTrackId},
                        {"recording_id", t.recordingId},
                        {"artist_ids", t.artistIds}});
    }
    releases.push_back({{"source", r.source},
                        {"id", r.releaseId},
                        {"release_group_id", r.releaseGroupId},
                        {"title", r.album},
                        {"artist", r.albumArtist},
                        {"artist_ids", r.albumArtistIds},
                        {"date", r.date},
                        {"genre", r.genre},
                        {"country", r.country},
                        {"label", r.label},
                        {"catalog_number", r.catalogNumber},
                        {"barcode", r.barcode},
                        {"format", r.format},
                        {"disc_number", r.discNumber},
                        {"disc_total", r.discTotal},
                        {"front_cover", r.frontCover},
                        {"matched_by_track_lengths", r.byTrackLengths},
                        {"track_count_differs", r.trackCountDiffers},
                        {"hidden_track", {{"title", r.hiddenTrack.title}, {"recording_id", r.hiddenTrack.recordingId}}},
                        {"cddb_category", r.cddbCategory},
                        {"summary", DescribeRelease(r)},
                        {"tracks", tracks}});
  }
  json notes = result.notes;
  return DumpJson(json{{"releases", releases}, {"notes", notes}});
}

// CDDB's matches, one a line: category, disc identifier, artist / title.
void PrintCddbMatches(const std::vector<DiscMetadata>& matches) {
  // The matches are printed whether or not the following read succeeded.
  std::printf("matches:\n");
  for (const DiscMetadata& m : matches)
    std::printf("  %s %08x  %s / %s\n", Printable(m.cddbCategory).c_str(), m.cddbDiscId,
                Printable(m.albumArtist).c_str(), Printable(m.album).c_str());
  // When the list holds exactly kMaxCddbMatches, the note that further matches were dropped is
  // printed.
  if (matches.size() == kMaxCddbMatches) std::printf("  (only the first %zu matches are kept)\n", kMaxCddbMatches);
  // Flushing puts the matches on stdout before an error that may follow on stderr.
  std::fflush(stdout);
}

// A CDDB entry as the server gave it.
int PrintCddbEntry(const DiscMetadata& r) {
  // The read's reply held no entry: the match has no titles at all.
  if (r.tracks.empty()) {
    // Eight hex digits plus the terminating null.
    char id[9];
    std::snprintf(id, sizeof id, "%08x", r.cddbDiscId);
    return CliError(Tr("no entry: the server's reply to the read held no database entry for {category} {id}",
                       {{"category", Printable(r.cddbCategory)}, {"id", id}}));
  }
  // An empty date prints as "0" in the year line.
  std::printf("artist:  %s\nalbum:   %s\nyear:    %s\ngenre:   %s\n", Printable(r.albumArtist).c_str(),
              Printable(r.album).c_str(), r.date.empty() ? "0" : Printable(r.date).c_str(), Printable(r.genre).c_str());
  for (size_t i = 0; i < r.tracks.size(); ++i) std::printf("  %2zu  %s\n", i + 1, Printable(r.tracks[i].title).c_str());
  return 0;
}

// The lookup in the sources of the settings: the releases found and the
// chosen one (CDDB alone: its matches and entry as CDDB gives them), or one
// JSON document.
int MetadataLookup(const Toc& toc, const Settings& settings, const Flags& flags) {
  // This token is never cancelled, so the command-line lookup runs to its end.
  CancelToken never;
  const MetadataLookupSettings lookup = MetadataLookupSettings::From(settings);
  MetadataLookupResult result = LookupMetadata(toc, lookup, never);
  // Each note becomes a warning (status 0) that the lookup goes on with CDDB.
  for (const std::string& note : result.notes) CliError(Tr("{note}; trying CDDB", {{"note", Printable(note)}}), 0);
  // CDDB alone lists its matches as CDDB does, before a failed read too.
  const bool cddb = !lookup.musicBrainz && flags.release.empty() && !flags.json && !result.releases.empty() &&
                    result.releases.front().source == "CDDB";
  // The CDDB listing is used only when MusicBrainz is off, neither --release nor --json is given,
  // and the first release came from CDDB.
  if (cddb) PrintCddbMatches(result.releases);
  if (!result.status.ok()) {
    // In text mode, a failed lookup outside the CDDB listing still shows the first release found
    // before the error; JSON prints nothing on stdout.
    if (!cddb && !flags.json && !result.releases.empty())
      std::printf("matches:\n  %s\n", Printable(DescribeRelease(result.releases.front())).c_str());
    return CliError(Printable(result.status.message()));
  }
  size_t chosen = 0;
  // A nonzero result means --release named no found release; FindRelease already printed why.
  if (int s = FindRelease(result, flags.release, chosen)) return s;
  if (flags.json) {
    // JSON lists all releases; `chosen` only served to reject an unknown --release.
    std::fputs(JsonRelease(result).c_str(), stdout);
    return 0;
  }
  // With the CDDB listing, --release is empty, so the entry printed is the first fitting release.
  if (cddb) return PrintCddbEntry(result.releases[chosen]);
  std::printf("releases:\n");
  for (size_t i = 0; i < result.releases.size(); ++i)
    std::printf("%s %s\n", i == chosen ? "  *" : "   ", Printable(DescribeRelease(result.releases[i])).c_str());
  int count = 0;
  // Data tracks are left out, so a disc with 10 audio tracks and one data track gives count 10.
  for (const TocTrack& t : toc.tracks) count += !t.IsData();
  PrintRelease(result.releases[chosen], count);
  return 0;
}

}  // namespace

// Settings start from an in-memory store, so only this run's overrides apply and nothing is kept
// afterwards.
int CmdDiscId(const CliArgs& args) {
  MemorySettingsStore store;
  Settings settings(store);
  std::string drive;
  int status = 0;
  Flags flags;
  if (!ParseArguments(args, "discid", settings, drive, status, flags)) return status;
  // ParseArguments checked that `drive` is one character long.
  const Toc toc = TocAt(drive[0]);
  if (flags.musicBrainz) {
    StatusOr<MusicBrainzDiscId> id = MusicBrainzDiscIdOf(toc);
    if (!id.ok())
      return CliError(Tr("An error occurred while retrieving the DISC ID: {reason}", {{"reason", id.status().message()}}));
    std::printf("%s\n", id->id.c_str());
    return 0;
  }
  StatusOr<CddbDiscIdInfo> id = CddbDiscIdOf(toc);
  if (!id.ok()) return CliError(id.status().message());
  // The identifier is printed as eight hex digits, followed by the track count, each track's
  // offset and the disc length in seconds.
  std::printf("id       %08x\n", id->id);
  std::printf("tracks   %zu\n", id->offsets.size());
  std::printf("offsets ");
  for (int offset : id->offsets) std::printf(" %d", offset);
  std::printf("\nlength   %d\n", id->seconds);
  return 0;
}

int CmdLookup(const CliArgs& args) {
  MemorySettingsStore store;
  Settings settings(store);
  std::string drive;
  int status = 0;
  Flags flags;
  if (!ParseArguments(args, "lookup", settings, drive, status, flags)) return status;
  // The table is read after parsing, so a bad argument never touches the drive.
  return MetadataLookup(TocAt(drive[0]), settings, flags);
}

}  // namespace sonavel
