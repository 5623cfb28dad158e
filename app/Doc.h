// SPDX-License-Identifier: GPL-3.0-or-later
// The one document: everything the program knows about the disc in the
// selected drive. Views hear of changes only through the update hints. The
// disc state and its operations live in the windowless DiscModel that the
// document owns; the document forwards to it and turns its changes into
// UpdateAllViews. Texts are UTF-8.
#pragma once

#include <wx/docview.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/DiscModel.h"

namespace sonavel {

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

class Doc : public wxDocument, private DiscObserver {
  wxDECLARE_DYNAMIC_CLASS(Doc);

 public:
  // Builds the model, which takes the drives and their letters from the CD
  // system. Opens no drive: the first SelectDrive comes
  // from the main frame.
  Doc();
  // The model closes the open drive.
  ~Doc() override;

  bool OnNewDocument() override;

  // The disc state, for code that needs no window.
  DiscModel& Model() { return m_model; }
  const DiscModel& Model() const { return m_model; }

  const std::vector<TrackEntry>& GetTracks() const { return m_model.GetTracks(); }
  const std::string& GetArtist() const { return m_model.GetArtist(); }
  const std::string& GetAlbum() const { return m_model.GetAlbum(); }
  const DriveTable& GetDrives() const { return m_model.GetDrives(); }
  const char* GetDriveLetters() const { return m_model.GetDriveLetters(); }
  // The letter of the selected drive, or 0 when there is none.
  char GetDriveLetter() const { return m_model.GetDriveLetter(); }
  int32_t GetDriveIndex() const { return m_model.GetDriveIndex(); }
  bool IsDriveOpen() const { return m_model.IsDriveOpen(); }
  int32_t GetFramesPerRead() const { return m_model.GetFramesPerRead(); }

  // As DiscModel; every hint reaches the views through UpdateAllViews.
  void SetArtist(const std::string& text, bool notify) { m_model.SetArtist(text, notify); }
  void SetAlbum(const std::string& text, bool notify) { m_model.SetAlbum(text, notify); }
  void SetTrackTitle(int track, const std::string& text) { m_model.SetTrackTitle(track, text); }
  void SelectDrive(int index) { m_model.SelectDrive(index); }
  void ReopenDrive() { m_model.ReopenDrive(); }
  bool OpenDrive() { return m_model.OpenDrive(); }
  void ReadToc() { m_model.ReadToc(); }

  void SetSelectedTracks(const std::vector<int32_t>& tracks) { m_model.SetSelectedTracks(tracks); }
  const std::vector<int32_t>& GetSelectedTracks() const { return m_model.GetSelectedTracks(); }

  // Runs on the rip worker; reads the document without locks, which holds
  // because the window is disabled while it runs.
  TrackRipResult RipTrack(int track, RipProgress& receiver) { return m_model.RipTrack(track, receiver); }

  // User interface thread only.
  void QueryCdInfo() { m_model.QueryCdInfo(); }

  // The notice used by QueryCdInfo; null restores the default. Not owned.
  void SetUserNotice(UserNotice* notice) { m_model.SetUserNotice(notice); }

  void RequestCancel() { m_model.RequestCancel(); }
  void ClearCancel() { m_model.ClearCancel(); }
  bool IsCancelRequested() const { return m_model.IsCancelRequested(); }

 private:
  void OnDiscChange(DocHint hint, long track) override;
  DiscModel m_model;
};

}  // namespace sonavel
