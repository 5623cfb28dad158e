// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/files/CoverImage.h"

#include <algorithm>

namespace sonavel {

namespace {

bool StartsWith(const std::vector<uint8_t>& image, std::initializer_list<uint8_t> signature) {
  return image.size() >= signature.size() && std::equal(signature.begin(), signature.end(), image.begin());
}

bool IsPng(const std::vector<uint8_t>& image) {
  return StartsWith(image, {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
}
bool IsJpeg(const std::vector<uint8_t>& image) { return StartsWith(image, {0xFF, 0xD8, 0xFF}); }

uint32_t Big32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint32_t Big16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

}  // namespace

std::string CoverImageMime(const std::vector<uint8_t>& image) {
  if (IsPng(image)) return "image/png";
  if (IsJpeg(image)) return "image/jpeg";
  return {};
}

CoverImageSize ReadCoverImageSize(const std::vector<uint8_t>& image) {
  CoverImageSize size;
  if (IsPng(image)) {
    // The signature, then IHDR: length, "IHDR", width, height, bit depth, colour type.
    if (image.size() < 26 || !std::equal(image.begin() + 12, image.begin() + 16, "IHDR")) return size;
    const uint8_t bits = image[24], colour = image[25];
    const uint32_t channels = colour == 2 ? 3 : colour == 4 ? 2 : colour == 6 ? 4 : 1;
    size = {Big32(&image[16]), Big32(&image[20]), colour == 3 ? 24u : bits * channels};
    return size;
  }
  if (!IsJpeg(image)) return size;
  // Walk the markers up to the first start of frame (SOF0 to SOF15 but
  // DHT, JPG and DAC), whose header holds precision, height, width and the
  // number of components.
  size_t at = 2;
  while (at + 4 <= image.size()) {
    if (image[at] != 0xFF) return size;
    const uint8_t marker = image[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    const uint32_t length = Big16(&image[at + 2]);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
      if (at + 10 > image.size() || length < 8) return size;
      size = {Big16(&image[at + 7]), Big16(&image[at + 5]), uint32_t(image[at + 4]) * image[at + 9]};
      return size;
    }
    if (length < 2) return size;
    at += 2 + length;
  }
  return size;
}

}  // namespace sonavel
