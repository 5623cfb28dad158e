// SPDX-License-Identifier: GPL-3.0-or-later
// The front cover as a file beside the music: cover.jpg or cover.png in the
// album folder, made as the tracks are (complete or not at all) and never in
// place of a file the user has unless the rip replaces files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace sonavel {

// "cover.jpg" or "cover.png" by the image's kind; empty for anything else.
std::string CoverFileName(const std::vector<uint8_t>& image);

// Writes `image` to `folder`/cover.jpg (or .png). An existing file of that
// name is replaced only when `replace`; otherwise it stays and the result is
// kAlreadyExists. kInvalidArgument for an image that is no JPEG or PNG; the
// OS's failure otherwise. Gives the file's path. Any one thread.
StatusOr<std::string> WriteCoverFile(const std::string& folder, const std::vector<uint8_t>& image, bool replace);

}  // namespace sonavel
