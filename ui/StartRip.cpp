// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StartRip.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/App.h"
#include "model/DiscModel.h"
#include "model/DriveSettings.h"
#include "model/RipSettings.h"
#include "model/RipReport.h"
#include "model/RipSummary.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "app/WxText.h"
#include "ui/RipDialog.h"

namespace sonavel {

namespace {

constexpr const char* kTitle = "Sonavel";

void Warn(wxWindow* parent, const wxString& text) {
  wxMessageBox(text, kTitle, wxOK | wxICON_EXCLAMATION, parent);
}

// Asks the user, once, what to do with the files of the plan that exist already.
class WindowQuestions final : public RipQuestions {
 public:
  WindowQuestions(wxWindow* parent, bool image) : m_parent(parent), m_image(image) {}
  Existing AskExistingFiles(const std::string& folder, const std::vector<std::string>& names) override {
    // Enter keeps both, the answer that loses nothing.
    wxMessageDialog question(m_parent, ToWx(DescribeExistingFiles(folder, names, 10, m_image)), kTitle,
                             wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_QUESTION);
    question.SetYesNoCancelLabels(_("Replace"), _("Keep both"), _("Cancel"));
    switch (question.ShowModal()) {
      case wxID_YES: return Existing::kReplace;
      case wxID_NO: return Existing::kKeepBoth;
      default: return Existing::kCancel;
    }
  }

 private:
  wxWindow* m_parent;
  bool m_image;
};

// The rip's closing message. GTK's message dialog draws no icon, and a rip
// in trouble must look different from one that went well: this one shows
// the theme's warning or information picture beside the text. With
// wxYES_NO its buttons are "Close" (wxID_NO) and "Open Folder" (wxID_YES)
// in GNOME's order, else "Close" (wxID_OK); Esc and the close box answer
// Close. A wxMessageDialogBase, so that it reads as any message box.
class SummaryDialog final : public wxMessageDialogBase {
 public:
  SummaryDialog(wxWindow* parent, const wxString& text, bool warning, bool offer)
      : wxMessageDialogBase(parent, text, kTitle, (offer ? wxYES_NO : wxOK) | (warning ? wxICON_WARNING : wxICON_INFORMATION)) {
    Create(GetParent(), wxID_ANY, kTitle);
    const int closeId = offer ? wxID_NO : wxID_OK;
    if (offer) SetYesNoLabels(_("Open Folder"), _("Close"));
    else SetOKLabel(_("Close"));

    auto* icon = new wxStaticBitmap(this, wxID_ANY,
                                    wxArtProvider::GetBitmap(warning ? wxART_WARNING : wxART_INFORMATION,
                                                             wxART_MESSAGE_BOX));
    auto* message = new wxStaticText(this, wxID_ANY, text);
    message->Wrap(ConvertDialogToPixels(wxSize(300, 0)).x);
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(icon, 0, wxALIGN_TOP | wxRIGHT, ConvertDialogToPixels(wxSize(8, 0)).x);
    body->Add(message, 1);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    auto* close = new wxButton(this, closeId, offer ? GetNoLabel() : GetOKLabel());
    buttons->Add(close);
    wxButton* chosen = close;
    if (offer) {
      chosen = new wxButton(this, wxID_YES, GetYesLabel());
      buttons->Add(chosen, 0, wxLEFT, ConvertDialogToPixels(wxSize(4, 0)).x);
    }
    chosen->SetDefault();
    chosen->SetFocus();
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& event) { EndModal(event.GetId()); });
    SetEscapeId(closeId);

    const int margin = ConvertDialogToPixels(wxSize(7, 0)).x;
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(body, 1, wxEXPAND | wxALL, margin);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, margin);
    SetSizerAndFit(top);
    CentreOnParent();
  }
};

}  // namespace

RipOptions NextRipOptions() {
  RipOptions options = RipOptionsFrom(App::GetSettings());
  options.jobs = DefaultRipJobs();
  return options;
}

std::string DescribeExistingFiles(const std::string& folder, const std::vector<std::string>& names, size_t shown,
                                  bool image) {
  const int count = int(names.size());
  std::string text = wxString::Format(wxPLURAL("This file exists already in %s:", "These files exist already in %s:",
                                               count),
                                      ToWx(folder))
                         .utf8_string() +
                     "\n\n";
  for (size_t i = 0; i < names.size() && i < shown; ++i) text += names[i] + "\n";
  if (names.size() > shown) {
    const int more = int(names.size() - shown);
    text += wxString::Format(wxPLURAL("and %d more", "and %d more", more), more).utf8_string() + "\n";
  }
  text += "\n";
  text += image ? _("Replace: the image replaces the file when every track rips completely.\n"
                    "Keep both: the new image gets a numbered name.\n"
                    "Cancel: nothing is ripped.")
                      .utf8_string()
                : _("Replace: a track that rips completely replaces its file.\n"
                    "Keep both: the new files get numbered names.\n"
                    "Cancel: nothing is ripped.")
                      .utf8_string();
  return text;
}

