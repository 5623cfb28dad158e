// SPDX-License-Identifier: GPL-3.0-or-later
// Query CD Info with MusicBrainz as the source, on a display, against the
// local MusicBrainz and cover art server: the release list when several
// releases hold the disc (the one chosen is the one applied; Cancel applies
// nothing), "take the first", the cover beside the disc bar, a failure's
// message, the names a .cue sheet's CD-TEXT gives and a lookup replacing them;
// and the same list for several CDDB matches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <wx/choice.h>
#include <wx/button.h>
#include <wx/dataview.h>
#include <wx/display.h>

#include <cstdlib>

#include "model/MetadataLookup.h"
#include "ui/PreferencesDialog.h"
#include "ui/ReleaseTableDialog.h"
#include "ui/TrackEditorDialog.h"
#include "app/Resources.h"
#include "platform/CdDriveFake.h"
#include "gui_harness.h"
#include "cddb_fixture_db.h"
#include "cddb_test_server.h"
#include "musicbrainz_test_server.h"

using namespace sonavel;

wxIMPLEMENT_APP_NO_MAIN(WindowApp);

namespace {

// Every column of the table is as wide as its heading and its widest cell,
// and the dialog lies within the screen. GTK gives the columns their widths
// once shown, so the dialog is shown meanwhile.
void ExpectEveryColumnWholeOnScreen(ReleaseTableDialog& dialog) {
  wxDataViewListCtrl* table = dialog.GetTable();
  const bool shown = dialog.IsShown();
  dialog.Show();
  EXPECT_TRUE(SettleUntil([&] { return table->GetColumn(0)->GetWidth() > 0; }));
  for (unsigned c = 0; c < table->GetColumnCount(); ++c) {
    const wxString heading = table->GetColumn(c)->GetTitle();
    const int width = table->GetColumn(c)->GetWidth();
    int headingWidth = 0;
    const wxFont bold = table->GetFont().Bold();  // as themes draw headings
    table->GetTextExtent(heading, &headingWidth, nullptr, nullptr, nullptr, &bold);
    EXPECT_GE(width, headingWidth) << heading;
    for (int r = 0; r < table->GetItemCount(); ++r)
      EXPECT_GE(width, table->GetTextExtent(table->GetTextValue(unsigned(r), c)).x) << heading << " row " << r;
  }
  const wxRect screen = wxDisplay(&dialog).GetClientArea();
  EXPECT_TRUE(screen.Contains(dialog.GetRect()))
      << dialog.GetRect().x << "," << dialog.GetRect().y << " " << dialog.GetSize().x << "x" << dialog.GetSize().y;
  if (!shown) dialog.Hide();
}

// The release table answered as a user would: row `pick` chosen, then
// `button`; its headings and rows (cells joined by " | ") are kept.
class ExpectReleaseList : public wxExpectModalBase<ReleaseTableDialog, ExpectReleaseList> {
 public:
  ExpectReleaseList(size_t pick, int button, std::vector<std::string>* lines,
                    std::vector<std::string>* headings = nullptr)
      : m_pick(pick), m_button(button), m_lines(lines), m_headings(headings) {}

 protected:
  int OnInvoked(ReleaseTableDialog* dialog) const override {
    for (int i = 0; i < dialog->GetTable()->GetItemCount(); ++i) {
      std::string line;
      for (const std::string& cell : dialog->Row(size_t(i))) line += (line.empty() ? "" : " | ") + cell;
      m_lines->push_back(line);
    }
    if (m_headings) *m_headings = dialog->Headings();
    ExpectEveryColumnWholeOnScreen(*dialog);
    EXPECT_EQ(dialog->GetTable()->GetSelectedRow(), 0) << "the first is selected";
    // GNOME's order: Cancel, then the verb at the right, which is the default.
    auto* use = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_OK));
    auto* cancel = dynamic_cast<wxButton*>(dialog->FindWindow(wxID_CANCEL));
    EXPECT_TRUE(use && cancel);
    if (use && cancel) {
      EXPECT_EQ(Utf8(use->GetLabelText()), "Use This Release");
      EXPECT_EQ(Utf8(cancel->GetLabelText()), "Cancel");
      EXPECT_GT(use->GetPosition().x, cancel->GetPosition().x);
      EXPECT_EQ(dialog->GetDefaultItem(), use);
    }
    dialog->Select(m_pick);
    return m_button;
  }

 private:
  size_t m_pick;
  int m_button;
  std::vector<std::string>* m_lines;
  std::vector<std::string>* m_headings;
};

