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

 private:
  void OnDiscChange(DocHint hint, long track) override;
  DiscModel m_model;
};

}  // namespace sonavel
