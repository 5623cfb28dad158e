// SPDX-License-Identifier: GPL-3.0-or-later
// Where an encoder's bytes go: the file being made for one track. The track
// ripper hands one to the encoder; the safe file writer implements it, and
// tests may back it with memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Status.h"

namespace sonavel {

class OutputSink {
 public:
  virtual ~OutputSink() = default;
  // Appends `count` bytes at the end. A failure (its message the OS's text)
  // when not all of them could be written; the sink is then not to be used.
  virtual Status Write(const uint8_t* bytes, size_t count) = 0;
  // Writes `count` bytes over earlier ones, starting at `offset`; the end stays
  // where it was unless the bytes reach past it. Same failure contract.
  virtual Status WriteAt(uint64_t offset, const uint8_t* bytes, size_t count) = 0;
  // Bytes in the file so far.
  virtual uint64_t Size() const = 0;
};

}  // namespace sonavel
