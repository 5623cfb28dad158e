// SPDX-License-Identifier: GPL-3.0-or-later
// The program's images, compiled in from the PNG files beside this header
// (drawn by make_images.py). No wxWidgets here: the window code turns them
// into bitmaps.
#pragma once

#include <cstddef>

namespace sonavel {

namespace res {

struct Png {
  const unsigned char* data;
  std::size_t size;
};

// 120 x 24: the five toolbar buttons, 24 x 24 each, in button order
// (Refresh, Start Rip, Track Name, Query CD Info, Help).
extern const Png kToolbar;
// The program icon.
extern const Png kIcon16;
extern const Png kIcon32;
extern const Png kIcon48;

}  // namespace res

}  // namespace sonavel