// The track editor: the artist it shows kept, `typed` put in its place, OK.
class ExpectArtistEdit : public wxExpectModalBase<TrackEditorDialog, ExpectArtistEdit> {
 public:
  ExpectArtistEdit(const char* typed, std::string* shown) : m_typed(typed), m_shown(shown) {}

 protected:
  int OnInvoked(TrackEditorDialog* dialog) const override {
    dialog->InitDialog();
    *m_shown = Utf8(dialog->GetArtistEdit()->GetValue());
    dialog->GetArtistEdit()->SetValue(wxString::FromUTF8(m_typed));
    EXPECT_TRUE(dialog->Validate() && dialog->TransferDataFromWindow());
    return wxID_OK;
  }

 private:
  const char* m_typed;
  std::string* m_shown;
};

// Preferences with the lookup's choices made (list positions), then OK.
class ExpectLookupChoices : public wxExpectModalBase<PreferencesDialog, ExpectLookupChoices> {
 public:
  ExpectLookupChoices(int sources, int several, int cover) : m_sources(sources), m_several(several), m_cover(cover) {}

 protected:
  int OnInvoked(PreferencesDialog* dialog) const override {
    auto pick = [&](int id, int position) {
      auto* choice = dynamic_cast<wxChoice*>(wxWindow::FindWindowById(id, dialog));
      EXPECT_NE(choice, nullptr) << id;
      if (choice) choice->SetSelection(position);
    };
    pick(PreferencesDialog::ID_METADATA, m_sources);
    pick(PreferencesDialog::ID_RELEASE_CHOICE, m_several);
    pick(PreferencesDialog::ID_COVER_ART, m_cover);
    EXPECT_TRUE(dialog->Apply());
    return wxID_OK;
  }

 private:
  int m_sources, m_several, m_cover;
};

fs::path ConfigFile() { return g_scratch / "config" / "Sonavel" / "Sonavel.conf"; }

class LookupWindow : public MainWindow {
 protected:
  void SetUp() override { fs::remove(ConfigFile()); }
  void TearDown() override {
    for (const char* name : {"SONAVEL_METADATA", "SONAVEL_MUSICBRAINZ_SERVER", "SONAVEL_COVERART_SERVER",
                             "SONAVEL_RELEASE_CHOICE"})
      unsetenv(name);
    MainWindow::TearDown();
    fs::remove(ConfigFile());  // the next test starts with the defaults
  }

  // A server on which the disc in the window answers as `name`, and the
  // settings that send the window's lookups there.
  std::unique_ptr<MusicBrainzTestServer> ServeAs(const std::string& name) {
    StatusOr<MusicBrainzDiscId> id = MusicBrainzDiscIdOf(doc->Model().Disc().GetToc());
    EXPECT_TRUE(id.ok());
    auto server = std::make_unique<MusicBrainzTestServer>(
        std::vector<std::string>{"--alias", (id.ok() ? id->id : std::string("x")) + "=" + name});
    setenv("SONAVEL_METADATA", "musicbrainz", 1);
    setenv("SONAVEL_MUSICBRAINZ_SERVER", server->Url().c_str(), 1);
    setenv("SONAVEL_COVERART_SERVER", server->Url().c_str(), 1);
    return server;
  }

  std::string Artist() const { return Utf8(frame->GetArtistEdit()->GetValue()); }
  std::string Album() const { return Utf8(frame->GetAlbumEdit()->GetValue()); }
};

