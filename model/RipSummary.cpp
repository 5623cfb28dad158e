// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/RipSummary.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <utility>

#include "platform/Translate.h"

namespace sonavel {

namespace {

// The summary's words: translated, or English for the rip log.
struct Words {
  bool translated;
  std::string operator()(const char* msgid, std::initializer_list<TrArg> args = {}) const {
    return FillPlaceholders(translated ? Tr(msgid) : msgid, args);
  }
};

// "3, 7" or "1-4, 9": ascending numbers with runs of three or more joined.
std::string NumberList(std::vector<int> numbers) {
  std::sort(numbers.begin(), numbers.end());
  std::string out;
  for (size_t i = 0; i < numbers.size();) {
    size_t j = i;
    while (j + 1 < numbers.size() && numbers[j + 1] == numbers[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    if (j >= i + 2) {
      out += std::to_string(numbers[i]) + "-" + std::to_string(numbers[j]);
    } else {
      for (size_t k = i; k <= j; ++k) out += (k > i ? ", " : "") + std::to_string(numbers[k]);
    }
    i = j + 1;
  }
  return out;
}

}  // namespace

std::string Printable(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  auto escape = [&](uint8_t c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = uint8_t(text[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && uint8_t(text[i + 1]) >= 0x80 && uint8_t(text[i + 1]) <= 0x9F) {
      escape(c);
      escape(uint8_t(text[++i]));
    } else {
      out += char(c);
    }
  }
  return out;
}

std::string AccurateRipSummary(const std::vector<int>& numbers, const std::vector<AccurateRipTrackResult>& verdicts,
                               bool translated) {
  const Words words{translated};
  const size_t count = std::min(numbers.size(), verdicts.size());
  if (count == 0) return words(N_("no track was ripped"));
  std::vector<int> notAccurate, notInDatabase, outOfScope;
  std::vector<std::pair<std::string, std::vector<int>>> notChecked;  // by reason, in order of appearance
  size_t accurate = 0;
  for (size_t i = 0; i < count; ++i) {
    const AccurateRipTrackResult& v = verdicts[i];
    switch (v.kind) {
      case AccurateRipTrackResult::kOutOfScope: outOfScope.push_back(numbers[i]); break;
      case AccurateRipTrackResult::kAccurate: ++accurate; break;
      case AccurateRipTrackResult::kNotAccurate: notAccurate.push_back(numbers[i]); break;
      case AccurateRipTrackResult::kNotInDatabase: notInDatabase.push_back(numbers[i]); break;
      case AccurateRipTrackResult::kNotChecked: {
        auto same = std::find_if(notChecked.begin(), notChecked.end(), [&](const auto& g) { return g.first == v.reason; });
        if (same == notChecked.end()) notChecked.push_back({v.reason, {numbers[i]}});
        else same->second.push_back(numbers[i]);
        break;
      }
    }
  }
  // The hidden track is no track of the database's disc: not counted.
  const size_t checked = count - outOfScope.size();
  const std::string accurateText = std::to_string(accurate), checkedText = std::to_string(checked);
  std::string text = checked == 1 ? words(N_("{accurate} of {checked} track accurate"),
                                          {{"accurate", accurateText}, {"checked", checkedText}})
                                  : words(N_("{accurate} of {checked} tracks accurate"),
                                          {{"accurate", accurateText}, {"checked", checkedText}});
  if (!notAccurate.empty()) text += "; " + words(N_("not accurate: {tracks}"), {{"tracks", NumberList(notAccurate)}});
  if (!notInDatabase.empty())
    text += "; " + words(N_("not in database: {tracks}"), {{"tracks", NumberList(notInDatabase)}});
  for (const auto& [reason, tracks] : notChecked)
    text += "; " + words(N_("not checked ({reason}): {tracks}"),
                         {{"reason", Printable(reason)}, {"tracks", NumberList(tracks)}});
  if (!outOfScope.empty())
    text += "; " + words(N_("not in AccurateRip's scope: {tracks}"), {{"tracks", NumberList(outOfScope)}});
  return text;
}

std::string RipSummaryText(const std::vector<int>& numbers, const std::vector<AccurateRipTrackResult>& verdicts,
                           const std::string& logPath, const std::string& logError) {
  std::string text = AccurateRipSummary(numbers, verdicts, true);
  text[0] = char(std::toupper(uint8_t(text[0])));
  text += "\n";
  text += logError.empty() ? Tr("Rip log: {path}", {{"path", logPath}}) : logError;
  return text;
}

std::string PlainRipSummary(size_t planned, const std::vector<AccurateRipTrackResult>& verdicts,
                            const std::string& folder, const std::string& logPath, const std::string& logError) {
  const size_t ripped = verdicts.size();
  const std::string count = std::to_string(ripped), total = std::to_string(planned), where = Printable(folder);
  std::string text =
      ripped != planned ? Tr("{count} of {total} tracks ripped to {folder}.",
                             {{"count", count}, {"total", total}, {"folder", where}})
      : planned == 1    ? Tr("{count} track ripped to {folder}.", {{"count", count}, {"folder", where}})
                        : Tr("{count} tracks ripped to {folder}.", {{"count", count}, {"folder", where}});
  size_t accurate = 0, notAccurate = 0, notInDatabase = 0;
  std::vector<std::pair<std::string, size_t>> notChecked;  // by reason, in order of appearance
  for (const AccurateRipTrackResult& v : verdicts) {
    switch (v.kind) {
      case AccurateRipTrackResult::kOutOfScope: break;
      case AccurateRipTrackResult::kAccurate: ++accurate; break;
      case AccurateRipTrackResult::kNotAccurate: ++notAccurate; break;
      case AccurateRipTrackResult::kNotInDatabase: ++notInDatabase; break;
      case AccurateRipTrackResult::kNotChecked: {
        auto same = std::find_if(notChecked.begin(), notChecked.end(), [&](const auto& g) { return g.first == v.reason; });
        if (same == notChecked.end()) notChecked.push_back({v.reason, 1});
        else ++same->second;
        break;
      }
    }
  }
  if (accurate) text += " " + Tr("{count} verified by AccurateRip.", {{"count", std::to_string(accurate)}});
  if (notAccurate)
    text += " " + (notAccurate == 1 ? Tr("{count} does not match AccurateRip.", {{"count", "1"}})
                                    : Tr("{count} do not match AccurateRip.", {{"count", std::to_string(notAccurate)}}));
  if (notInDatabase)
    text += " " + (notInDatabase == 1
                       ? Tr("{count} is not in the AccurateRip database.", {{"count", "1"}})
                       : Tr("{count} are not in the AccurateRip database.", {{"count", std::to_string(notInDatabase)}}));
  for (const auto& [reason, unchecked] : notChecked)
    text += " " + Tr("{count} could not be checked: {reason}.",
                     {{"count", std::to_string(unchecked)}, {"reason", Printable(reason)}});
  text += "\n";
  text += logError.empty() ? Tr("Rip log: {path}", {{"path", Printable(logPath)}}) : Printable(logError);
  return text;
}

}  // namespace sonavel
