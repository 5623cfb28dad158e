// Command and control numbers of the window program. The program's own
// commands and controls keep their resource numbers; the framework's commands
// are wxWidgets' standard identifiers where it has one (New, Open, Save, Exit,
// About, help, edit keys) and the resource number otherwise.
#pragma once

#include <wx/defs.h>

enum : int {
  // Commands (menu, accelerators, toolbar).
  ID_FILE_REFRESH = 32771,
  ID_EDIT_TRACK_NAME = 32773,
  ID_EDIT_SELECT_ALL = 32774,
  ID_EDIT_UNSELECT_ALL = 32775,
  ID_FILE_START_RIP = 32784,
  ID_FILE_QUERY_CD_INFO = 32787,

  // Framework commands without a wxWidgets standard identifier.
  ID_NEXT_PANE = 57680,       // F6: no effect, the window has one pane
  ID_PREV_PANE = 57681,       // Shift+F6: as ID_NEXT_PANE
  ID_VIEW_TOOLBAR = 59392,    // shows and hides the toolbar
  ID_VIEW_STATUS_BAR = 59393, // shows and hides the status bar
  ID_VIEW_REBAR = 59396,      // the bar that holds the toolbar and the disc bar
  ID_DISC_BAR = 59397,        // the disc bar
  ID_PANE_FIRST = 59648,      // the view's window, the frame's client area

  // Controls.
  IDC_CD_DRIVE = 1001,        // disc bar: drive list
  IDC_TRACK_PROGRESS = 1002,  // rip dialog: progress of the current track
  IDC_TOTAL_PROGRESS = 1003,  // rip dialog: progress of the whole rip
  IDC_TRACK_TEXT = 1004,      // rip dialog: "Ripping Track %02d of %02d"
  IDC_TOTAL_TEXT = 1005,      // rip dialog: "Total Progress"
  IDC_ALBUM = 1007,           // disc bar: Album edit
  IDC_ARTIST = 1008,          // disc bar: Artist edit
  IDC_TRACK_TITLE = 1021,     // track title editor: the title edit
};

// Framework commands, by their wxWidgets identifiers:
//   New wxID_NEW (Ctrl+N), Open wxID_OPEN (Ctrl+O), Save wxID_SAVE (Ctrl+S),
//   Exit wxID_EXIT, About wxID_ABOUT,
//   Help contents wxID_HELP_CONTENTS (menu and toolbar), help for the current
//   context wxID_HELP_CONTEXT (F1), context-help mode wxID_CONTEXT_HELP
//   (Shift+F1), default help wxID_HELP,
//   edit keys wxID_UNDO, wxID_CUT, wxID_COPY, wxID_PASTE (no handler of ours).