TEST_F(LookupWindow, TheReleaseChosenFromTheListIsTheOneApplied) {
  Start({Sample("three")});
  auto server = ServeAs("two-releases");

  std::vector<std::string> lines, headings;
  wxTEST_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO), ExpectReleaseList(1, wxID_OK, &lines, &headings));
  EXPECT_EQ(headings, (std::vector<std::string>{"Title", "Artist", "Date", "Country", "Label", "Catalogue No.",
                                                "Barcode", "Format", "Tracks"}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Original | Solo | 1999-04-12 | GB | Label One | CAT 1 | 5012345678900 | CD | 3");
  EXPECT_EQ(lines[1], "Original (Remaster) | Solo | 2011 | XE |  |  |  | CD | 3");
  EXPECT_EQ(Artist(), "Solo");
  EXPECT_EQ(Album(), "Original (Remaster)");
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Orig one", "Orig two", "Orig three"}));
  EXPECT_EQ(doc->Model().Texts().GetInfo().releaseId, "remaster-2");
  EXPECT_EQ(doc->Model().Texts().GetInfo().date, "2011");
  // The remaster has no front cover.
  EXPECT_TRUE(doc->Model().Texts().GetCover().empty());

  // Cancel in the list applies nothing.
  FromMenu(ID_FILE_REFRESH);
  lines.clear();
  wxTEST_DIALOG(FromToolbar(ID_FILE_QUERY_CD_INFO), ExpectReleaseList(1, wxID_CANCEL, &lines));
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(Artist(), "Unknown Artist");
  EXPECT_EQ(Album(), "Unknown Album");
  EXPECT_EQ(Column(1), DefaultTitles());
  EXPECT_TRUE(doc->Model().Texts().GetInfo().releaseId.empty());

  // "Take the first": no list.
  setenv("SONAVEL_RELEASE_CHOICE", "first", 1);
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  EXPECT_EQ(Album(), "Original");
  EXPECT_EQ(doc->Model().Texts().GetInfo().releaseId, "orig-1");
}

// Cells longer than the screen is wide: the columns still hold them whole,
// and the dialog stays on the screen, its table scrolling sideways.
TEST_F(LookupWindow, TheTableFitsItsTextAndTheScreen) {
  Start({Sample("three")});
  DiscMetadata wide;
  wide.source = "MusicBrainz";
  wide.album = std::string(200, 'W');
  wide.albumArtist = "An Artist Whose Name Runs On And On Across The Table";
  wide.date = "2011-11-11";
  wide.label = "A Label With A Long Name";
  wide.barcode = "5012345678900";
  DiscMetadata cddb = wide;
  cddb.source = "CDDB";
  cddb.cddbCategory = "soundtrack";
  for (const DiscMetadata& release : {wide, cddb}) {
    SCOPED_TRACE(release.source);
    ReleaseTableDialog dialog(frame, {release, release});
    ExpectEveryColumnWholeOnScreen(dialog);
  }
}

TEST_F(LookupWindow, TheCoverShowsBesideTheDiscBarAndTheTrackArtistIsEditable) {
  Start({Sample("three")});
  auto server = ServeAs("second-disc");
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  EXPECT_EQ(Album(), "Double");
  EXPECT_EQ(doc->Model().Texts().GetInfo().discNumber, 2);
  EXPECT_EQ(doc->Model().Texts().GetInfo().discTotal, 2);
  ASSERT_FALSE(doc->Model().Texts().GetCover().empty());
  ASSERT_NE(view->GetCoverBitmap(), nullptr);
  EXPECT_TRUE(view->GetCoverBitmap()->IsShown());
  // Right of the fields, inside the bar.
  EXPECT_GT(view->GetCoverBitmap()->GetRect().GetLeft(), frame->GetAlbumEdit()->GetRect().GetRight());
  EXPECT_LE(view->GetCoverBitmap()->GetRect().GetRight(),
            view->GetCoverBitmap()->GetParent()->GetClientSize().x);

  // The track editor shows and changes the track's own artist.
  Highlight(1);
  std::string shown;
  wxTEST_DIALOG(FromMenu(ID_EDIT_TRACK_NAME), ExpectArtistEdit("Guest", &shown));
  EXPECT_EQ(shown, "");  // the disc's artist
  EXPECT_EQ(doc->Model().Texts().GetTrackInfo(1).artist, "Guest");

  // Another disc read drops the cover, once the typed artist may go.
  Shown discard;
  wxTEST_DIALOG(FromMenu(ID_FILE_REFRESH), ExpectMessage(&discard, wxID_YES));
  EXPECT_EQ(Utf8(discard.message), "Discard the names you typed?");
  EXPECT_TRUE(doc->Model().Texts().GetCover().empty());
  EXPECT_FALSE(view->GetCoverBitmap()->IsShown());
}

TEST_F(LookupWindow, AFailureIsAMessageAndTheFieldsStay) {
  Start({Sample("three")});
  frame->GetArtistEdit()->SetValue("Mine");
  struct Row {
    const char* name;
    const char* message;
  };
  for (const Row& r : {Row{"unknown", "MusicBrainz has no release with this disc ID"},
                       Row{"truncated", "MusicBrainz reply is cut short"}}) {
    SCOPED_TRACE(r.name);
    auto server = ServeAs(r.name);
    Shown shown;
    wxTEST_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO), ExpectMessage(&shown));
    EXPECT_NE(Utf8(shown.message).find(r.message), std::string::npos) << Utf8(shown.message);
    EXPECT_EQ(Utf8(shown.caption), "Sonavel");
    EXPECT_EQ(Artist(), "Mine");
    EXPECT_EQ(Column(1), DefaultTitles());
  }
}

