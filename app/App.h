// SPDX-License-Identifier: GPL-3.0-or-later
// The application object, its single-document template and its document
// manager. Everything here runs on the user interface thread.
#pragma once

#include <wx/app.h>
#include <wx/docview.h>
#include <wx/filehistory.h>

#include <memory>
#include <string>

#include "app/ConfigSettingsStore.h"
#include "platform/Settings.h"

namespace sonavel {

// A view that the template initialises after the document, the frame and the
// view have been built, and again after every New and Open. The default is a
// general update (hint 0), which views that follow hints ignore.
class InitialUpdateView : public wxView {
 public:
  virtual void OnInitialUpdate() { OnUpdate(nullptr, nullptr); }
  // Before the window closes: an edit still open keeps its text, so that
  // the question about typed names counts it.
  virtual void FinishEditing() {}
  // The frame's title is the application's title alone: the document's name
  // never enters it.
  void OnChangeFilename() override {}
};

// The recent-file list: 4 entries, kept in the settings under the group
// "Recent File List" as File1 (the most recent) to File4.
class RecentFileList : public wxFileHistory {
 public:
  static constexpr size_t kEntries = 4;
  RecentFileList() : wxFileHistory(kEntries) {}
  void Load(const wxConfigBase& config) override;
  void Save(wxConfigBase& config) override;
};

// One document for the whole run. The first creation builds the document,
// the frame and the view through the template; New and Open afterwards reuse
// that document: New resets only its name, Open reads nothing from the file
// but enters it in the recent-file list, and both then give the view its
// initial update, which reads the disc again.
class SingleDocManager : public wxDocManager {
 public:
  SingleDocManager();
  // Returns null when the user cancels the file dialog or the file cannot be
  // read; the document is then left as it was.
  wxDocument* CreateDocument(const wxString& path, long flags = 0) override;
  // The recent-file list is saved at every change.
  void AddFileToHistory(const wxString& file) override;
  // The name a new document gets, which the Save dialog offers.
  wxString MakeNewDocumentName() override;
  wxFileHistory* OnCreateFileHistory() override { return new RecentFileList; }
};

// Ties the document, the main frame and the view together. Creating a view
// also creates the main frame around it (CMainFrame::Create); when the frame
// cannot be built, the view is deleted, which deletes the document too.
class SingleDocTemplate : public wxDocTemplate {
 public:
  SingleDocTemplate(wxDocManager* manager, wxClassInfo* docClass, wxClassInfo* frameClass,
                    wxClassInfo* viewClass);
  wxView* CreateView(wxDocument* doc, long flags = 0) override;

 private:
  wxClassInfo* m_frameClass;
};

// The application object. It knows the document and the main frame, and
// takes the view class from whoever builds the program (which is how the
// windows in ui/ come in without app/ knowing them).
class App : public wxApp {
 public:
  // `viewClass` is the template's view, derived from InitialUpdateView.
  explicit App(wxClassInfo* viewClass);

  // The start-up: settings, recent files, template, then the document, main
  // frame and view (a file named on the command line is opened as by Open),
  // and the main window shown. False ends the program; a failure the user must
  // see has been shown in a message box first.
  bool OnInit() override;
  // Saves the recent-file list and releases the document manager.
  int OnExit() override;

  void OnInitCmdLine(wxCmdLineParser& parser) override;
  // The one argument is a file to open, except a cdda:// address, which the
  // desktop passes for an inserted audio CD: that starts as with none.
  bool OnCmdLineParsed(wxCmdLineParser& parser) override;

  // The program's one Settings object: stored in the config file, overridden
  // by the environment. Valid for the whole run, also before OnInit (then
  // nothing is stored yet). Dialogs read and store through it; work for
  // another thread copies what it needs first. User interface thread only.
  static Settings& GetSettings();

  // The desktop's music folder (XDG_MUSIC_DIR of user-dirs.dirs, as
  // wxStandardPaths finds it): where rips go unless the settings name a
  // music folder. User interface thread only.
  static std::string DefaultMusicDir();

 private:
  void ReleaseDocManager();
  // The catalogs of the user's language; without one the texts stay English.
  static void UseTranslations();
  void OnAppAbout(wxCommandEvent& event);

  wxClassInfo* m_viewClass;
  wxString m_fileToOpen;
  SingleDocManager* m_docManager = nullptr;
  ConfigSettingsStore m_settingsStore;  // whatever config is current
  Settings m_settings{m_settingsStore};

  wxDECLARE_EVENT_TABLE();
};

}  // namespace sonavel

