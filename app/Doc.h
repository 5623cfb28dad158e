// The one document: everything the program knows about the disc in the
// selected drive. Views hear of changes only through the update hints.
// Texts are UTF-8.
#pragma once

#include <wx/docview.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "CdExtract.h"
#include "RipProgress.h"
#include "Toc.h"

enum DocHint : int {
  HintArtist = 5000,      // m_artist already holds the new text
  HintAlbum = 5001,       // m_album already holds the new text
  HintTrackTitle = 5002,  // the track index travels in DocHintObject::track
  HintDisc = 5003,        // drive (re)opened, m_tracks rebuilt, artist and album hints sent
};

// The hint object passed to wxView::OnUpdate. Views read it with HintOf().
class DocHintObject : public wxObject {
 public:
  DocHintObject(DocHint h, long t = 0) : hint(h), track(t) {}
  DocHint hint;
  long track;
};

// The hint number carried by an OnUpdate hint object, or 0 for a general update.
int HintOf(const wxObject* hint);
// The track index carried by a HintTrackTitle hint object.
long HintTrack(const wxObject* hint);

// How the document tells the user of a failure and that it is busy, without
// knowing about windows. The window program installs one that shows message
// boxes and the wait cursor; the default writes the message to stderr.
class UserNotice {
 public:
  virtual ~UserNotice() = default;
  // A modal message with an OK button and the exclamation icon, captioned "Sonavel".
  virtual void Warn(const std::string& text) = 0;
  virtual void BeginBusy() {}
  virtual void EndBusy() {}
};

class Doc : public wxDocument {
  wxDECLARE_DYNAMIC_CLASS(Doc);

 public:
  // Scans the drive letters and asks the extraction library for its drive
  // list. Opens no drive: the first SelectDrive comes from the main frame.
  Doc();
  // Closes the drive handle, also when it is 0.
  ~Doc() override;

  bool OnNewDocument() override;

  const std::vector<TrackEntry>& GetTracks() const { return m_tracks; }
  const std::string& GetArtist() const { return m_artist; }
  const std::string& GetAlbum() const { return m_album; }
  const CdDriveList& GetCdList() const { return m_cdList; }
  // The letter of the selected drive, or 0 when there is none.
  char GetDriveLetter() const;

  void SetArtist(const std::string& text, bool notify);
  void SetAlbum(const std::string& text, bool notify);
  // Always sends HintTrackTitle, even for an unchanged title. REQUIRES: the
  // index is inside m_tracks (out-of-range indexes are ignored).
  void SetTrackTitle(int track, const std::string& text);

  // Does nothing for the index already selected; otherwise closes the old
  // handle, opens the new drive, reads its table of contents and sends
  // HintArtist, HintAlbum, HintDisc in that order.
  void SelectDrive(int index);
  // Closes the selected drive's handle, opens the drive again and reads the
  // table of contents as the disc is now (a handle keeps the table it read
  // first), then sends HintArtist, HintAlbum, HintDisc. For Refresh and for a
  // choice of the drive already selected.
  void ReopenDrive();
  CdHandle OpenDrive();
  // Re-reads the table of contents: default titles, "Unknown Artist" and
  // "Unknown Album" with their hints, whether the read succeeded or not.
  void ReadToc();

  void SetSelectedTracks(const std::vector<int32_t>& tracks) { m_selectedTracks = tracks; }
  const std::vector<int32_t>& GetSelectedTracks() const { return m_selectedTracks; }

  // Rips one track to Music/<artist>/<album>/<title>.mp3 below the current
  // folder. Runs on the rip worker; reads the document without locks, which
  // holds because the window is disabled while it runs.
  TrackRipResult RipTrack(int track, RipProgress& receiver);

  // Looks the disc up on the default CDDB server and fills artist, album and
  // titles. User interface thread only.
  void QueryCdInfo();

  // The notice used by QueryCdInfo; null restores the default. Not owned.
  void SetUserNotice(UserNotice* notice);

  void RequestCancel() { m_cancel.store(true); }
  void ClearCancel() { m_cancel.store(false); }
  bool IsCancelRequested() const { return m_cancel.load(); }

  // Declaration order is the document's field order.
  char m_driveLetters[26];
  std::vector<TrackEntry> m_tracks;
  std::string m_artist;
  std::string m_album;
  int32_t m_framesPerRead;
  CdDriveList m_cdList;
  CdHandle m_cdHandle;
  std::vector<int32_t> m_selectedTracks;
  CdToc m_toc;
  int32_t m_driveIndex;
  std::atomic<bool> m_cancel;

 private:
  void Notify(DocHint hint, long track = 0);
  CdExtractionLibrary& m_lib;
  UserNotice* m_notice;
};
