// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/RipPlan.h"

#include <sys/stat.h>


#include <set>

#include "rip/PathComponent.h"

namespace sonavel {

namespace {

// Uses lstat, so a symbolic link counts as present even when its target is missing. Any lstat
// failure, such as a folder that cannot be read, counts as not on disk.
bool OnDisk(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first numbered form of `name` in `folder` that is not `taken`.
template <typename Taken>
std::string Renumbered(const std::string& folder, const std::string& name, std::string_view ext, Taken taken) {
  // Tries n = 2, 3, ... with no upper bound and returns the first candidate that `taken` rejects,
  // so the caller's predicate must eventually say no.
  for (int n = 2;; ++n) {
    std::string path = folder + "/" + NumberedName(name, ext, n);
    if (!taken(path)) return path;
  }
}

}  // namespace

namespace {

// One planned file: its folder and its name.
struct PlannedName {
  std::string folder, name;
};

// Returns one target per entry, in the entries' order. Only an entry whose path an earlier entry
// already holds is renumbered, so the first holder keeps the plain name. For example, names X, Y,
// X give X, Y and the first numbered X that no plain name and no earlier target uses.
std::vector<RipTarget> PlanNames(const std::vector<PlannedName>& names, std::string_view ext) {
  std::vector<RipTarget> plan;
  std::set<std::string> taken;
  // Every plain name is claimed first, so that a title that is unique keeps
  // its name even when a numbered one would have matched it.
  for (const PlannedName& n : names) taken.insert(n.folder + "/" + n.name);
  // used holds only the paths handed out so far. taken also holds every plain name, including
  // those of entries not yet reached.
  std::set<std::string> used;
  for (const PlannedName& n : names) {
    std::string path = n.folder + "/" + n.name;
    // The test is against used, not taken: taken always contains this entry's own plain path, so
    // testing it would renumber every name.
    if (used.count(path))
      path = Renumbered(n.folder, n.name, ext, [&](const std::string& p) { return taken.count(p) > 0; });
    taken.insert(path);
    used.insert(path);
    // plainName is the unnumbered name even for a renumbered target, so KeepBoth counts on from
    // the plain name.
    plan.push_back(RipTarget{std::move(path), false, n.name});
  }
  return plan;
}

// NamePatternProblem accepts exactly these names. Value has a branch for each and treats any other
// name as genre, so a new entry here needs its own branch there.
constexpr std::string_view kPlaceholders[] = {"albumartist", "artist", "album", "title",
                                              "track",       "disc",   "year",  "genre"};

bool IsPlaceholder(std::string_view name) {
  for (std::string_view p : kPlaceholders)
    if (p == name) return true;
  return false;
}

// Zero or a negative number gives empty text, so an unknown track makes {track} empty. 7 gives
// "07", and 12 and 123 stay as they are.
std::string TwoDigits(int n) {
  if (n <= 0) return {};
  std::string text = std::to_string(n);
  return text.size() < 2 ? "0" + text : text;
}

std::string Value(std::string_view name, const TrackNameValues& v) {
  if (name == "albumartist") return v.albumArtist;
  // An empty artist falls back to the album artist, so {artist} is empty only when both are.
  if (name == "artist") return v.artist.empty() ? v.albumArtist : v.artist;
  if (name == "album") return v.album;
  if (name == "title") return v.title;
  if (name == "track") return TwoDigits(v.track);
  if (name == "disc") return v.disc > 0 ? std::to_string(v.disc) : std::string();
  if (name == "year") return v.year;
  return v.genre;
}

}  // namespace

// Returns empty text when the pattern is usable, otherwise the first problem found, scanning the
// '/'-separated parts from the left. For example, "{album}//{title}" fails on its empty second
// part, and "{Title}" fails because names are compared case for case.
std::string NamePatternProblem(std::string_view pattern) {
  if (pattern.empty()) return "the name pattern is empty";
  size_t start = 0;
  while (true) {
    const size_t slash = pattern.find('/', start);
    const std::string_view part = pattern.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty()) {
      if (start == 0) return "the name pattern must not start with '/': it is below the music folder";
      return slash == std::string_view::npos ? "the name pattern must not end with '/': its last part names the file"
                                             : "the name pattern has an empty folder name ('//')";
    }
    if (part == "..") return "'..' in the name pattern would leave the music folder";
    if (part == ".") return "'.' in the name pattern is not a folder name";
    // Braces do not nest: in "{a{b}" the name read is "a{b", which is no placeholder. Jumping i to
    // the '}' lets a later stray '}' be caught.
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i] == '}') return "'}' in the name pattern closes no placeholder";
      if (part[i] != '{') continue;
      const size_t close = part.find('}', i);
      if (close == std::string_view::npos) return "'{' in the name pattern is not closed by '}'";
      const std::string_view name = part.substr(i + 1, close - i - 1);
      if (!IsPlaceholder(name))
        return "{" + std::string(name) + "} is not a placeholder (use {albumartist}, {artist}, {album}, {title}, "
               "{track}, {disc}, {year} or {genre})";
      i = close;
    }
    if (slash == std::string_view::npos) return {};
    start = slash + 1;
  }
}

