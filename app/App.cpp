// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"

#include <wx/cmdline.h>
#include <wx/config.h>
#include <wx/filename.h>
#include <wx/fileconf.h>
#include <wx/fs_arc.h>
#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/translation.h>
#include <wx/uilocale.h>

#include <clocale>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/AboutDlg.h"
#include "app/Doc.h"
#include "app/MainFrame.h"
#include "app/Resources.h"
#include "platform/CdDrive.h"
#include "platform/Translate.h"

namespace sonavel {

namespace {

constexpr const char* kTitle = "Sonavel";
constexpr const char* kRecentGroup = "/Recent File List";

// A start-up failure the user must see, before the program ends.
void StartupFailure(const wxString& text) {
  wxMessageBox(text, kTitle, wxOK | wxICON_EXCLAMATION);
}

// <user configuration folder>/Sonavel/Sonavel.conf: the vendor's folder, the
// application's file.
wxString SettingsFile() {
  wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
  wxFileName file(wxStandardPaths::Get().GetUserConfigDir(), wxString(kTitle) + ".conf");
  file.AppendDir(kTitle);
  if (!file.DirExists()) file.Mkdir(wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL);
  return file.GetFullPath();
}

std::vector<wxDocTemplate*> VisibleTemplates(const wxList& all) {
  std::vector<wxDocTemplate*> templates;
  for (wxList::compatibility_iterator n = all.GetFirst(); n; n = n->GetNext()) {
    auto* t = static_cast<wxDocTemplate*>(n->GetData());
    if (t->IsVisible()) templates.push_back(t);
  }
  return templates;
}

}  // namespace

// --- recent files ----------------------------------------------------------

void RecentFileList::Load(const wxConfigBase& config) {
  m_fileHistory.Clear();
  for (size_t i = 1; i <= kEntries; ++i) {
    wxString file;
    if (config.Read(wxString::Format("%s/File%zu", kRecentGroup, i), &file) && !file.empty())
      m_fileHistory.Add(file);
  }
}

void RecentFileList::Save(wxConfigBase& config) {
  config.DeleteGroup(kRecentGroup);
  for (size_t i = 0; i < m_fileHistory.GetCount() && i < kEntries; ++i)
    config.Write(wxString::Format("%s/File%zu", kRecentGroup, i + 1), m_fileHistory[i]);
}

// --- document manager ------------------------------------------------------

SingleDocManager::SingleDocManager() : wxDocManager(0, false) {
  // Initialize() creates the file history; run here so that ours is used.
  Initialize();
}

wxDocument* SingleDocManager::CreateDocument(const wxString& path, long flags) {
  wxDocument* doc = GetDocuments().IsEmpty() ? nullptr : static_cast<wxDocument*>(GetDocuments().GetFirst()->GetData());
  if (!doc) {
    doc = wxDocManager::CreateDocument(path, flags);
  } else if (flags & wxDOC_NEW) {
    if (!doc->OnNewDocument()) return nullptr;
  } else {
    wxString file = path;
    if (file.empty()) {
      std::vector<wxDocTemplate*> templates = VisibleTemplates(GetTemplates());
      if (templates.empty() || !SelectDocumentPath(templates.data(), int(templates.size()), file, flags))
        return nullptr;
    }
    if (!doc->OnOpenDocument(file)) return nullptr;
    AddFileToHistory(file);
  }
  if (doc)
    if (auto* view = dynamic_cast<InitialUpdateView*>(doc->GetFirstView())) view->OnInitialUpdate();
  return doc;
}

void SingleDocManager::AddFileToHistory(const wxString& file) {
  wxDocManager::AddFileToHistory(file);
  if (wxConfigBase* config = wxConfigBase::Get(false)) {
    FileHistorySave(*config);
    config->Flush();
  }
}

wxString SingleDocManager::MakeNewDocumentName() { return kTitle; }

// --- template --------------------------------------------------------------

SingleDocTemplate::SingleDocTemplate(wxDocManager* manager, wxClassInfo* docClass, wxClassInfo* frameClass,
                                     wxClassInfo* viewClass)
    : wxDocTemplate(manager, _("All Files"), "*", "", "", "sonavel.Document", "sonavel.Document", docClass,
                    viewClass, wxTEMPLATE_VISIBLE),
      m_frameClass(frameClass) {}

wxView* SingleDocTemplate::CreateView(wxDocument* doc, long flags) {
  wxView* view = DoCreateView();
  if (!view) return nullptr;
  view->SetDocument(doc);
  wxObject* object = m_frameClass ? m_frameClass->CreateObject() : nullptr;
  auto* frame = dynamic_cast<CMainFrame*>(object);
  if (!frame || !frame->Create(GetDocumentManager(), view, flags)) {
    if (frame && frame->GetHandle())
      frame->Destroy();
    else
      delete object;
    delete view;  // the document's last view: the document goes with it
    return nullptr;
  }
  return view;
}

// --- application -------------------------------------------------------------

wxBEGIN_EVENT_TABLE(App, wxApp)
  EVT_MENU(wxID_ABOUT, App::OnAppAbout)
wxEND_EVENT_TABLE()

App::App(wxClassInfo* viewClass) : m_viewClass(viewClass) {}

void App::OnInitCmdLine(wxCmdLineParser& parser) {
  wxApp::OnInitCmdLine(parser);
  parser.AddParam("file", wxCMD_LINE_VAL_STRING, wxCMD_LINE_PARAM_OPTIONAL);
}

bool App::OnCmdLineParsed(wxCmdLineParser& parser) {
  m_fileToOpen = parser.GetParamCount() > 0 ? parser.GetParam(0) : wxString();
  // The desktop names an inserted audio CD as cdda://DEVICE/; the program
  // then starts on its drives as it does with no argument.
  if (m_fileToOpen.Lower().StartsWith("cdda:")) m_fileToOpen.clear();
  return wxApp::OnCmdLineParsed(parser);
}

bool App::OnInit() {
  // The framework's own initialisation: the command line, the image handlers
  // and the archive handler that the help book needs.
  if (!wxApp::OnInit()) return false;
  static bool handlersAdded = false;
  if (!handlersAdded) {
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    handlersAdded = true;
  }

  UseTranslations();

  // Sockets: a CDDB server that closes the connection must make a send fail,
  // not end the program.
  if (std::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
    StartupFailure(_("Network initialization failed."));
    return false;
  }

  // The drive table is made here, before the document; the images it left
  // out are named on stderr, one line each.
  const std::shared_ptr<CdSystem> cd = CurrentCdSystem();
  for (const std::string& line : cd->Drives().Problems()) std::fprintf(stderr, "%s\n", line.c_str());

  // Settings, in the user's configuration folder under "Sonavel", "Sonavel".
  SetVendorName(kTitle);
  SetAppName(kTitle);
  SetAppDisplayName(kTitle);
  delete wxConfigBase::Set(new SharedFileConfig(kTitle, kTitle, SettingsFile()));

  m_docManager = new SingleDocManager;
  m_docManager->FileHistoryLoad(*wxConfigBase::Get());

  if (!m_viewClass) {
    ReleaseDocManager();
    return false;
  }
  new SingleDocTemplate(m_docManager, wxCLASSINFO(Doc), wxCLASSINFO(CMainFrame), m_viewClass);

  wxDocument* doc = m_fileToOpen.empty() ? m_docManager->CreateNewDocument()
                                         : m_docManager->CreateDocument(m_fileToOpen, wxDOC_SILENT);
  wxWindow* frame = doc && doc->GetFirstView() ? doc->GetFirstView()->GetFrame() : nullptr;
  if (!frame) {
    for (wxWindow* w : wxTopLevelWindows) w->Destroy();
    ReleaseDocManager();
    return false;
  }

  SetTopWindow(frame);
  frame->Show(true);
  frame->Raise();
  if (wxWindow* pane = frame->FindWindow(ID_PANE_FIRST)) pane->SetFocus();
  return true;
}

int App::OnExit() {
  ReleaseDocManager();
  return wxApp::OnExit();
}

void App::ReleaseDocManager() {
  if (!m_docManager) return;
  if (wxConfigBase* config = wxConfigBase::Get(false)) {
    m_docManager->FileHistorySave(*config);
    config->Flush();
  }
  delete m_docManager;
  m_docManager = nullptr;
}

std::string App::DefaultMusicDir() {
  // Without a music folder of its own the desktop answers the home folder,
  // where albums would mix with everything else.
  const wxString home = wxFileName::GetHomeDir();
  wxString music = wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Music);
  if (music.empty() || wxFileName::DirName(music).SameAs(wxFileName::DirName(home)))
    music = home + "/Music";
  return std::string(music.utf8_str());
}

