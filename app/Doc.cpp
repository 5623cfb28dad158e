// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Doc.h"

#include <cstdio>

namespace sonavel {

wxIMPLEMENT_DYNAMIC_CLASS(Doc, wxDocument);

int HintOf(const wxObject* hint) {
  auto* h = dynamic_cast<const DocHintObject*>(hint);
  return h ? h->hint : 0;
}

long HintTrack(const wxObject* hint) {
  auto* h = dynamic_cast<const DocHintObject*>(hint);
  return h ? h->track : -1;
}

Doc::Doc() { m_model.SetObserver(this); }

Doc::~Doc() { m_model.SetObserver(nullptr); }

bool Doc::OnNewDocument() {
  // The framework's own reset only: the disc state stays as it was.
  return wxDocument::OnNewDocument();
}

void Doc::OnDiscChange(DocHint hint, long track) {
  // The model prints nothing; what it found wrong with the table it just read goes to stderr.
  if (hint == HintDisc)
    for (const std::string& line : m_model.GetTocWarnings()) std::fprintf(stderr, "%s\n", line.c_str());
  DocHintObject object(hint, track);
  UpdateAllViews(nullptr, &object);
}

}  // namespace sonavel
