// SPDX-License-Identifier: GPL-3.0-or-later
// The document of the disc in the selected drive: the disc itself
// (DriveDisc: drive, table of contents, codes, pregaps) and its texts
// (DiscTexts: names, release, cover, with the hints an observer hears). No
// window and no GUI toolkit: the window program's document owns one, the
// command line and the tests use one directly. The rip works on a copy of
// its state (DiscState) and hands back what it learned (ApplyRipFindings).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CancelToken.h"
#include "platform/CdDrive.h"
#include "platform/ThreadSafety.h"
#include "rip/files/DiscImage.h"
#include "rip/DiscRipper.h"
#include "rip/encode/ReplayGain.h"
#include "rip/RipProgress.h"
#include "cdaccess/Toc.h"
#include "model/ReadOffset.h"
#include "model/MetadataLookup.h"
#include "model/DiscTexts.h"
#include "model/DriveDisc.h"

namespace sonavel {

// How the model tells the user of a failure without knowing about windows.
// The window program installs one that shows message boxes and the command
// line one that prints.
class UserNotice {
 public:
  virtual ~UserNotice() = default;
  // A modal message with an OK button and the exclamation icon, captioned "Sonavel".
  virtual void Warn(const std::string& text) = 0;
};

// The disc and its texts as one value, for what needs both: the track table
// with its titles, the tags and names of a rip. A copy shares the open drive.
struct DiscState {
  DriveDisc disc;
  DiscTexts texts;

  // The track table with the texts' titles.
  std::vector<TrackEntry> Tracks() const;
  // Row `row` of the table, the hidden track (frames 0 up to track 1's
  // start, titled kHiddenTrackTitle unless the lookup named it) for
  // kHiddenTrackRow when there is room for one, otherwise an empty entry.
  TrackEntry RowEntry(int32_t row) const;
  // Whether `row` is a row of the table or the hidden track.
  bool IsRow(int32_t row) const;
  // Row `row`'s ISRC: the lookup's, else the disc's; empty when unknown.
  const std::string& Isrc(int32_t row) const;
};

class DiscModel {
 public:
  static constexpr int kDriveLetters = DriveDisc::kDriveLetters;

  // Takes the drive table of the current CD system. Opens no drive: the
  // first SelectDrive comes from the caller.
  DiscModel();
  // Closes the open drive, unless a rip still holds it. Tells the observer nothing.
  ~DiscModel();
  DiscModel(const DiscModel&) = delete;
  DiscModel& operator=(const DiscModel&) = delete;

  // The one observer of every change, or null for none. Not owned.
  void SetObserver(DiscObserver* observer) { m_state.texts.SetObserver(observer); }

  const DriveDisc& Disc() const { return m_state.disc; }
  DiscTexts& Texts() { return m_state.texts; }
  const DiscTexts& Texts() const { return m_state.texts; }
  // Both, for what needs both; copied, a rip's own.
  const DiscState& State() const { return m_state; }

  // DiscState's.
  std::vector<TrackEntry> Tracks() const { return m_state.Tracks(); }
  TrackEntry RowEntry(int32_t row) const { return m_state.RowEntry(row); }
  bool IsRow(int32_t row) const { return m_state.IsRow(row); }

  // Does nothing for the index already selected; otherwise closes the old
  // drive, opens the new one, reads its table of contents and sends
  // HintArtist, HintAlbum, HintDisc in that order.
  void SelectDrive(int index);
  // Closes the selected drive, opens it again and reads the table of
  // contents as the disc is now, then sends HintArtist, HintAlbum, HintDisc.
  // For Refresh and for a choice of the drive already selected.
  void ReopenDrive();
  // Re-reads the table of contents: default titles, "Unknown Artist" and
  // "Unknown Album" with their hints, whether the read succeeded or not.
  void ReadToc();

  // After a rip, on the thread that owns the model: takes in what the rip
  // learned of the disc (DriveDisc::Apply). False when the disc was read
  // again since, and nothing changed.
  bool ApplyRipFindings(const DriveFindings& findings) { return m_state.disc.Apply(findings); }

  // The notice of failures the front end's use cases share; null restores
  // the default, which shows nothing. Not owned.
  void SetUserNotice(UserNotice* notice);
  UserNotice* GetUserNotice() const { return m_notice; }

 private:
  // Tests that need a track table no disc can have reach it through this.
  friend class DiscModelTestPeer;

  // Names the table just read: its default titles and the disc's CD-TEXT.
  void NameDisc(const DiscText& text);

  DiscState m_state;
  UserNotice* m_notice;
};

}  // namespace sonavel