Settings& App::GetSettings() {
  if (auto* app = dynamic_cast<App*>(wxTheApp)) return app->m_settings;
  static MemorySettingsStore nothingStored;
  static Settings fallback(nothingStored);
  return fallback;
}

void App::UseTranslations() {
  // The C library follows the user's locale too, so that the toolkit's own
  // texts (GTK's stock buttons and dialogs) speak the user's language and
  // translated texts convert as UTF-8; numbers keep the C form that files,
  // logs and settings are written in.
  wxUILocale::UseDefault();
  std::setlocale(LC_NUMERIC, "C");
  // The user's language (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), from the
  // catalogs beside the program in the build tree (<build>/locale) or below
  // its installed prefix (<prefix>/share/locale).
  static bool pathsAdded = false;
  if (!pathsAdded) {
    const wxString exeDir = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath();
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(exeDir + "/../locale");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(exeDir + "/../share/locale");
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(SONAVEL_INSTALLED_LOCALE_DIR);
    pathsAdded = true;
  }
  auto* translations = new wxTranslations;
  wxTranslations::Set(translations);  // owns it, and drops the one before
  // The toolkit's catalog only for a language the program speaks, so that
  // its translations of the same words never mix a second language into an
  // English window.
  const wxString language = translations->GetBestTranslation("sonavel");
  if (!language.empty() && !language.StartsWith("en")) translations->AddStdCatalog();
  translations->AddCatalog("sonavel");
  // The model's texts come from the same catalogs, through the C library.
  std::setlocale(LC_MESSAGES, "");
  BindMessageCatalogs();
}

void App::OnAppAbout(wxCommandEvent&) { ShowAbout(GetTopWindow()); }

}  // namespace sonavel
