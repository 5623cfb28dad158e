// SPDX-License-Identifier: GPL-3.0-or-later
// Plain records of the lookup: disc positions, the server, query matches and
// the parsed database entry. All are copied by value; texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Frames.h"

namespace sonavel {

// An absolute position on the disc, counted from its very start (75 frames a
// second), so an ordinary disc's first track starts at 0:02:00 (frame 150).
struct CCDDBTrackPosition {
  int32_t m_nMinute = 0;
  int32_t m_nSecond = 0;
  int32_t m_nFrame = 0;

  int32_t FrameAddress() const { return WholeSeconds() * int32_t(kFramesPerSecond) + m_nFrame; }
  int32_t WholeSeconds() const { return m_nMinute * 60 + m_nSecond; }
  bool operator==(const CCDDBTrackPosition&) const = default;
};

// Start positions of tracks 1..N (data tracks included), then the lead-out.
using CCDDBTrackPositions = std::vector<CCDDBTrackPosition>;

// The CDDB server an exchange goes to.
struct CCDDBServer {
  std::string host;                      // host name or dotted address
  int32_t port = 80;
  std::string cgiPath = "/~cddb/cddb.cgi";  // placed right after "GET "
};

// One match of a query: "category discid artist / title".
struct CCDDBQueryResult {
  std::string category;
  uint32_t discId = 0;
  std::string artist;  // before the first "/", trimmed; empty without "/"
  std::string title;   // after it, trimmed; the whole title text without "/"

  // Fills the record from one match line; false when the line is not one
  // (the record may then be partly filled).
  bool Parse(std::string_view line);
  // The disc's artist: `artist`, or the whole title text when the match
  // names none, which xmcd takes as both artist and title.
  const std::string& DiscArtist() const { return artist.empty() ? title : artist; }
  bool operator==(const CCDDBQueryResult&) const = default;
};

// One database entry in xmcd form, as ParseDiscRecord fills it.
struct CCDDBDiscRecord {
  std::vector<int32_t> trackOffsets;  // frames, from the "Track frame offsets:" comments
  int32_t discLength = 0;             // seconds
  int32_t revision = 0;
  std::string submitterName;
  std::string submitterVersion;
  std::string submitterComment;
  uint32_t discId = 0;
  std::string artist;
  std::string title;
  std::vector<std::string> trackTitles;  // TTITLEn is entry n
  std::string extendedData;
  std::vector<std::string> extendedTrackData;  // EXTTn is entry n
  std::vector<int32_t> playOrder;
  int32_t year = 0;
  std::string genre;

  bool operator==(const CCDDBDiscRecord&) const = default;
};

}  // namespace sonavel