std::string OpenFolderQuestion(const std::string& summary) {
  const std::string question = _("Do you want to open folder with ripped music?").utf8_string();
  return summary.empty() ? question : summary + "\n\n" + question;
}

std::vector<RipRowMark> StartRip(wxWindow* parent, DiscModel& model, const std::vector<int32_t>& tracks,
                                 const MarkRows& markRows) {
  // The same conversion names the folders made here, the files the ripper
  // writes into them and the folder opened afterwards.
  const Settings& current = App::GetSettings();
  if (std::string problem = RipOutputProblem(current); !problem.empty()) {
    if (markRows) markRows({});
    Warn(parent, wxString::Format(_("Nothing was ripped: %s."), ToWx(problem)));
    return {};
  }
  const RipOptions options = NextRipOptions();
  RipDisc rip(model, tracks, options, RipNamingFrom(current, App::DefaultMusicDir()));
  WindowQuestions questions(parent, options.image);
  if (Status prepared = rip.Prepare(questions); !prepared.ok()) {
    if (markRows) markRows({});
    if (!prepared.IsCancelled())
      Warn(parent, wxString::Format(_("Nothing was ripped: %s."), ToWx(prepared.message())));
    return {};
  }
  // Prepare may have chosen another folder than the names give.
  const std::string folder = rip.Folder();

  // The verification runs on the rip's worker, with the settings it needs
  // copied here: the stored ones belong to this thread.
  MemorySettingsStore snapshot;
  CopyRipRunSettings(current, snapshot);
  RipDiscResult result;
  // The rows the rip takes: an image's are the whole disc's, and a silent
  // hidden track is gone.
  RipDialog dialog(parent, rip.State(), rip.Rows(), options.jobs, [&](RipProgress& progress, const CancelToken& cancel) {
    Settings copied(snapshot, [](const char*) -> const char* { return nullptr; });
    result = rip.Run(progress, copied, &cancel, std::time(nullptr));
  });
  dialog.ShowModal();
  dialog.JoinWorker();
  // What the rip learned of the disc joins the model here, on its own thread.
  model.ApplyRipFindings(result.findings);
  // The rip has let the drive go: the disc may leave, unless the rip was
  // cancelled.
  std::string ejectWarning;
  const bool cancelled = std::any_of(result.tracks.begin(), result.tracks.end(),
                                     [](const RippedTrack& t) { return t.result.cancelled; });
  if (App::GetSettings().Text(setting::kEjectAfterRip) == "on" && !model.Disc().IsImageDrive() && !cancelled)
    if (Status ejected = model.Disc().GetDrive().Eject(); !ejected.ok())
      ejectWarning = wxString::Format(_("The disc was not ejected: %s."), ToWx(ejected.message())).utf8_string();

  // One message for the whole rip: what was ripped where, what AccurateRip
  // said, every track in trouble with advice, the warnings, then the
  // question about the folder when something was kept in it.
  RipReport report = MakeRipReport(rip.State(), result, folder);
  if (!rip.Notice().empty()) report.text = rip.Notice() + (report.text.empty() ? "" : "\n\n") + report.text;
  if (!ejectWarning.empty()) {
    report.text += (report.text.empty() ? "" : "\n\n") + ejectWarning;
    report.warning = true;
  }
  std::error_code ec;
  const bool offer = report.anyWritten && std::filesystem::is_directory(folder, ec);
  if (markRows) markRows(report.marks);
  if (report.text.empty() && !offer) return report.marks;
  if (!offer) {
    SummaryDialog(parent, ToWx(report.text), report.warning, false).ShowModal();
    return report.marks;
  }
  SummaryDialog question(parent, ToWx(OpenFolderQuestion(report.text)), report.warning, true);
  if (question.ShowModal() != wxID_YES) return report.marks;
  if (!sys::OpenFolder(folder))
    Warn(parent, wxString::Format(_("The folder %s could not be opened: xdg-open could not be started."), ToWx(folder)));
  return report.marks;
}

}  // namespace sonavel
