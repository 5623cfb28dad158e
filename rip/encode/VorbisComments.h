// SPDX-License-Identifier: GPL-3.0-or-later
// The Vorbis comments that FLAC and Opus files are tagged with, shared by
// both encoders so that they carry the same fields.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rip/encode/TrackEncoder.h"

namespace sonavel {

// ARTIST, ALBUM and TITLE always; TRACKNUMBER and TRACKTOTAL when above 0;
// DATE and GENRE when not empty; then, where set, ALBUMARTIST, DISCNUMBER,
// DISCTOTAL, ISRC, LABEL, CATALOGNUMBER, BARCODE, MUSICBRAINZ_ALBUMID,
// MUSICBRAINZ_RELEASEGROUPID, MUSICBRAINZ_RELEASETRACKID, MUSICBRAINZ_TRACKID
// (the recording), one MUSICBRAINZ_ARTISTID per track artist and one
// MUSICBRAINZ_ALBUMARTISTID per release artist, PRE_EMPHASIS=1 for audio
// that carries it, then tags.moreComments; in that order, as
// {field, value}. The front cover is not a comment here: each format stores
// it in its own way. Values are
// valid UTF-8 without NUL characters: each byte that does not begin a valid
// UTF-8 sequence, and each NUL, becomes U+FFFD, so that a damaged text still
// tags the file instead of failing the track.
std::vector<std::pair<std::string, std::string>> VorbisComments(const TrackTags& tags);

// `text` with every invalid UTF-8 byte and every NUL replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

}  // namespace sonavel
