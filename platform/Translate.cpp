// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/Translate.h"

#include <libintl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace sonavel {

namespace {

constexpr const char* kDomain = "sonavel";

bool IsFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// The catalog folder starts as the installed one; readlink gives the executable's path without a
// terminating NUL, so only its first n bytes are used, and when it fails the installed folder
// stays. Example: "/a/bin/prog" gives dir "/a/bin", and "/a/bin/../locale" is tried first.
void BindMessageCatalogs() {
  std::string folder = SONAVEL_INSTALLED_LOCALE_DIR;
  char exe[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string dir(exe, size_t(n));
    dir.erase(dir.rfind('/') == std::string::npos ? 0 : dir.rfind('/'));
    for (const char* below : {"/../locale", "/../share/locale"}) {
      if (IsFolder(dir + below)) {
        folder = dir + below;
        break;
      }
    }
  }
  bindtextdomain(kDomain, folder.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
}

const char* Tr(const char* msgid) { return dgettext(kDomain, msgid); }

std::string Tr(const char* msgid, std::initializer_list<TrArg> args) { return FillPlaceholders(Tr(msgid), args); }

// Each '{' is paired with the next '}'. A name found in args is replaced and scanning resumes
// after the '}'. Otherwise only the '{' is copied and scanning resumes right after it, so "{x{n}"
// can still fill "{n}". When a name is repeated in args, the last one wins, and inserted values
// are never scanned again. Example: "Track {n} of {t}" with n="3", t="9" gives "Track 3 of 9".
std::string FillPlaceholders(std::string_view text, std::initializer_list<TrArg> args) {
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  while (from < text.size()) {
    const size_t open = text.find('{', from);
    const size_t close = open == std::string_view::npos ? open : text.find('}', open);
    // When no '{' or no closing '}' remains, the rest is copied unchanged after the loop.
    if (close == std::string_view::npos) break;
    out.append(text, from, open - from);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    const TrArg* found = nullptr;
    for (const TrArg& arg : args)
      if (arg.first == name) found = &arg;
    if (found) {
      out += found->second;
      from = close + 1;
    } else {
      out += '{';
      from = open + 1;
    }
  }
  out.append(text, from);
  return out;
}

}  // namespace sonavel
