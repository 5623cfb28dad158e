// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StartRip.h"

#include <wx/msgdlg.h>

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

std::vector<RipRowMark> StartRip(wxWindow* parent, DiscModel& model, const std::vector<int32_t>& tracks) {
  // The same conversion names the folders made here, the files the ripper
  // writes into them and the folder opened afterwards.
  const Settings& current = App::GetSettings();
  if (std::string problem = RipOutputProblem(current); !problem.empty()) {
    Warn(parent, wxString::Format(_("Nothing was ripped: %s."), ToWx(problem)));
    return {};
  }
  const RipOptions options = NextRipOptions();
  RipDisc rip(model, tracks, options, RipNamingFrom(current, App::DefaultMusicDir()));
  WindowQuestions questions(parent, options.image);
  if (Status prepared = rip.Prepare(questions); !prepared.ok()) {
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
  if (report.text.empty() && !offer) return report.marks;
  const long icon = report.warning ? wxICON_WARNING : offer ? wxICON_QUESTION : wxICON_INFORMATION;
  if (!offer) {
    wxMessageDialog done(parent, ToWx(report.text), kTitle, wxOK | icon);
    done.SetOKLabel(_("Close"));
    done.ShowModal();
    return report.marks;
  }
  wxMessageDialog question(parent, ToWx(OpenFolderQuestion(report.text)), kTitle, wxYES_NO | icon);
  question.SetYesNoLabels(_("Open Folder"), _("Close"));
  if (question.ShowModal() != wxID_YES) return report.marks;
  if (!sys::OpenFolder(folder))
    Warn(parent, wxString::Format(_("The folder %s could not be opened: xdg-open could not be started."), ToWx(folder)));
  return report.marks;
}

}  // namespace sonavel
