// SPDX-License-Identifier: GPL-3.0-or-later
// Lossless FLAC through libFLAC's stream encoder. No wxWidgets.
#pragma once

#include <memory>

#include "rip/encode/AudioFormat.h"
#include "rip/encode/TrackEncoder.h"

namespace sonavel {

// Seek points are placed this many sample pairs apart (10 s of CD audio).
inline constexpr unsigned kFlacSeekPointSpacing = 441000;

// An encoder for one track at compression `level` (kFlacMinLevel to
// kFlacMaxLevel; Begin fails for any other). The file holds STREAMINFO with
// the total length and the MD5 of the audio, a seek table (when the expected
// length is above 0) that is filled in by Finish, the Vorbis comments of
// VorbisComments(), padding for later tag edits, then the audio as 16-bit
// stereo at 44,100 Hz. Finish goes back to rewrite STREAMINFO and the seek
// table through OutputSink::WriteAt. A sink failure is reported with the
// sink's own text.
std::unique_ptr<TrackEncoder> MakeFlacEncoder(int level = kFlacDefaultLevel);

}  // namespace sonavel
