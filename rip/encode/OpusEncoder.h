// SPDX-License-Identifier: GPL-3.0-or-later
// Opus in an Ogg stream through libopusenc. No wxWidgets.
#pragma once

#include <memory>

#include "rip/encode/AudioFormat.h"
#include "rip/encode/TrackEncoder.h"

namespace sonavel {

// An encoder for one track at `kbps` kbit/s, variable bitrate (kOpusMinKbps
// to kOpusMaxKbps; Begin fails for any other). The 44,100 Hz input is
// resampled to 48 kHz by libopusenc, which records the input rate, the
// pre-skip and the exact end in the stream, so that a decoder gives back the
// track's length; a track without any audio holds one pair of silence.
// Tagged with the Vorbis comments of VorbisComments(). Pages are appended
// through OutputSink::Write only. A sink failure is reported with the sink's
// own text.
std::unique_ptr<TrackEncoder> MakeOpusEncoder(int kbps = kOpusDefaultKbps);

}  // namespace sonavel
