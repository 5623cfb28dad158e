// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the read reply and xmcd entry parsers on any bytes,
// checking the bounds they promise.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cddb/CDDB.h"
#include "cddb/TextEncoding.h"

using namespace sonavel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  std::string text = ReplyTextToUtf8(raw);
  if (!IsValidUtf8(text)) std::abort();

  CCDDBDiscRecord record;
  bool accepted = CCDDB::ParseDiscRecord(text, record);
  if (record.trackTitles.size() > 100 || record.extendedTrackData.size() > 100) std::abort();
  if (accepted && (record.trackTitles.size() != record.extendedTrackData.size() || record.trackOffsets.empty()))
    std::abort();
  if (!accepted && (!record.artist.empty() || !record.title.empty() || !record.playOrder.empty())) std::abort();

  CCDDBDiscRecord fromReply;
  CCDDB::ParseReadResponse(raw, fromReply);
  return 0;
}