TEST_F(LookupWindow, SeveralCddbMatchesGiveTheListAndTheChosenEntryIsRead) {
  Start({Sample("three")});
  FixtureDb db;
  db.Add("d", "rock", "Tone Band / Sine Waves", {"Low", "Middle", "High"});
  db.Add("d", "misc", "Other Band / Other Waves", {"Uno", "Dos", "Tres"});
  CddbTestServer server({"--db", db.Dir()});
  setenv("SONAVEL_CDDB_SERVER", ("127.0.0.1:" + std::to_string(server.Port())).c_str(), 1);
  std::vector<std::string> lines, headings;
  wxTEST_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO), ExpectReleaseList(1, wxID_OK, &lines, &headings));
  EXPECT_EQ(headings, (std::vector<std::string>{"Category (genre)", "Artist", "Title"}));
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> sorted_ = {std::min(lines[0], lines[1]), std::max(lines[0], lines[1])};
  EXPECT_EQ(sorted_, (std::vector<std::string>{"misc | Other Band | Other Waves", "rock | Tone Band | Sine Waves"}));
  const bool secondIsMisc = lines[1].rfind("misc", 0) == 0;
  EXPECT_EQ(Artist(), secondIsMisc ? "Other Band" : "Tone Band");
  EXPECT_EQ(Column(1), secondIsMisc ? (std::vector<std::string>{"Uno", "Dos", "Tres"})
                                    : (std::vector<std::string>{"Low", "Middle", "High"}));

  // "Take the first": the first match, as before.
  FromMenu(ID_FILE_REFRESH);
  setenv("SONAVEL_RELEASE_CHOICE", "first", 1);
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  EXPECT_EQ(Artist(), secondIsMisc ? "Tone Band" : "Other Band");
}

