// SPDX-License-Identifier: GPL-3.0-or-later
// The declared settings: what each key accepts, the words its messages use,
// and which keys decide what a rip's files hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "model/RipSettings.h"
#include "model/SettingsRegistry.h"
#include "platform/Settings.h"
#include "rip/RipSettings.h"

using namespace sonavel;

namespace {

// Copies the registry array setting::kAllSettings into a vector so that the tests below can walk
// every registered key; keys are later compared by address, not by name.
std::vector<const SettingKey*> AllKeys() {
  return {std::begin(setting::kAllSettings), std::end(setting::kAllSettings)};
}

// Checks each registered key against itself and against all the others, so a key added with a
// clash or an empty text fails here before any front end shows it.
TEST(SettingKeys, EachIsComplete) {
  std::set<std::string> names, variables, options;
  for (const SettingKey* key : AllKeys()) {
    SCOPED_TRACE(key->name);
    // A fallback that its own key rejects would be reported as a problem whenever the key is
    // unset, so the default must pass Accepts.
    EXPECT_TRUE(key->Accepts(key->fallback));
    // insert gives false in .second for a repeat, so a second key with the same name, variable or
    // option fails on that line.
    EXPECT_TRUE(names.insert(key->name).second);
    EXPECT_TRUE(variables.insert(key->variable).second);
    EXPECT_TRUE(options.insert(key->option).second);
    // rfind from position 0 can only match at the very start, so it returns 0 exactly when the
    // text has that prefix; "SONAVEL_FORMAT" gives 0, and a text with the prefix further in gives
    // npos.
    EXPECT_EQ(std::string(key->variable).rfind("SONAVEL_", 0), 0u);
    EXPECT_EQ(std::string(key->option).rfind("--", 0), 0u);
    // Dereferencing the C string reads its first character, so a non-zero byte means the text is
    // not empty.
    EXPECT_NE(*key->valueName, 0);
    EXPECT_NE(*key->help, 0);
    // Number keys are exactly the ones without an expected text; only they have the min and max
    // range checked next.
    EXPECT_EQ(key->IsNumber(), key->expected == nullptr);
    if (key->IsNumber()) {
      // The check is strict: a range with min equal to max would take a single value only.
      EXPECT_LT(key->min, key->max);
    }
    // A list offers only values the key takes, the default among them.
    bool offersDefault = key->choices.empty();
    for (const SettingChoice& choice : key->choices) {
      EXPECT_TRUE(key->Accepts(choice.value)) << choice.value;
      EXPECT_NE(*choice.label, 0) << choice.value;
      // |= keeps the flag set once any choice's value equals the fallback text exactly.
      offersDefault |= std::string(choice.value) == key->fallback;
    }
    EXPECT_TRUE(offersDefault);
  }
}

// Every key declared anywhere in the tree is in the registry, so that no
// setting escapes the options, the help and Preferences.
TEST(SettingKeys, TheRegistryHoldsEveryDeclaredKey) {
  // Registry names go into a set so each declaration found in a header can be looked up by its
  // quoted name.
  std::set<std::string> registered;
  for (const SettingKey* key : AllKeys()) registered.insert(key->name);
  // Group 1 is the constant's identifier, used only in the failure message; group 2 is the quoted
  // setting name. \s* lets the .name line follow the brace on a new line.
  const std::regex declaration(R"re(inline constexpr SettingKey (k\w+)\{\s*\.name = "([^"]+)")re");
  size_t declared = 0;
  // SOURCE_DIR is searched recursively; paths containing "/build" or a "/." part and files other
  // than .h are skipped, so only declarations in source headers count.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(SOURCE_DIR)) {
    const std::string path = entry.path().string();
    if (path.find("/build") != std::string::npos || path.find("/.") != std::string::npos ||
        entry.path().extension() != ".h")
      continue;
    std::ifstream in(path);
    // The whole header is read into one string so a declaration that spans lines can still match.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // declared counts every match in every header, including one whose name is missing from the
    // registry.
    for (std::sregex_iterator m(text.begin(), text.end(), declaration), end; m != end; ++m, ++declared)
      EXPECT_EQ(registered.count((*m)[2]), 1u) << (*m)[1] << " in " << path << " is not in setting::kAllSettings";
  }
  // Each match was already checked against the registry; equal totals also catch a registered key
  // whose declaration the scan never found.
  EXPECT_EQ(declared, registered.size());
}

// One valid and one invalid value of every key.
TEST(SettingKeys, EachTakesItsValuesOnly) {
  // bad is a string_view so a row can hold an embedded NUL, as the music folder's "a\0b" does;
  // several rows sit on a boundary, e.g. the CDDB deadline takes 100 but not 99.
  struct {
    const SettingKey& key;
    const char* good;
    std::string_view bad;
  } cases[] = {
      {setting::kCddbServer, "gnudb.gnudb.org:8880", "http://gnudb.org"},
      {setting::kCddbEmail, "me@example.org", "me at example.org"},
      {setting::kCddbProtocol, "6", "4"},
      {setting::kCddbDeadlineMs, "100", "99"},
      {setting::kMetadataSources, "musicbrainz,cddb", "cddb,musicbrainz"},
      {setting::kMusicBrainzServer, "http://127.0.0.1:5000", "musicbrainz.org"},
      {setting::kCoverArtServer, "https://coverartarchive.org", "https://x/?q=1"},
      {setting::kCoverArt, "0", "2"},
      {setting::kMusicDir, "/home/me/Music", std::string_view("a\0b", 3)},
      {setting::kNamePattern, "{artist}/{title}", "{nope}"},
      {setting::kFormat, "opus", "wav"},
      {setting::kMp3Preset, "v2", "v1"},
      {setting::kFlacLevel, "8", "9"},
      {setting::kOpusKbps, "6", "5"},
      {setting::kDeemphasis, "on", "yes"},
      {setting::kCueSheet, "off", "0"},
      {setting::kReplayGain, "off", "On"},
      {setting::kHiddenTrack, "on", ""},
      {setting::kLayout, "image", "disc"},
      {setting::kReadOffset, "-44100", "44101"},
      {setting::kAccurateRipServer, "127.0.0.1:8080", "127.0.0.1:0"},
      {setting::kReadMode, "burst", "paranoid"},
      {setting::kCacheDefeatMiB, "64", "0"},
      {setting::kMaxSectorReads, "3", "2"},
      {setting::kReleaseChoice, "first", "last"},
      {setting::kReadOffsetFound, "+667 2026-12-16", "+667"},
      {setting::kDriveSpeed, "max", "100"},
      {setting::kEjectAfterRip, "on", "yes"},
      {setting::kAutoLookup, "off", "1"},
      {setting::kAutoRip, "on", "auto"},
  };
  // Records which keys have a row, so a key added to the registry without one fails the last loop.
  std::set<const SettingKey*> covered;
  for (const auto& c : cases) {
    covered.insert(&c.key);
    // The message quotes the text, so an empty bad value shows as ''.
    EXPECT_TRUE(c.key.Accepts(c.good)) << c.key.name << " '" << c.good << "'";
    EXPECT_FALSE(c.key.Accepts(c.bad)) << c.key.name << " '" << c.bad << "'";
  }
  // covered is a set, so repeated rows for one key still count once; this proves only that each
  // key has at least one row.
  for (const SettingKey* key : AllKeys()) EXPECT_EQ(covered.count(key), 1u) << key->name << " has no row";
}

// The front ends' lists come from the groups: each group whole, in order.
TEST(SettingKeys, GroupsMakeTheFrontEndsLists) {
  // kLookupKeys is compared as an ordered vector, so both its members and their order are fixed.
  const std::vector<const SettingKey*> lookup(setting::kLookupKeys.begin(), setting::kLookupKeys.end());
  EXPECT_EQ(lookup, (std::vector<const SettingKey*>{&setting::kCddbServer, &setting::kCddbEmail,
                                                    &setting::kCddbProtocol, &setting::kCddbDeadlineMs,
                                                    &setting::kMetadataSources, &setting::kMusicBrainzServer,
                                                    &setting::kCoverArtServer, &setting::kCoverArt}));
  // kRipKeys is compared as a set: only that these five keys are in it is checked, not where.
  const std::set<const SettingKey*> rip(setting::kRipKeys.begin(), setting::kRipKeys.end());
  for (const SettingKey* key : {&setting::kMusicDir, &setting::kNamePattern, &setting::kFormat,
                                &setting::kReadOffset, &setting::kReadMode})
    EXPECT_EQ(rip.count(key), 1u) << key->name;
  // The release choice and the found read offset must stay out of the rip list.
  EXPECT_EQ(rip.count(&setting::kReleaseChoice) + rip.count(&setting::kReadOffsetFound), 0u);
  // Only sizes are compared: the file and reading groups together hold as many entries as the rip
  // list.
  EXPECT_EQ(setting::kFileKeys.size() + setting::kReadingKeys.size(), setting::kRipKeys.size());
}

// Each range bound and one past it, plus texts that are not plain numbers: "08" passes, while "-0"
// and "+5" fail for the FLAC level whose range starts at 0, yet "+44100" passes for the read
// offset; "99999999999" must fail rather than wrap into range.
TEST(SettingKeys, NumbersWithinTheirLimits) {
  struct {
    const SettingKey& key;
    const char* text;
    bool ok;
  } cases[] = {
      {setting::kFlacLevel, "0", true},         {setting::kFlacLevel, "8", true},
      {setting::kFlacLevel, "08", true},        {setting::kFlacLevel, "9", false},
      {setting::kFlacLevel, "-0", false},       {setting::kFlacLevel, "+5", false},  // no sign above 0
      {setting::kFlacLevel, "", false},         {setting::kFlacLevel, "5x", false},
      {setting::kFlacLevel, " 5", false},       {setting::kOpusKbps, "5", false},
      {setting::kOpusKbps, "6", true},          {setting::kOpusKbps, "512", true},
      {setting::kOpusKbps, "513", false},       {setting::kReadOffset, "-44100", true},
      {setting::kReadOffset, "+44100", true},   {setting::kReadOffset, "44101", false},
      {setting::kReadOffset, "-44101", false},  {setting::kReadOffset, "-", false},
      {setting::kReadOffset, "--6", false},     {setting::kReadOffset, "0", true},
      {setting::kCddbProtocol, "5", true},      {setting::kCddbProtocol, "6", true},
      {setting::kCddbProtocol, "7", false},     {setting::kCddbDeadlineMs, "99", false},
      {setting::kCddbDeadlineMs, "100", true},  {setting::kCddbDeadlineMs, "600000", true},
      {setting::kCddbDeadlineMs, "600001", false}, {setting::kCddbDeadlineMs, "99999999999", false},
  };
  // One line per case; on a mismatch the message names the key and quotes the text.
  for (const auto& c : cases) EXPECT_EQ(c.key.Accepts(c.text), c.ok) << c.key.name << " '" << c.text << "'";
}

// Expectation gives the phrase a message shows: a range as "a number from MIN to MAX", or the
// values themselves, joined by commas with a final "or".
TEST(SettingKeys, MessagesSayWhatIsValid) {
  EXPECT_EQ(setting::kCddbProtocol.Expectation(), "5 or 6");
  EXPECT_EQ(setting::kReadOffset.Expectation(), "a number from -44100 to 44100");
  EXPECT_EQ(setting::kCddbServer.Expectation(), "HOST or HOST:PORT");
  EXPECT_EQ(setting::kFormat.Expectation(), "mp3, flac or opus");

  // The store holds an invalid Opus rate, and the lookup passed to Settings returns "9" for
  // SONAVEL_FLAC_LEVEL only, so every other variable reads as unset.
  MemorySettingsStore store;
  store.Write(setting::kOpusKbps.name, "1000");
  Settings settings(store, [](const char* name) -> const char* {
    return std::string(name) == "SONAVEL_FLAC_LEVEL" ? "9" : nullptr;
  });
  // A Problem names where the bad value came from: the variable for an environment value, the
  // stored key name for a stored one; an empty text means no problem.
  EXPECT_EQ(settings.Problem(setting::kFlacLevel), "SONAVEL_FLAC_LEVEL=9 is not valid");
  EXPECT_EQ(settings.Problem(setting::kOpusKbps), "the stored rip/opus_kbps=1000 is not valid");
  EXPECT_EQ(settings.Problem(setting::kFormat), "");
  EXPECT_EQ(settings.Number(setting::kFlacLevel), 5);  // the default stands in
}

// A rip stops on an invalid value only where the value decides its files.
TEST(RipOutputKeys, TheFormatItsQualityAndTheOffset) {
  // Each row sets SONAVEL_FORMAT and lists the keys RipOutputKeys must return ahead of the name
  // pattern and music folder.
  struct {
    const char* format;  // SONAVEL_FORMAT, or null
    std::vector<const SettingKey*> keys;
  } cases[] = {
      {nullptr, {&setting::kFormat, &setting::kMp3Preset, &setting::kReadOffset}},
      {"flac", {&setting::kFormat, &setting::kFlacLevel, &setting::kReadOffset}},
      {"opus", {&setting::kFormat, &setting::kOpusKbps, &setting::kReadOffset}},
      {"wav", {&setting::kFormat, &setting::kMp3Preset, &setting::kReadOffset}},  // the format itself is the problem
  };
  for (const auto& c : cases) {
    // A fresh empty store for each row, so only the environment lookup decides the format.
    MemorySettingsStore store;
    const char* format = c.format;
    // The lambda captures the row's pointer by value; null for every other variable leaves them at
    // their defaults.
    Settings settings(store, [format](const char* name) -> const char* {
      return std::string(name) == "SONAVEL_FORMAT" ? format : nullptr;
    });
    std::vector<const SettingKey*> keys = c.keys;
    keys.push_back(&setting::kNamePattern);  // where the files go decides them too
    keys.push_back(&setting::kMusicDir);
    // Vectors compare element by element, so the keys must come in exactly this order.
    EXPECT_EQ(RipOutputKeys(settings), keys) << (format ? format : "default");
  }
}

}  // namespace