// Validates first, so every '{' below has its '}'. Each placeholder value goes through
// MakePathComponent on its own, then each whole part goes through it again, with `ext` added only
// to the last part. An empty value is dropped, so "{track} {title}" with track 0 keeps only the
// literal space before the title.
StatusOr<std::string> ExpandNamePattern(std::string_view pattern, const TrackNameValues& values,
                                        std::string_view ext) {
  if (std::string problem = NamePatternProblem(pattern); !problem.empty()) return Status::InvalidArgument(problem);
  std::string path;
  size_t start = 0;
  while (true) {
    const size_t slash = pattern.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view part = pattern.substr(start, last ? slash : slash - start);
    std::string text, empty;
    for (size_t i = 0; i < part.size(); ++i) {
      if (part[i] != '{') {
        text += part[i];
        continue;
      }
      const size_t close = part.find('}', i);
      const std::string_view name = part.substr(i, close - i + 1);
      const std::string value = Value(name.substr(1, name.size() - 2), values);
      if (value.empty()) empty += (empty.empty() ? "" : ", ") + std::string(name);
      else text += MakePathComponent(value);
      i = close;
    }
    // A part is empty only when it has no literal text and all of its placeholders are empty. The
    // message names them, e.g. "{albumartist}, {album} are empty".
    if (text.empty())
      return Status::InvalidArgument(std::string("the name pattern gives an empty ") +
                                     (last ? "file" : "folder") + " name: " + empty +
                                     (empty.find(',') == std::string::npos ? " is empty" : " are empty"));
    path += MakePathComponent(text, last ? ext : std::string_view());
    if (last) return path;
    path += '/';
    start = slash + 1;
  }
}

// Expands the pattern once per track and stops at the first failure. With an empty music folder
// the paths stay relative. Each path is split at its last '/' into folder and name, and PlanNames
// then renumbers duplicates.
StatusOr<std::vector<RipTarget>> PlanRip(const RipNaming& naming, const std::vector<TrackNameValues>& tracks,
                                         std::string_view ext) {
  std::vector<PlannedName> names;
  for (const TrackNameValues& values : tracks) {
    StatusOr<std::string> below = ExpandNamePattern(naming.pattern, values, ext);
    if (!below.ok()) return below.status();
    std::string path = naming.musicDir.empty() ? *below : naming.musicDir + "/" + *below;
    const size_t slash = path.rfind('/');
    names.push_back({path.substr(0, slash), path.substr(slash + 1)});
  }
  return PlanNames(names, ext);
}

std::vector<RipTarget> PlanRip(std::string_view artist, std::string_view album,
                               const std::vector<std::string>& titles, std::string_view ext) {
  const std::string folder = AlbumFolderPath(artist, album);
  std::vector<PlannedName> names;
  for (const std::string& title : titles) names.push_back({folder, MakePathComponent(title, ext)});
  return PlanNames(names, ext);
}

std::vector<size_t> ExistingTargets(const std::vector<RipTarget>& plan) {
  std::vector<size_t> out;
  for (size_t i = 0; i < plan.size(); ++i)
    if (OnDisk(plan[i].path)) out.push_back(i);
  return out;
}

// inPlan starts with every planned path and keeps a moved target's old path as well, so no target
// can take a path another one held before or after moving. Each moved target gets replace = false.
void KeepBoth(std::vector<RipTarget>& plan) {
  std::set<std::string> inPlan;
  for (const RipTarget& t : plan) inPlan.insert(t.path);
  for (RipTarget& t : plan) {
    if (!OnDisk(t.path)) continue;
    const size_t slash = t.path.rfind('/');
    const std::string folder = t.path.substr(0, slash);
    // Numbering starts from the plain name: a planned "A (2)" on disk becomes "A (3)".
    const std::string name = t.plainName.empty() ? t.path.substr(slash + 1) : t.plainName;
    const size_t dot = name.rfind('.');
    // The extension runs from the last dot: "Song.flac" gives ".flac". A name with no dot, or one
    // like ".flac" whose only dot leads, gives none.
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
    std::string path = Renumbered(folder, name, ext, [&](const std::string& p) {
      return inPlan.count(p) > 0 || OnDisk(p);
    });
    inPlan.insert(path);
    t.path = std::move(path);
    t.replace = false;
  }
}

}  // namespace sonavel
