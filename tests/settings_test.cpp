// SPDX-License-Identifier: GPL-3.0-or-later
// The declared settings: what each key accepts, the words its messages use,
// and which keys decide what a rip's files hold.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "model/RipSettings.h"
#include "platform/Settings.h"
#include "rip/RipSettings.h"

using namespace sonavel;

namespace {

std::vector<const SettingKey*> AllKeys() {
  std::vector<const SettingKey*> keys(std::begin(setting::kCddbKeys), std::end(setting::kCddbKeys));
  keys.insert(keys.end(), std::begin(setting::kRipKeys), std::end(setting::kRipKeys));
  keys.push_back(&setting::kAccurateRipServer);
  return keys;
}

TEST(SettingKeys, EachIsComplete) {
  std::set<std::string> names, variables, options;
  for (const SettingKey* key : AllKeys()) {
    SCOPED_TRACE(key->name);
    EXPECT_TRUE(key->Accepts(key->fallback));
    EXPECT_TRUE(names.insert(key->name).second);
    EXPECT_TRUE(variables.insert(key->variable).second);
    EXPECT_TRUE(options.insert(key->option).second);
    EXPECT_EQ(std::string(key->option).rfind("--", 0), 0u);
    EXPECT_NE(*key->valueName, 0);
    EXPECT_NE(*key->help, 0);
    EXPECT_EQ(key->IsNumber(), key->expected == nullptr);
    if (key->IsNumber()) {
      EXPECT_LT(key->min, key->max);
    }
  }
}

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
  for (const auto& c : cases) EXPECT_EQ(c.key.Accepts(c.text), c.ok) << c.key.name << " '" << c.text << "'";
}

TEST(SettingKeys, MessagesSayWhatIsValid) {
  EXPECT_EQ(setting::kCddbProtocol.Expectation(), "5 or 6");
  EXPECT_EQ(setting::kReadOffset.Expectation(), "a number from -44100 to 44100");
  EXPECT_EQ(setting::kCddbServer.Expectation(), "HOST or HOST:PORT");
  EXPECT_EQ(setting::kFormat.Expectation(), "mp3, flac or opus");

  MemorySettingsStore store;
  store.Write(setting::kOpusKbps.name, "1000");
  Settings settings(store, [](const char* name) -> const char* {
    return std::string(name) == "SONAVEL_FLAC_LEVEL" ? "9" : nullptr;
  });
  EXPECT_EQ(settings.Problem(setting::kFlacLevel), "SONAVEL_FLAC_LEVEL=9 is not valid");
  EXPECT_EQ(settings.Problem(setting::kOpusKbps), "the stored rip/opus_kbps=1000 is not valid");
  EXPECT_EQ(settings.Problem(setting::kFormat), "");
  EXPECT_EQ(settings.Number(setting::kFlacLevel), 5);  // the default stands in
}

// A rip stops on an invalid value only where the value decides its files.
TEST(RipOutputKeys, TheFormatItsQualityAndTheOffset) {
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
    MemorySettingsStore store;
    const char* format = c.format;
    Settings settings(store, [format](const char* name) -> const char* {
      return std::string(name) == "SONAVEL_FORMAT" ? format : nullptr;
    });
    std::vector<const SettingKey*> keys = c.keys;
    keys.push_back(&setting::kNamePattern);  // where the files go decides them too
    keys.push_back(&setting::kMusicDir);
    EXPECT_EQ(RipOutputKeys(settings), keys) << (format ? format : "default");
  }
}

}  // namespace
