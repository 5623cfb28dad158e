// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the query reply parser and the match line parser on any
// bytes, checking the shape of what they return.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cddb/CDDB.h"
#include "cddb/TextEncoding.h"

using namespace sonavel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string text = ReplyTextToUtf8(raw);

  std::vector<CCDDBQueryResult> results;
  bool ok = CCDDB::ParseQueryResponse(text, results);
  if (ok && results.empty() && text.compare(0, 3, "202") != 0) std::abort();  // only 202 is an empty success
  if (!ok && !results.empty()) std::abort();
  for (const CCDDBQueryResult& r : results) {
    if (r.category.find(' ') != std::string::npos) std::abort();
    if (r.title.find("\r\n") != std::string::npos) std::abort();
  }

  CCDDBQueryResult one;
  one.Parse(raw);
  return 0;
}
