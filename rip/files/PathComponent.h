// SPDX-License-Identifier: GPL-3.0-or-later
// The names of the music folders and files. Artist, album and title texts
// (UTF-8) each become exactly one folder or file name, so a text never adds a
// level to a path: the one conversion the track ripper, the Start Rip command
// and the command line all use. Pure functions, safe on any thread, except
// MakeAlbumFolders, which touches the file system.
#pragma once

#include <string>
#include <string_view>

#include "platform/Status.h"

namespace sonavel {

inline constexpr const char* kMusicFolder = "Music";
inline constexpr const char* kMp3Suffix = ".mp3";
// Longest file or folder name, in bytes, that Linux file systems accept.
inline constexpr size_t kMaxNameBytes = 255;

// One text -> one name, followed by `suffix` (e.g. ".mp3"; empty for folders).
// - '/', '\', control characters and ': * ? " < > |' (forbidden on FAT and
//   NTFS, where music gets copied) become '_';
// - the empty text becomes "_", and a text of dots only (".", "..") has each
//   dot replaced by '_', so no name means the current or the parent folder;
// - a leading '.' becomes '_': no name is hidden, and none takes the form of
//   the rip's own hidden files (SafeFile);
// - bytes that are not UTF-8 are taken as Latin-1 characters, so the result
//   is always valid UTF-8;
// - the name is cut on a character boundary so that it and the suffix fit in
//   kMaxNameBytes. REQUIRES: suffix is shorter than kMaxNameBytes.
std::string MakePathComponent(std::string_view text, std::string_view suffix = {});

// "Music/<artist>/<album>", relative to the current folder.
std::string AlbumFolderPath(std::string_view artist, std::string_view album);

// "Music/<artist>/<album>/<title>.mp3", relative to the current folder.
std::string TrackFilePath(std::string_view artist, std::string_view album, std::string_view title);

// Makes "Music", the artist's folder and the album's folder, in that order;
// folders that exist already are fine. Ok when the album's folder exists
// afterwards; otherwise the failure says which folder could not be made and
// the OS's reason ("cannot make the folder Music: Read-only file system").
// Called before a rip, on the thread that starts it.
Status MakeAlbumFolders(std::string_view artist, std::string_view album);

// The n-th name (n >= 2) for a file named `name`: "<stem> (n)<ext>", where
// `ext` is cut off `name` when it ends with it. The stem is cut on a
// character boundary so that the whole fits in kMaxNameBytes: the number and
// the extension always survive. `name` is a file name, not a path.
std::string NumberedName(std::string_view name, std::string_view ext, int n);

// The characters of a UTF-8 text. A byte that does not start a well-formed
// UTF-8 sequence stands for the Latin-1 character of the same value.
std::u32string DecodeText(std::string_view text);

}  // namespace sonavel
