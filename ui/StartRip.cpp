// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/StartRip.h"

#include <wx/msgdlg.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "app/App.h"
#include "app/Doc.h"
#include "rip/PathComponent.h"
#include "rip/RipPlan.h"
#include "model/RipReport.h"
#include "cddb/AccurateRipSettings.h"
#include "cddb/CddbSettings.h"
#include "model/RipSettings.h"
#include "platform/Settings.h"
#include "platform/System.h"
#include "app/WxText.h"

namespace sonavel {

namespace {

constexpr const char* kTitle = "Sonavel";

void Warn(wxWindow* parent, const std::string& text) {
  wxMessageBox(ToWx(text), kTitle, wxOK | wxICON_EXCLAMATION, parent);
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// Asks what to do with the files of the plan that exist already and applies
// the answer to the plan. False: the user cancelled.
bool SettleExistingFiles(wxWindow* parent, const std::string& folder, std::vector<RipTarget>& targets) {
  const std::vector<size_t> existing = ExistingTargets(targets);
  if (existing.empty()) return true;
  std::vector<std::string> names;
  for (size_t i : existing) names.push_back(FileName(targets[i].path));
  // Enter keeps both, the answer that loses nothing.
  wxMessageDialog question(parent, ToWx(DescribeExistingFiles(folder, names)), kTitle,
                           wxYES_NO | wxCANCEL | wxNO_DEFAULT | wxICON_QUESTION);
  question.SetYesNoCancelLabels("Replace", "Keep both", "Cancel");
  switch (question.ShowModal()) {
    case wxID_YES:
      for (size_t i : existing) targets[i].replace = true;
      return true;
    case wxID_NO:
      KeepBoth(targets);
      return true;
    default:
      return false;
  }
}

}  // namespace

RipOptions NextRipOptions() { return RipOptionsFrom(App::GetSettings()); }

std::string DescribeExistingFiles(const std::string& folder, const std::vector<std::string>& names, size_t shown) {
  std::string text = names.size() == 1 ? "This file exists already in " : "These files exist already in ";
  text += folder + ":\n\n";
  for (size_t i = 0; i < names.size() && i < shown; ++i) text += names[i] + "\n";
  if (names.size() > shown) text += "and " + std::to_string(names.size() - shown) + " more\n";
  text +=
      "\nReplace: a track that rips completely replaces its file.\n"
      "Keep both: the new files get numbered names.\n"
      "Cancel: nothing is ripped.";
  return text;
}

std::string DescribeRipFailures(const Doc& doc, const std::vector<RipDialog::Outcome>& outcomes) {
  std::string lines;
  for (const RipDialog::Outcome& o : outcomes) {
    if (o.started && o.result.Ok()) continue;
    char head[32];
    std::snprintf(head, sizeof head, "Track %02d", o.track + 1);
    lines += head;
    if (o.track >= 0 && size_t(o.track) < doc.GetTracks().size())
      lines += " \"" + doc.GetTracks()[o.track].title + "\"";
    lines += ": " + (o.started ? IncompleteReason(o.result) : std::string("not ripped, the rip was cancelled"));
    lines += "\n";
  }
  if (lines.empty()) return "";
  return "These tracks were not ripped completely:\n\n" + lines;
}

std::string OpenFolderQuestion(const std::string& summary) {
  const std::string question = "Do you want to open folder with ripped music?";
  return summary.empty() ? question : summary + "\n\n" + question;
}

void StartRip(wxWindow* parent, Doc& doc, const std::vector<int32_t>& tracks) {
  DiscModel& model = doc.Model();
  // The same conversion names the folders made here, the files the ripper
  // writes into them and the folder opened afterwards.
  const std::string folder = AlbumFolderPath(doc.GetArtist(), doc.GetAlbum());
  const RipOptions options = NextRipOptions();
  std::vector<RipTarget> targets = model.PlanRipTargets(tracks, options.format);
  if (!SettleExistingFiles(parent, folder, targets)) return;

  std::string error;
  if (!MakeAlbumFolders(doc.GetArtist(), doc.GetAlbum(), &error)) {
    Warn(parent, "Nothing was ripped: " + error + ".");
    return;
  }
  model.SetRipPlan(tracks, std::move(targets), options);

  // The verification runs on the rip's worker, with the settings it needs
  // copied here: the stored ones belong to this thread.
  MemorySettingsStore snapshot;
  const Settings& settings = App::GetSettings();
  for (const SettingKey* key : {&setting::kAccurateRipServer, &setting::kCddbDeadlineMs})
    snapshot.Write(key->name, settings.Raw(*key));
  RipReport report;
  RipDialog dialog(parent, model);
  dialog.SetTracksToRip(tracks);
  dialog.SetAfterRip([&](const std::vector<RipDialog::Outcome>& outcomes, const CancelToken& cancel) {
    std::vector<int32_t> rows;
    std::vector<TrackRipResult> results;
    for (const RipDialog::Outcome& outcome : outcomes) {
      if (!outcome.started) continue;
      rows.push_back(outcome.track);
      results.push_back(outcome.result);
    }
    if (rows.empty()) return;
    Settings copied(snapshot, [](const char*) -> const char* { return nullptr; });
    report = ReportRip(model, copied, model.ReadOffsetInUse(), rows, results, &cancel, std::time(nullptr));
  });
  dialog.ShowModal();
  dialog.JoinWorker();

  const std::string failures = DescribeRipFailures(doc, dialog.Outcomes());
  if (!failures.empty()) Warn(parent, failures);

  // One paragraph about the whole rip, shown above the closing question;
  // empty for none.
  const std::string summary = report.summary;

  // Only a folder that is there is offered.
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return;
  if (wxMessageBox(ToWx(OpenFolderQuestion(summary)), kTitle, wxYES_NO | wxICON_QUESTION, parent) != wxYES) return;
  const std::string path = (std::filesystem::current_path(ec) / folder).string();
  if (!sys::OpenFolder(path))
    Warn(parent, "The folder " + path + " could not be opened: xdg-open could not be started.");
}

}  // namespace sonavel
