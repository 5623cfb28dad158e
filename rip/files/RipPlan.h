// SPDX-License-Identifier: GPL-3.0-or-later
// The files of one rip, decided before it starts: one distinct path per
// track, which of them exist already, and new names for those the user wants
// to keep. Runs on the thread that starts the rip; touches the disk only to
// look.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/File.h"  // MakeFolders, for the plan's folders
#include "platform/Status.h"

namespace sonavel {

// Where the files of a rip go below the music folder: '/' separates
// folders, the last part names the file (the format's extension follows).
inline constexpr const char* kDefaultNamePattern = "{albumartist}/{album}/{title}";

// The values a name pattern draws on for one track. Empty texts, a track
// below 0 and a disc of 0 are unknown; track 0 is the hidden track.
struct TrackNameValues {
  std::string albumArtist, artist, album, title, genre, year;
  int track = -1, disc = 0;
};

// The music folder and the pattern of one rip.
struct RipNaming {
  std::string musicDir = "Music";  // relative paths are below the current folder
  std::string pattern = kDefaultNamePattern;
};

// Empty when `pattern` can name files, otherwise why not, e.g. "{tile} is
// not a placeholder" or "'..' would leave the music folder". Placeholders:
// {albumartist}, {artist}, {album}, {title}, {track} (two digits), {disc},
// {year}, {genre}. Not empty; no empty part (no leading, trailing or double
// '/'); no part "." or ".."; a '{' always opens a known placeholder, a '}'
// always closes one.
std::string NamePatternProblem(std::string_view pattern);
inline bool IsNamePattern(std::string_view pattern) { return NamePatternProblem(pattern).empty(); }

// The path of one track below the music folder, "<folder>/.../<name><ext>".
// Each value becomes a path component as MakePathComponent makes it, never
// more than one (a '/' in a title is '_'); so does each whole part, with the
// literal text of the pattern, cut to kMaxNameBytes with `ext` kept.
// Unknown values never stop it: an artist, album or title takes the text
// the window shows ("Unknown Artist", "Unknown Album", "Track No. 03",
// "Hidden Track"); an unknown {disc}, {year} or {genre} is left out with the
// text that joins it to the next placeholder of its part (to the one before
// when it is the last; brackets around it go too), so "{year} - {album}"
// gives "Album", and a folder of nothing else is left out with its '/'.
// kInvalidArgument with the reason when the pattern is invalid or the file
// name comes out empty ("the name pattern gives an empty file name: {year}
// is empty").
StatusOr<std::string> ExpandNamePattern(std::string_view pattern, const TrackNameValues& values,
                                        std::string_view ext);

// Where one track goes. replace: a complete rip may replace a file of that
// name; otherwise an existing file is never replaced (see SafeFile::Commit).
struct RipTarget {
  std::string path;  // "<music folder>/<artist>/<album>/<name>.mp3" by default
  bool replace = false;
  std::string plainName;  // the file name before any " (N)", which KeepBoth numbers from
};

// The paths of one rip, in the order of `titles`: "<album folder>/<title><ext>"
// (MakePathComponent of each title with `ext`, ".mp3", ".flac" ...), except that a name that an earlier title's name already has gets the
// first " (2)", " (3)", ... free in the plan (before the cut to
// kMaxNameBytes, which keeps the number). Names are compared byte for byte,
// as Linux does. Every target has replace = false.
std::vector<RipTarget> PlanRip(std::string_view artist, std::string_view album,
                               const std::vector<std::string>& titles, std::string_view ext = ".mp3");

// The plan of tracks named by `naming`: musicDir + "/" + ExpandNamePattern of
// each track's values, numbered as above where two tracks would share a
// path. Fails as ExpandNamePattern does, for the first track that fails.
StatusOr<std::vector<RipTarget>> PlanRip(const RipNaming& naming, const std::vector<TrackNameValues>& tracks,
                                         std::string_view ext);

// Indexes of the targets whose path names something on disk already.
std::vector<size_t> ExistingTargets(const std::vector<RipTarget>& plan);

// "Keep both": every target whose path exists on disk takes the first
// " (N)" name (N = 2, 3, ...) that is neither on disk nor another target's.
void KeepBoth(std::vector<RipTarget>& plan);

}  // namespace sonavel
