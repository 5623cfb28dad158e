// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Doc.h"

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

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

bool Doc::MayDiscardNames(wxWindow* parent) const {
  if (!m_namesEdited) return true;
  wxMessageDialog question(parent, _("Discard the names you typed?"), "Sonavel",
                           wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
  question.SetYesNoLabels(_("Discard"), _("Keep"));
  return question.ShowModal() == wxID_YES;
}

bool Doc::DoSaveDocument(const wxString& file) {
  // The document holds nothing to write; a file that holds something stays.
  if (wxFileName::FileExists(file) && wxFileName::GetSize(file) != 0) {
    wxMessageBox(wxString::Format(_("%s was not saved over: it is not empty, and Sonavel would save an empty file "
                                    "in its place."),
                                  file),
                 "Sonavel", wxOK | wxICON_EXCLAMATION, wxTheApp ? wxTheApp->GetTopWindow() : nullptr);
    return false;
  }
  return wxDocument::DoSaveDocument(file);
}

void Doc::OnDiscChange(DocHint hint, long track) {
  if (hint == HintDisc) m_namesEdited = false;
  // The model prints nothing; what it found wrong with the table it just read goes to stderr.
  if (hint == HintDisc)
    for (const std::string& line : m_model.Disc().GetTocWarnings()) std::fprintf(stderr, "%s\n", line.c_str());
  DocHintObject object(hint, track);
  UpdateAllViews(nullptr, &object);
}

}  // namespace sonavel
