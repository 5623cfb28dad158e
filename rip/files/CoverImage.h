// SPDX-License-Identifier: GPL-3.0-or-later
// What the tag writers need to know of a front cover: its kind, told by its
// first bytes, and its size as the FLAC picture block records it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sonavel {

// The picture type "Cover (front)" of ID3's APIC and of the FLAC picture
// block.
inline constexpr int kFrontCover = 3;

// "image/jpeg" or "image/png" by the image's signature; empty for anything
// else, which the tag writers leave out.
std::string CoverImageMime(const std::vector<uint8_t>& image);

// Width, height and bits per pixel from a PNG's header or a JPEG's frame
// header; all 0 when they cannot be read (the picture is still stored).
struct CoverImageSize {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
};
CoverImageSize ReadCoverImageSize(const std::vector<uint8_t>& image);

}  // namespace sonavel
