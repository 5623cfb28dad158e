// SPDX-License-Identifier: GPL-3.0-or-later
#include "rip/encode/EncoderFactory.h"

#include "rip/DiscRipper.h"
#include "rip/encode/FlacEncoder.h"
#include "rip/encode/Mp3Encoder.h"
#include "rip/encode/OpusEncoder.h"
#include "rip/files/DiscImage.h"

namespace sonavel {

std::unique_ptr<TrackEncoder> MakeTrackEncoder(const RipOptions& options) {
  // An image rip ignores format and quality and always gets the part encoder.
  if (options.image) return MakePartEncoder();
  switch (options.format) {
    case AudioFormat::Flac: return MakeFlacEncoder(options.flacLevel);
    case AudioFormat::Opus: return MakeOpusEncoder(options.opusKbps);
    // Mp3 leaves the switch, so every path, including values outside the enum, reaches the final
    // return.
    case AudioFormat::Mp3: break;
  }
  return std::make_unique<Mp3Encoder>(Mp3Quality{options.mp3Vbr, options.mp3Value});
}

}  // namespace sonavel
