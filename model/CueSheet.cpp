// SPDX-License-Identifier: GPL-3.0-or-later
#include "model/CueSheet.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cdaccess/DiscText.h"
#include "cddb/CDDB.h"
#include "model/DiscModel.h"
#include "platform/CdDrive.h"
#include "platform/Frames.h"
#include "platform/Version.h"
#include "rip/files/PathComponent.h"
#include "rip/RipProgress.h"
#include "rip/files/SafeFile.h"

namespace sonavel {

namespace {

// A text as a quoted cue value: no quote can end it early, no line break
// split it.
std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\'';
    else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) out += ' ';
    else out += c;
  }
  return out + "\"";
}

std::string BaseName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string MakeCueSheet(const CueSheetInput& input) {
  std::string out;
  auto line = [&](const std::string& text) { out += text + "\r\n"; };
  if (!input.genre.empty()) line("REM GENRE " + Quoted(input.genre));
  if (!input.date.empty()) line("REM DATE " + input.date);
  if (!input.discId.empty()) line("REM DISCID " + input.discId);
  if (!input.comment.empty()) line("REM COMMENT " + Quoted(input.comment));
  if (!input.catalog.empty()) line("CATALOG " + input.catalog);
  if (!input.performer.empty()) line("PERFORMER " + Quoted(input.performer));
  if (!input.title.empty()) line("TITLE " + Quoted(input.title));

  const bool image = !input.imageFile.empty();
  if (image) line("FILE " + Quoted(input.imageFile) + " WAVE");
  // Where the file in hand begins on the disc.
  uint32_t fileStart = 0;
  uint32_t fileEnd = input.tracks.empty() ? 0 : input.tracks.front().start;
  std::string previousFile = input.hiddenFile;
  if (!image && !previousFile.empty()) line("FILE " + Quoted(previousFile) + " WAVE");
  char number[8];
  for (size_t k = 0; k < input.tracks.size(); ++k) {
    const CueTrack& t = input.tracks[k];
    std::snprintf(number, sizeof number, "%02d", t.number);
    std::vector<std::string> body;
    if (!t.title.empty()) body.push_back("    TITLE " + Quoted(t.title));
    if (!t.performer.empty()) body.push_back("    PERFORMER " + Quoted(t.performer));
    if (!t.isrc.empty()) body.push_back("    ISRC " + t.isrc);
    std::string flags;
    if ((t.control & kControlData) == 0) {
      if (t.control & kControlCopyPermitted) flags += " DCP";
      if (t.control & kControlFourChannel) flags += " 4CH";
      if (t.control & kControlPreEmphasis) flags += " PRE";
    }
    if (!flags.empty()) body.push_back("    FLAGS" + flags);

    if (image) {
      line("  TRACK " + std::string(number) + " AUDIO");
      for (const std::string& b : body) out += b + "\r\n";
      if (t.pregap) line("    INDEX 00 " + MsfText(*t.pregap));
      line("    INDEX 01 " + MsfText(t.start));
      continue;
    }
    // The track's line, and its INDEX 00, go in the file before its own
    // when that file holds the gap.
    const bool gapInPrevious = t.pregap && !previousFile.empty() && *t.pregap >= fileStart && t.start <= fileEnd;
    if (!gapInPrevious) line("FILE " + Quoted(t.file) + " WAVE");
    line("  TRACK " + std::string(number) + " AUDIO");
    for (const std::string& b : body) out += b + "\r\n";
    if (gapInPrevious) {
      line("    INDEX 00 " + MsfText(*t.pregap - fileStart));
      line("FILE " + Quoted(t.file) + " WAVE");
    } else if (t.pregap) {
      line("    PREGAP " + MsfText(t.start - *t.pregap));
    }
    line("    INDEX 01 00:00:00");
    fileStart = t.start;
    fileEnd = t.start + t.fileFrames;
    previousFile = t.file;
  }
  return out;
}

StatusOr<std::string> WriteRipCueSheet(const DiscState& model, const std::vector<int32_t>& rows,
                                       const std::vector<TrackRipResult>& results, bool replace,
                                       const std::string& hiddenFile, bool image) {
  const Toc& toc = model.disc.GetToc();
  const std::vector<TrackEntry> entries = model.Tracks();
  CueSheetInput input;
  input.comment = std::string(kProgramName) + " " + kVersion;
  input.performer = model.texts.GetArtist();
  input.title = model.texts.GetAlbum();
  const DiscMetadata& info = model.texts.GetInfo();
  input.genre = info.genre;
  if (info.date.size() >= 4 && std::all_of(info.date.begin(), info.date.begin() + 4, IsDigit))
    input.date = info.date.substr(0, 4);
  if (IsCatalogNumber(model.disc.GetCatalog())) input.catalog = model.disc.GetCatalog();
  else if (IsCatalogNumber(info.barcode)) input.catalog = info.barcode;
  else if (IsCatalogNumber("0" + info.barcode)) input.catalog = "0" + info.barcode;  // a UPC
  uint32_t discId = 0;
  if (CCDDB::ComputeDiscId(toc, discId)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", unsigned(discId));
    input.discId = hex;
  }
  if (!hiddenFile.empty() && !image) input.hiddenFile = BaseName(hiddenFile);
  std::string folder;
  for (size_t row = 0; row < entries.size() && row < toc.tracks.size(); ++row) {
    if (toc.tracks[row].IsData()) continue;
    size_t i = 0;
    while (i < rows.size() && rows[i] != int32_t(row)) ++i;
    if (i == rows.size() || i >= results.size() || !results[i].fileWritten) return std::string();
    if (folder.empty()) folder = std::filesystem::path(results[i].path).parent_path().string();
    CueTrack t;
    t.number = toc.tracks[row].number;
    t.title = entries[row].title;
    const TrackMetadata& track = model.texts.GetTrackInfo(int32_t(row));
    t.performer = track.artist.empty() ? model.texts.GetArtist() : track.artist;
    if (IsIsrc(model.Isrc(int32_t(row)))) t.isrc = model.Isrc(int32_t(row));
    t.control = entries[row].control;
    t.start = entries[row].start;
    t.pregap = entries[row].pregap;
    t.file = BaseName(results[i].path);
    t.fileFrames = entries[row].length;
    input.tracks.push_back(std::move(t));
  }
  if (input.tracks.empty()) return std::string();
  if (folder.empty()) folder = ".";
  if (image) input.imageFile = BaseName(results.front().path);

  const std::string text = MakeCueSheet(input);
  const std::string path = folder + "/" + MakePathComponent(model.texts.GetAlbum(), ".cue");
  SafeFile file;
  if (Status s = file.Create(folder, ".cue", path); !s.ok()) return s;
  if (Status s = file.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size()); !s.ok()) return s;
  if (Status s = file.Close(); !s.ok()) return s;
  return file.Commit(path, replace);
}

}  // namespace sonavel
