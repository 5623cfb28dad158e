// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/files/RipPlan.h"

#include <sys/stat.h>


#include <algorithm>
#include <set>

#include "cdaccess/Toc.h"
#include "rip/files/PathComponent.h"

namespace sonavel {

namespace {

bool OnDisk(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The first numbered form of `name` in `folder` that is not `taken`.
template <typename Taken>
std::string Renumbered(const std::string& folder, const std::string& name, std::string_view ext, Taken taken) {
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

std::vector<RipTarget> PlanNames(const std::vector<PlannedName>& names, std::string_view ext) {
  std::vector<RipTarget> plan;
  std::set<std::string> taken;
  // Every plain name is claimed first, so that a title that is unique keeps
  // its name even when a numbered one would have matched it.
  for (const PlannedName& n : names) taken.insert(n.folder + "/" + n.name);
  std::set<std::string> used;
  for (const PlannedName& n : names) {
    std::string path = n.folder + "/" + n.name;
    if (used.count(path))
      path = Renumbered(n.folder, n.name, ext, [&](const std::string& p) { return taken.count(p) > 0; });
    taken.insert(path);
    used.insert(path);
    plan.push_back(RipTarget{std::move(path), false, n.name});
  }
  return plan;
}

constexpr std::string_view kPlaceholders[] = {"albumartist", "artist", "album", "title",
                                              "track",       "disc",   "year",  "genre"};

bool IsPlaceholder(std::string_view name) {
  for (std::string_view p : kPlaceholders)
    if (p == name) return true;
  return false;
}

std::string TwoDigits(int n) {
  if (n < 0) return {};
  std::string text = std::to_string(n);
  return text.size() < 2 ? "0" + text : text;
}

// The disc's number, year and genre are often unknown: a part drops them.
bool IsOptional(std::string_view name) { return name == "disc" || name == "year" || name == "genre"; }

// The value of placeholder `name`; an unknown artist, album or title takes
// the text the window shows for it.
std::string Value(std::string_view name, const TrackNameValues& v) {
  const std::string& albumArtist = v.albumArtist.empty() ? std::string(kUnknownArtist) : v.albumArtist;
  if (name == "albumartist") return albumArtist;
  if (name == "artist") return v.artist.empty() ? albumArtist : v.artist;
  if (name == "album") return v.album.empty() ? std::string(kUnknownAlbum) : v.album;
  if (name == "title") {
    if (!v.title.empty()) return v.title;
    return v.track == 0 ? std::string(kHiddenTrackTitle) : DefaultTrackTitle(std::max(v.track, 1));
  }
  if (name == "track") return TwoDigits(v.track);
  if (name == "disc") return v.disc > 0 ? std::to_string(v.disc) : std::string();
  if (name == "year") return v.year;
  return v.genre;
}

// One run of literal text or one placeholder of a part of the pattern.
struct Piece {
  bool placeholder = false;
  std::string text;  // the literal text, or the placeholder's name
};

bool IsOpening(char c) { return c == '(' || c == '['; }
char Closing(char c) { return c == '(' ? ')' : ']'; }

// Drops the placeholder at `at` with the text that joins it to the next
// placeholder of its part, or when it is the last, to the one before (all
// the text there when there is none), and the brackets around it:
// "{year} - {album}" and "{album} ({year})" give "{album}".
void Drop(std::vector<Piece>& pieces, size_t at) {
  const bool before = at > 0 && !pieces[at - 1].placeholder;
  const bool after = at + 1 < pieces.size() && !pieces[at + 1].placeholder;
  if (before && after) {
    std::string& open = pieces[at - 1].text;
    std::string& close = pieces[at + 1].text;
    if (!open.empty() && IsOpening(open.back()) && !close.empty() && close.front() == Closing(open.back())) {
      open.pop_back();
      close.erase(0, 1);
      while (!open.empty() && open.back() == ' ') open.pop_back();
    }
  }
  bool later = false;
  for (size_t i = at + 1; i < pieces.size(); ++i) later |= pieces[i].placeholder;
  if (later && after) {
    pieces.erase(pieces.begin() + std::ptrdiff_t(at), pieces.begin() + std::ptrdiff_t(at) + 2);
  } else if (!later && before) {
    pieces.erase(pieces.begin() + std::ptrdiff_t(at) - 1, pieces.begin() + std::ptrdiff_t(at) + 1);
  } else {
    pieces.erase(pieces.begin() + std::ptrdiff_t(at));
  }
}

// The pieces of one part of a valid pattern.
std::vector<Piece> Pieces(std::string_view part) {
  std::vector<Piece> pieces;
  for (size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '{') {
      const size_t close = part.find('}', i);
      pieces.push_back({true, std::string(part.substr(i + 1, close - i - 1))});
      i = close;
    } else {
      if (pieces.empty() || pieces.back().placeholder) pieces.push_back({false, {}});
      pieces.back().text += part[i];
    }
  }
  return pieces;
}

}  // namespace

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

StatusOr<std::string> ExpandNamePattern(std::string_view pattern, const TrackNameValues& values,
                                        std::string_view ext) {
  if (std::string problem = NamePatternProblem(pattern); !problem.empty()) return Status::InvalidArgument(problem);
  std::string path;
  size_t start = 0;
  while (true) {
    const size_t slash = pattern.find('/', start);
    const bool last = slash == std::string_view::npos;
    std::vector<Piece> pieces = Pieces(pattern.substr(start, last ? slash : slash - start));
    std::string empty;
    for (size_t i = 0; i < pieces.size();) {
      if (pieces[i].placeholder && IsOptional(pieces[i].text) && Value(pieces[i].text, values).empty()) {
        empty += (empty.empty() ? "{" : ", {") + pieces[i].text + "}";
        Drop(pieces, i);
        i = 0;
      } else {
        ++i;
      }
    }
    std::string text;
    for (const Piece& piece : pieces) text += piece.placeholder ? MakePathComponent(Value(piece.text, values)) : piece.text;
    // A folder of unknown values only is left out; a file needs a name.
    if (!text.empty()) {
      path += MakePathComponent(text, last ? ext : std::string_view());
    } else if (last) {
      return Status::InvalidArgument("the name pattern gives an empty file name: " + empty +
                                     (empty.find(',') == std::string::npos ? " is empty" : " are empty"));
    }
    if (last) return path;
    if (!text.empty()) path += '/';
    start = slash + 1;
  }
}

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
