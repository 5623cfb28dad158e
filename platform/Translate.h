// SPDX-License-Identifier: GPL-3.0-or-later
// The user's language for the layers without a window toolkit: texts people
// read are looked up in the "sonavel" catalogs through the C library's
// gettext, in the language of LC_MESSAGES (and LANGUAGE). Machine-read text
// (status words, JSON, logs, cue sheets, tags) is never passed through here.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// Marks a text of a table for the catalogs without translating it; Tr() it
// where it is shown.
#ifndef N_
#define N_(text) text
#endif

namespace sonavel {

// Binds the catalogs beside the program: <exe dir>/../locale (the build
// tree), else <exe dir>/../share/locale, else the installed locale folder;
// their texts come as UTF-8. The caller sets LC_MESSAGES (setlocale) first.
// Called once at start by each front end, before other threads run.
void BindMessageCatalogs();

// The translation of msgid in the user's language; msgid itself when no
// catalog has it. Safe on any thread.
const char* Tr(const char* msgid);

// One {name} of a text and what replaces it.
using TrArg = std::pair<std::string_view, std::string_view>;

// msgid translated, each {name} of it replaced by its value; a {name} not in
// args, and any text of a value, is left as it is.
std::string Tr(const char* msgid, std::initializer_list<TrArg> args);

// Replaces the {name}s of text that args give; used by Tr() for texts that
// come translated already.
std::string FillPlaceholders(std::string_view text, std::initializer_list<TrArg> args);

}  // namespace sonavel
