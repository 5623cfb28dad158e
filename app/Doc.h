// SPDX-License-Identifier: GPL-3.0-or-later
// The one document: everything the program knows about the disc in the
// selected drive. Views hear of changes only through the update hints. The
// disc state and its operations live in the windowless DiscModel that the
// document owns; the document turns its changes into UpdateAllViews. Texts
// are UTF-8.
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

  // The disc state and its operations: callers work on it directly. Every
  // change it reports reaches the views through UpdateAllViews.
  DiscModel& Model() { return m_model; }
  const DiscModel& Model() const { return m_model; }

  // Whether the user typed names (artist, album or a title) since the disc
  // was last read: a new read would throw them away. Cleared by every
  // HintDisc.
  bool NamesEdited() const { return m_namesEdited; }
  void SetNamesEdited() { m_namesEdited = true; }
  // The disc was read again: nothing typed is left.
  void ForgetTypedNames() { m_namesEdited = false; }
  // True when what the user typed may go: nothing was typed, or the user
  // answered Discard to "Discard the names you typed?" (Keep: false).
  bool MayDiscardNames(wxWindow* parent) const;

  // Saving writes an empty file, which never replaces a file that holds
  // something: that is refused with a message and false.
  bool DoSaveDocument(const wxString& file) override;

 private:
  void OnDiscChange(DocHint hint, long track) override;
  DiscModel m_model;
  bool m_namesEdited = false;
};

}  // namespace sonavel