TEST_F(LookupWindow, CdTextNamesTheDiscUntilALookupReplacesThem) {
  const fs::path dir = fs::temp_directory_path() / ("sonavel-cdtext-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string base = (dir / "cdtext").string();
  const std::string command = "/usr/bin/python3 " SOURCE_DIR "/tools/make_disc.py '" + base +
                              "' --tracks 3 --album 'Cue Album' --artist 'Cue Artist' --titles 'Uno|Dos|Tres'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  Start({base + ".cue"});
  EXPECT_EQ(Artist(), "Cue Artist");
  EXPECT_EQ(Album(), "Cue Album");
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Uno", "Dos", "Tres"}));

  auto server = ServeAs("second-disc");
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  EXPECT_EQ(Artist(), "Solo");
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Disc two one", "Disc two two", "Disc two three"}));
  fs::remove_all(dir);
}

TEST_F(LookupWindow, ThePreferencesChooseTheSourceTheListAndTheCover) {
  Start({Sample("three")});
  auto server = ServeAs("two-releases");
  unsetenv("SONAVEL_METADATA");
  // MusicBrainz, take the first, leave the cover out.
  wxTEST_DIALOG(FromMenu(wxID_PREFERENCES), ExpectLookupChoices(1, 1, 1));
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  EXPECT_EQ(Album(), "Original");
  EXPECT_TRUE(doc->Model().Texts().GetCover().empty());
  const std::string status = Utf8(frame->GetStatusBar()->GetStatusText());
  EXPECT_EQ(status.find("matched by track lengths"), std::string::npos);
  // The status bar says what the lookup applied; the disc bar shows its year and genre.
  EXPECT_EQ(status.rfind("Names from MusicBrainz: ", 0), 0u) << status;
  EXPECT_NE(status.find("Original"), std::string::npos) << status;
  EXPECT_FALSE(doc->Model().Texts().GetInfo().date.empty());
  EXPECT_EQ(Utf8(frame->GetYearEdit()->GetValue()), doc->Model().Texts().GetInfo().date);
  EXPECT_EQ(Utf8(frame->GetGenreEdit()->GetValue()), doc->Model().Texts().GetInfo().genre);
  // A new read of the disc empties them.
  FromMenu(ID_FILE_REFRESH);
  EXPECT_EQ(Utf8(frame->GetYearEdit()->GetValue()), "");
}

TEST_F(LookupWindow, AMatchByTrackLengthsSaysSo) {
  Start({Sample("three")});
  MusicBrainzTestServer server;  // knows no disc ID, only the track lengths of three tracks
  setenv("SONAVEL_METADATA", "musicbrainz", 1);
  setenv("SONAVEL_MUSICBRAINZ_SERVER", server.Url().c_str(), 1);
  setenv("SONAVEL_COVERART_SERVER", server.Url().c_str(), 1);
  setenv("SONAVEL_COVER_ART", "1", 1);  // whatever Preferences kept
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  unsetenv("SONAVEL_COVER_ART");
  EXPECT_EQ(Album(), "Near Match");
  EXPECT_EQ(doc->Model().Texts().MatchNote(), "matched by track lengths");
  EXPECT_EQ(Utf8(frame->GetStatusBar()->GetStatusText()),
            "Names from MusicBrainz: Solo / Near Match; the names were matched by track lengths");
  ASSERT_NE(view->GetCoverBitmap(), nullptr);
  EXPECT_NE(Utf8(view->GetCoverBitmap()->GetToolTipText()).find("matched by track lengths"), std::string::npos);
}

// A front cover that cannot be fetched is said, as the command line says
// it; the names stay applied.
TEST_F(LookupWindow, ACoverThatCannotBeFetchedIsSaid) {
  Start({Sample("three")});
  auto server = ServeAs("second-disc");
  setenv("SONAVEL_COVERART_SERVER", ("http://127.0.0.1:" + std::to_string(ClosedPort())).c_str(), 1);
  setenv("SONAVEL_COVER_ART", "1", 1);  // whatever Preferences kept
  EXPECT_NO_DIALOG(FromMenu(ID_FILE_QUERY_CD_INFO));
  unsetenv("SONAVEL_COVER_ART");
  EXPECT_EQ(Album(), "Double");
  EXPECT_TRUE(doc->Model().Texts().GetCover().empty());
  EXPECT_THAT(Utf8(frame->GetStatusBar()->GetStatusText()),
              testing::StartsWith("Names from MusicBrainz: Solo / Double; no front cover: "));
}

// The window on a drive whose disc the test changes (the scripted fake),
// with the drive watch's timer stopped so that each round is the test's.
class DriveWatchWindow : public LookupWindow {
 protected:
  std::shared_ptr<CdSystem> MakeCdSystem(const DriveTable&) override {
    m_fake = std::make_shared<FakeCdSystem>();
    m_fake->AddDrive("DVD-ROM", Disc(3));
    return m_fake;
  }
  void SetUp() override {
    LookupWindow::SetUp();
    m_server = std::getenv("SONAVEL_CDDB_SERVER") ? std::getenv("SONAVEL_CDDB_SERVER") : "";
  }
  void TearDown() override {
    for (const char* name : {"SONAVEL_AUTO_LOOKUP", "SONAVEL_AUTO_RIP", "SONAVEL_MUSIC_DIR"}) unsetenv(name);
    setenv("SONAVEL_CDDB_SERVER", m_server.c_str(), 1);
    LookupWindow::TearDown();
  }
  // `tracks` tracks of three seconds and some more frames each, so that no two discs are alike.
  static FakeDisc Disc(int tracks) {
    FakeDisc disc;
    uint32_t start = 0;
    for (int k = 0; k < tracks; ++k) {
      disc.tracks.push_back({start});
      start += 225 + 13 * uint32_t(k + tracks);
    }
    disc.leadout = start;
    return disc;
  }
  std::shared_ptr<FakeCdSystem> m_fake;
  std::string m_server;  // SONAVEL_CDDB_SERVER as the run set it
};

// A disc put in while the window is idle is read as Refresh reads it:
// typed names go only when the user says so, and with the settings the new
// disc is looked up at once, and ripped unless its folder holds another
// disc's files.
TEST_F(DriveWatchWindow, ANewDiscIsNoticedAndLookedUp) {
  StartOn(DriveTable{});
  view->WatchDrive(false);
  ASSERT_EQ(list->GetItemCount(), 3);
  EXPECT_NO_DIALOG(EXPECT_FALSE(view->CheckDrive()));  // nothing changed

  frame->GetArtistEdit()->SetValue("Typed Artist");
  m_fake->ChangeDisc(0, Disc(5));
  Shown question;
  wxTEST_DIALOG(EXPECT_FALSE(view->CheckDrive()), ExpectMessage(&question, wxID_NO));
  EXPECT_EQ(Utf8(question.message), "Discard the names you typed?");
  EXPECT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(Artist(), "Typed Artist");

  m_fake->ChangeDisc(0, Disc(4));
  wxTEST_DIALOG(EXPECT_TRUE(view->CheckDrive()), ExpectMessage(&question, wxID_YES));
  EXPECT_EQ(list->GetItemCount(), 4);
  EXPECT_EQ(doc->Model().Disc().GetToc().tracks.size(), 4u);
  EXPECT_EQ(Artist(), "Unknown Artist");

  // Taken out: the list empties, with nothing typed nothing is asked.
  FakeDisc none;
  none.present = false;
  m_fake->ChangeDisc(0, none);
  EXPECT_NO_DIALOG(EXPECT_TRUE(view->CheckDrive()));
  EXPECT_EQ(list->GetItemCount(), 0);

  m_fake->ChangeDisc(0, Disc(2));
  FixtureDb db;
  db.Add("d", "rock", "Tone Band / Sine Waves", {"Low", "High"});
  CddbTestServer server({"--db", db.Dir()});
  setenv("SONAVEL_CDDB_SERVER", ("127.0.0.1:" + std::to_string(server.Port())).c_str(), 1);
  setenv("SONAVEL_METADATA", "cddb", 1);  // whatever the tests before stored
  setenv("SONAVEL_AUTO_LOOKUP", "on", 1);
  EXPECT_NO_DIALOG(EXPECT_TRUE(view->CheckDrive()));
  EXPECT_EQ(Artist(), "Tone Band");
  EXPECT_EQ(Column(1), (std::vector<std::string>{"Low", "High"}));

  // While a command of the window is under way the drive is left alone.
  m_fake->ChangeDisc(0, Disc(6));
  wxDialog busy(frame, wxID_ANY, "busy");
  busy.Bind(wxEVT_INIT_DIALOG, [&](wxInitDialogEvent&) {
    busy.CallAfter([&] {
      EXPECT_FALSE(view->CheckDrive());
      busy.EndModal(wxID_OK);
    });
  });
  busy.ShowModal();
  EXPECT_EQ(list->GetItemCount(), 2);

  // With automatic rips too, a disc the lookup named is not ripped into a
  // folder that holds another disc's files.
  const fs::path music = g_scratch / "auto-music";
  const fs::path other = music / "Tone Band" / "Other Waves" / "01 Low.mp3";
  fs::create_directories(other.parent_path());
  std::ofstream(other) << "another disc";
  setenv("SONAVEL_MUSIC_DIR", music.c_str(), 1);
  setenv("SONAVEL_AUTO_RIP", "on", 1);
  db.Add("d", "misc", "Tone Band / Other Waves", {"Low", "B", "C", "D", "E", "F"});
  EXPECT_NO_DIALOG(EXPECT_TRUE(view->CheckDrive()));
  EXPECT_EQ(list->GetItemCount(), 6);
  EXPECT_EQ(Album(), "Other Waves");
  EXPECT_EQ(Utf8(frame->GetStatusBar()->GetStatusText()),
            "Not ripped automatically: another disc's files are in " + other.parent_path().string());
  EXPECT_EQ(std::distance(fs::directory_iterator(other.parent_path()), fs::directory_iterator()), 1);
}

}  // namespace

int main(int argc, char** argv) { return RunGuiTests(argc, argv); }
