// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/RipPlan.h"

#include <sys/stat.h>

#include <set>

#include "rip/PathComponent.h"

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

std::vector<RipTarget> PlanRip(std::string_view artist, std::string_view album,
                               const std::vector<std::string>& titles, std::string_view ext) {
  const std::string folder = AlbumFolderPath(artist, album);
  std::vector<RipTarget> plan;
  std::set<std::string> taken;
  // Every plain name is claimed first, so that a title that is unique keeps
  // its name even when a numbered one would have matched it.
  for (const std::string& title : titles) taken.insert(folder + "/" + MakePathComponent(title, ext));
  std::set<std::string> used;
  for (const std::string& title : titles) {
    const std::string name = MakePathComponent(title, ext);
    std::string path = folder + "/" + name;
    if (used.count(path))
      path = Renumbered(folder, name, ext, [&](const std::string& p) { return taken.count(p) > 0; });
    taken.insert(path);
    used.insert(path);
    plan.push_back(RipTarget{std::move(path), false, name});
  }
  return plan;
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
