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
#include "rip/PathComponent.h"
#include "rip/RipPlan.h"
#include "accuraterip/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "model/RipSettings.h"
#include "model/RipSummary.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "app/WxText.h"
#include "ui/RipDialog.h"

namespace sonavel {

namespace {

constexpr const char* kTitle = "Sonavel";

void Warn(wxWindow* parent, const std::string& text) {
  wxMessageBox(ToWx(text), kTitle, wxOK | wxICON_EXCLAMATION, parent);
}

// Asks the user, once, what to do with the files of the plan that exist already.
class WindowQuestions final : public RipQuestions {
 public:
  WindowQuestions(wxWindow* parent, bool image) : m_parent(parent), m_image(image) {}
  Existing AskExistingFiles(const std::string& folder, const std::vector<std::string>& names) override {
    // Enter keeps both, the answer that loses nothing.
    wxMessageDialog question(m_parent, ToWx(DescribeExistingFiles(folder, names, 10, m_image)), kTitle,
                             wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_QUESTION);
    question.SetYesNoCancelLabels("Replace", "Keep both", "Cancel");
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
  std::string text = names.size() == 1 ? "This file exists already in " : "These files exist already in ";
  text += folder + ":\n\n";
  for (size_t i = 0; i < names.size() && i < shown; ++i) text += names[i] + "\n";
  if (names.size() > shown) text += "and " + std::to_string(names.size() - shown) + " more\n";
  text += image ? "\nReplace: the image replaces the file when every track rips completely.\n"
                  "Keep both: the new image gets a numbered name.\n"
                  "Cancel: nothing is ripped."
                : "\nReplace: a track that rips completely replaces its file.\n"
                  "Keep both: the new files get numbered names.\n"
                  "Cancel: nothing is ripped.";
  return text;
}

std::string DescribeRipFailures(const DiscModel& model, const RipDiscResult& rip) {
  std::string lines;
  for (const RippedTrack& t : rip.tracks) {
    if (t.started && t.result.Ok()) continue;
    char head[32];
    std::snprintf(head, sizeof head, "Track %02d", t.row + 1);
    lines += head;
    if (model.IsRow(t.row)) lines += " \"" + model.RowEntry(t.row).title + "\"";
    const bool neverBegun = !t.started && t.result.cancelled && t.result.error.empty();
    lines += ": " + (neverBegun ? std::string("not ripped, the rip was cancelled") : IncompleteReason(t.result));
    lines += "\n";
  }
  if (lines.empty()) return "";
  return "These tracks were not ripped completely:\n\n" + lines;
}

std::string OpenFolderQuestion(const std::string& summary) {
  const std::string question = "Do you want to open folder with ripped music?";
  return summary.empty() ? question : summary + "\n\n" + question;
}

void StartRip(wxWindow* parent, DiscModel& model, const std::vector<int32_t>& tracks) {
  // The same conversion names the folders made here, the files the ripper
  // writes into them and the folder opened afterwards.
  const Settings& current = App::GetSettings();
  for (const SettingKey* key : RipOutputKeys(current))
    if (std::string problem = RipSettingProblem(current, *key); !problem.empty()) {
      Warn(parent, "Nothing was ripped: " + problem + ".");
      return;
    }
  const RipOptions options = NextRipOptions();
  RipDisc rip(model, tracks, options, RipNamingFrom(current, App::DefaultMusicDir()));
  const std::string folder = rip.Folder();
  WindowQuestions questions(parent, options.image);
  if (Status prepared = rip.Prepare(questions); !prepared.ok()) {
    if (!prepared.IsCancelled()) Warn(parent, "Nothing was ripped: " + prepared.message() + ".");
    return;
  }

  // The verification runs on the rip's worker, with the settings it needs
  // copied here: the stored ones belong to this thread.
  MemorySettingsStore snapshot;
  const Settings& settings = App::GetSettings();
  for (const SettingKey* key : {&setting::kAccurateRipServer, &setting::kCddbDeadlineMs, &setting::kDriveSpeed})
    snapshot.Write(key->name, settings.Raw(*key));
  RipDiscResult result;
  // The rows the rip takes: an image's are the whole disc's, and a silent
  // hidden track is gone.
  RipDialog dialog(parent, model, rip.Rows(), options.jobs, [&](RipProgress& progress, const CancelToken& cancel) {
    Settings copied(snapshot, [](const char*) -> const char* { return nullptr; });
    result = rip.Run(progress, copied, &cancel, std::time(nullptr));
  });
  dialog.ShowModal();
  dialog.JoinWorker();
  // The rip has let the drive go: the disc may leave, unless the rip was
  // cancelled.
  std::string ejectWarning;
  const bool cancelled = std::any_of(result.tracks.begin(), result.tracks.end(),
                                     [](const RippedTrack& t) { return t.result.cancelled; });
  if (App::GetSettings().Text(setting::kEjectAfterRip) == "on" && !model.IsImageDrive() && !cancelled)
    if (Status ejected = model.GetDrive().Eject(); !ejected.ok())
      ejectWarning = "The disc was not ejected: " + ejected.message() + ".";

  // One message for the whole rip: what was ripped where, what AccurateRip
  // said, the tracks that were not ripped completely and why, then the
  // question about the folder when there is one to open.
  std::vector<AccurateRipTrackResult> verdicts;
  for (const RippedTrack& t : result.tracks)
    if (t.started && t.result.Ok()) verdicts.push_back(t.verdict);
  std::error_code ec;
  const std::string logPath =
      result.logPath.empty() ? std::string() : std::filesystem::absolute(result.logPath, ec).lexically_normal().string();
  std::string summary = result.tracks.empty() ? std::string()
                                              : PlainRipSummary(result.tracks.size(), verdicts, folder, logPath,
                                                                result.logError);
  const std::string failures = DescribeRipFailures(model, result);
  if (!failures.empty()) summary += (summary.empty() ? "" : "\n\n") + failures;
  if (!ejectWarning.empty()) summary += (summary.empty() ? "" : "\n\n") + ejectWarning;
  while (!summary.empty() && summary.back() == '\n') summary.pop_back();

  // Only a folder that is there is offered.
  if (!std::filesystem::is_directory(folder, ec)) {
    if (!summary.empty()) Warn(parent, summary);
    return;
  }
  if (wxMessageBox(ToWx(OpenFolderQuestion(summary)), kTitle, wxYES_NO | wxICON_QUESTION, parent) != wxYES) return;
  const std::string& path = folder;
  if (!sys::OpenFolder(path))
    Warn(parent, "The folder " + path + " could not be opened: xdg-open could not be started.");
}

}  // namespace sonavel
