#include "DiscModel.h"
#include "Ripper.h"

TrackRipResult DiscModel::RipTrack(int track, RipProgress& receiver) {
  if (track < 0 || size_t(track) >= m_tracks.size()) {
    TrackRipResult result;
    result.fileWritten = false;
    result.error = "no track " + std::to_string(track + 1) + " on this disc";
    return result;
  }
  return RipTrackToMp3(RipSource{m_lib, m_cdHandle, m_framesPerRead}, m_tracks[track],
                       RipTexts{m_artist, m_album}, track, receiver, m_cancel);
}
