// SPDX-License-Identifier: GPL-3.0-or-later
// The cue sheet written beside the files of a whole disc's rip: how the
// files make up the disc, with its indexes, flags and texts, so that the
// disc can be burned again or played as one. A pure function makes the text;
// WriteRipCueSheet puts it beside a rip's files. No window.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Status.h"

namespace sonavel {

struct DiscState;
struct TrackRipResult;

// One track of the sheet, at its disc frames.
struct CueTrack {
  int number = 0;                 // on the disc, 1 to 99
  std::string title;              // UTF-8; empty: no TITLE line
  std::string performer;          // UTF-8; empty: no PERFORMER line
  std::string isrc;               // empty: no ISRC line
  uint8_t control = 0;            // kControl... bits: FLAGS PRE, DCP, 4CH
  uint32_t start = 0;             // INDEX 01
  std::optional<uint32_t> pregap; // INDEX 00, before start
  // The file holding the track from its INDEX 01 (a name in the sheet's
  // folder); empty in an image's sheet, whose one file is imageFile.
  std::string file;
  uint32_t fileFrames = 0;  // how many frames the file holds
};

struct CueSheetInput {
  std::string comment;   // REM COMMENT, e.g. "Sonavel 1.0"
  std::string genre;     // REM GENRE; empty: none
  std::string date;      // REM DATE; empty: none
  std::string discId;    // REM DISCID: the CDDB id in 8 hex digits; empty: none
  std::string catalog;   // CATALOG (13 digits); empty: none
  std::string performer; // the album's
  std::string title;     // the album's
  std::vector<CueTrack> tracks;  // ascending starts
  // The file holding the frames from 0 to the first track's start (the
  // hidden track), or empty when no file has them.
  std::string hiddenFile;
  // The one file holding the whole disc from frame 0; empty for a sheet of
  // one file per track.
  std::string imageFile;
};

// The sheet's text, lines ending in "\r\n" (the way burning programs read
// them), in UTF-8 without a byte order mark; quotes in texts become ',
// control characters spaces. One FILE per track file, each as WAVE.
// A track's INDEX 00 lies in the previous track's file, at its offset there
// (the gap belongs to the previous file, as the files were cut at each INDEX
// 01); the first track's in hiddenFile when there is one. A gap no file
// holds (before the first track without a hidden track, or after a data
// track) stands as PREGAP, to be made as silence.
// In an image's sheet every index is at its disc frame in imageFile.
std::string MakeCueSheet(const CueSheetInput& input);

// Writes the cue sheet of a rip of the whole disc: `rows` (ascending indexes
// into the model's track table) with results[i] for rows[i], when every
// audio track of the disc is among them with a file written; otherwise
// nothing, and an empty path. The sheet is named after the album
// ("<album>.cue", MakePathComponent) in the folder of the first file, made
// through SafeFile: an existing sheet is replaced only when `replace`,
// otherwise the new one takes the first free numbered name. hiddenFile: the
// hidden track's file path, or empty. Gives the sheet's path, or why it
// could not be written (the music is not touched either way). Runs on the
// rip's thread after the files are settled. `image`: every result's path is
// the one image of the whole disc, from frame 0.
// The texts are the model's: the genre, the year of the date, the disc's
// catalogue number (or a 13-digit barcode, a 12-digit UPC with a 0 before
// it), each track's artist (the album's when it has none) and ISRC.
StatusOr<std::string> WriteRipCueSheet(const DiscState& model, const std::vector<int32_t>& rows,
                                       const std::vector<TrackRipResult>& results, bool replace,
                                       const std::string& hiddenFile = {}, bool image = false);

}  // namespace sonavel
