#include "StartRip.h"

#include <wx/filefn.h>
#include <wx/msgdlg.h>

#include "Doc.h"
#include "PathComponent.h"
#include "System.h"

std::string DescribeRipFailures(const Doc& doc, const std::vector<RipDialog::Outcome>& outcomes) {
  std::string lines;
  for (const RipDialog::Outcome& o : outcomes) {
    if (o.result.Ok()) continue;
    char head[32];
    std::snprintf(head, sizeof head, "Track %02d", o.track + 1);
    lines += head;
    if (o.track >= 0 && size_t(o.track) < doc.GetTracks().size())
      lines += " \"" + doc.GetTracks()[o.track].title + "\"";
    if (!o.result.fileWritten && !o.result.keptExisting && !o.result.cancelled)
      lines += ": the file could not be written: " + IncompleteReason(o.result);
    else
      lines += ": " + IncompleteReason(o.result);
    lines += "\n";
  }
  if (lines.empty()) return "";
  return "These tracks were not ripped completely:\n\n" + lines;
}

void StartRip(wxWindow* parent, Doc& doc, const std::vector<int32_t>& tracks) {
  RipDialog dialog(nullptr);
  dialog.SetTracksToRip(tracks);

  // The same conversion names the folders made here, the files the ripper
  // writes into them and the folder opened afterwards.
  MakeAlbumFolders(doc.GetArtist(), doc.GetAlbum());
  dialog.ShowModal();
  dialog.JoinWorker();

  std::string failures = DescribeRipFailures(doc, dialog.Outcomes());
  if (!failures.empty())
    wxMessageBox(wxString::FromUTF8(failures), "Sonavel", wxOK | wxICON_EXCLAMATION, parent);

  if (wxMessageBox("Do you want to open folder with ripped music?", "Sonavel", wxYES_NO | wxICON_QUESTION,
                   parent) == wxYES) {
    std::string folder = AlbumFolderPath(doc.GetArtist(), doc.GetAlbum());
    sys::OpenFolder(wxGetCwd().utf8_string() + "/" + folder);
  }
}
