// SPDX-License-Identifier: GPL-3.0-or-later
// The one way sonavel-cli writes JSON: nlohmann-json documents whose texts
// are made valid UTF-8 first, dumped with two spaces of indent.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "platform/Utf8.h"

namespace sonavel {

// Members in the order they are added, as the manual lists them.
using Json = nlohmann::ordered_json;

// `text` as valid UTF-8: bytes that are not UTF-8 read as Latin-1, so that
// nothing of a path or a tag is lost or replaced.
inline std::string JsonText(const std::string& text) {
  std::string out;
  for (char32_t cp : utf8::Decode(text, utf8::InvalidByte::kLatin1)) utf8::Append(out, cp);
  return out;
}

// A text member, or null for an empty one.
inline Json JsonTextOrNull(const std::string& text) { return text.empty() ? Json(nullptr) : Json(JsonText(text)); }

// The document and a line break, for stdout.
inline std::string DumpJson(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace sonavel
