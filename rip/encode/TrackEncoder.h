// SPDX-License-Identifier: GPL-3.0-or-later
// One track's audio encoder and tagger. The track ripper feeds it the PCM it
// reads (16-bit stereo, 44,100 Hz, host-order samples, interleaved left then
// right) and it writes a complete, tagged file through an OutputSink. One
// object per track, used on one thread. Every call returns a failed Status
// when it fails; the file is then incomplete and must not be kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Status.h"
#include "rip/encode/OutputSink.h"
#include "rip/encode/TrackAudio.h"

namespace sonavel {

// What a file is tagged with. Texts are UTF-8 as the document holds them;
// an empty text, a number of 0 and an empty list are left out of the file.
// trackNumber counts from 1. `artist` is the track's own artist (the disc's
// when the track has none of its own).
struct TrackTags {
  std::string artist;
  std::string album;
  std::string title;
  int trackNumber = 0;
  int trackTotal = 0;
  std::string date;  // "1999" or "1999-04-12"
  std::string genre;

  // What a release from MusicBrainz adds. Each has an initialiser, so that a
  // brace list of only the fields above leaves these empty without a warning.
  std::string albumArtist{};
  int discNumber = 0;
  int discTotal = 0;
  std::string isrc{};
  // Every ISRC of the recording, `isrc` among them; empty means `isrc` alone.
  std::vector<std::string> isrcs{};
  std::string label{};
  std::string catalogNumber{};
  std::string barcode{};
  std::string musicBrainzAlbumId{};         // the release
  std::string musicBrainzReleaseGroupId{};
  std::string musicBrainzReleaseTrackId{};
  std::string musicBrainzRecordingId{};
  std::string musicBrainzDiscId{};  // the disc's, whatever the lookup
  std::vector<std::string> musicBrainzArtistIds{};       // the track's artists
  std::vector<std::string> musicBrainzAlbumArtistIds{};  // the release's artists
  // The front cover, a JPEG or PNG file's bytes; any other kind of image is
  // left out (rip/files/CoverImage.h), and so is a cover over 16 MiB from FLAC,
  // whose metadata blocks cannot hold it.
  std::vector<uint8_t> frontCover{};
  // The audio in the file still carries the disc's 50/15 us pre-emphasis:
  // PRE_EMPHASIS=1 (Vorbis comment; ID3 TXXX), for players to undo it.
  bool preEmphasis = false;
  // The audio before track 1 (trackNumber 0): numbered 0 (TRCK "0/N",
  // TRACKNUMBER=0), so that players sort it first.
  bool hiddenTrack = false;
  // Further TXXX frames of an MP3, {description, text}, after the others:
  // the ReplayGain values a finished file is tagged with afterwards.
  std::vector<std::pair<std::string, std::string>> mp3UserTexts{};
  // Further Vorbis comments of a FLAC or Opus file, {field, value}, after
  // the others.
  std::vector<std::pair<std::string, std::string>> moreComments{};

  // MP3 only: also write the ID3 frames of the number, date and genre (TRCK,
  // TYER, TCON) and the ID3v1 year and track. Off, an MP3 holds TALB, TPE1
  // and TIT2 and, where set, the frames of the MusicBrainz fields.
  bool id3Numbers = false;
};

class TrackEncoder {
 public:
  virtual ~TrackEncoder() = default;
  // Once, before any audio. `expectedPairs` is the track's length in stereo
  // sample pairs; a cancelled rip may deliver fewer.
  virtual Status Begin(OutputSink& sink, const TrackTags& tags, uint64_t expectedPairs) = 0;
  // `pairs` stereo sample pairs, 2 * pairs samples.
  virtual Status Encode(const int16_t* samples, size_t pairs) = 0;
  // Once, after the last audio: flushes and completes the file (trailing
  // tags, header fix-ups). The sink is not used after this.
  virtual Status Finish() = 0;
  // Before Begin: from then on, MP3 and Opus decode what they write and
  // hand it to `sink` (null: no more). A lossless encoder hands nothing:
  // its file decodes to what it was given. `sink` must outlive Finish.
  virtual void DecodeInto(DecodedAudioSink* /*sink*/) {}
};

}  // namespace sonavel
