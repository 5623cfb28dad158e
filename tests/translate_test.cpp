// SPDX-License-Identifier: GPL-3.0-or-later
// Texts in the user's language: the catalogs beside the program are found,
// a missing catalog or language leaves the text as it is, and {names} are
// filled in once, whatever the values hold.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "platform/Translate.h"

namespace sonavel {
namespace {

TEST(FillPlaceholders, ReplacesEachNamedPlaceholderOnce) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"no drive at letter '{letter}'", "no drive at letter 'x'"},
      {"{count} of {total}", "3 of {total}"},          // a name not given stays
      {"{letter}{letter}", "xx"},                      // every use of a name
      {"a {b", "a {b"},                                // no closing brace
      {"{} {letter", "{} {letter"},                    // empty and unclosed
      {"{{letter}}", "{x}"},                           // the innermost pair
      {"{value}", "{letter} 100%"},                    // a value is never filled in again
  };
  for (const Case& c : cases)
    EXPECT_EQ(FillPlaceholders(c.text, {{"letter", "x"}, {"count", "3"}, {"value", "{letter} 100%"}}), c.expected)
        << c.text;
}

class Language : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
    BindMessageCatalogs();
  }
  void TearDown() override {
    unsetenv("LANG");
    std::setlocale(LC_MESSAGES, "C");
  }
  void Use(const char* lang) {
    setenv("LANG", lang, 1);
    ASSERT_NE(std::setlocale(LC_MESSAGES, ""), nullptr) << lang << " is not installed (tools/install-deps.sh)";
  }
};

TEST_F(Language, TextsFollowLcMessages) {
  struct Case {
    const char* lang;
    const char* expected;
  };
  const Case cases[] = {
      {"C", "there is no track 7; the disc has 5"},
      {"de_DE.UTF-8", "es gibt keinen Titel 7; die CD hat 5"},
      {"fr_FR.UTF-8", "il n'y a pas de piste 7 ; le disque en a 5"},
  };
  for (const Case& c : cases) {
    Use(c.lang);
    EXPECT_EQ(Tr("there is no track {number}; the disc has {count}", {{"number", "7"}, {"count", "5"}}), c.expected)
        << c.lang;
  }
  // A text no catalog holds comes back as it is.
  Use("de_DE.UTF-8");
  EXPECT_STREQ(Tr("a text no catalog holds"), "a text no catalog holds");
}

}  // namespace
}  // namespace sonavel
