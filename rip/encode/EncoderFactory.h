// SPDX-License-Identifier: GPL-3.0-or-later
// The encoder of a rip's track, chosen by the rip's options (rip/DiscRipper.h):
// the format with its quality, or a part of a disc image.
#pragma once

#include <memory>

#include "rip/encode/TrackEncoder.h"

namespace sonavel {

struct RipOptions;

// A new encoder for options.format with its quality settings; a part
// encoder for an image (options.image). Any thread; never null.
std::unique_ptr<TrackEncoder> MakeTrackEncoder(const RipOptions& options);

}  // namespace sonavel
