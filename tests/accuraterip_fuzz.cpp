// SPDX-License-Identifier: GPL-3.0-or-later
// libFuzzer target: the AccurateRip database file parser on any bytes. An
// accepted file must write back to exactly the bytes read; a refused one
// leaves no blocks.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "accuraterip/AccurateRip.h"

using namespace sonavel;

namespace {

// Writes the word little-endian, low byte first: 0x04030201 becomes the bytes 01 02 03 04,
// matching the file layout.
void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Starts with one stale block, so a refused parse is seen to clear it.
  std::vector<AccurateRipBlock> blocks(1);
  std::string error;
  if (!ParseAccurateRipFile(bytes, blocks, error)) {
    // A refusal must leave no blocks and give one of the two known errors.
    if (!blocks.empty() || (error != "empty database file" && error != "truncated database file")) std::abort();
    return 0;
  }
  if (blocks.empty()) std::abort();

  // Rebuild the file from the blocks: count byte, three identifiers, then per entry a confidence
  // byte and two words; any difference from the input aborts.
  std::string written;
  for (const AccurateRipBlock& block : blocks) {
    // The count is one byte, so more than 255 entries cannot round-trip.
    if (block.tracks.size() > 255) std::abort();
    written += char(block.tracks.size());
    Put32(written, block.id1);
    Put32(written, block.id2);
    Put32(written, block.cddbId);
    for (const AccurateRipTrackEntry& entry : block.tracks) {
      written += char(entry.confidence);
      Put32(written, entry.checksum);
      Put32(written, entry.frameChecksum);
    }
  }
  if (written != bytes) std::abort();

  AccurateRipLookup lookup;
  lookup.status = AccurateRipLookup::kFound;
  lookup.blocks = std::move(blocks);
  // The checksums come from the input's first two bytes, with ~v as the v2 value.
  const uint32_t v = size >= 4 ? uint32_t(data[0]) | uint32_t(data[1]) << 8 : 0;
  for (size_t position = 0; position < 3; ++position) {
    AccurateRipTrackResult result = CheckAccurateRipTrack(lookup, position, v, ~v);
    // A confidence outside one byte's range aborts.
    if (result.confidence < 0 || result.confidence > 255) std::abort();
  }
  return 0;
}
