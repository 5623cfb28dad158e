// SPDX-License-Identifier: GPL-3.0-or-later
// Command and control numbers of the window program. Controls keep their
// resource numbers. Commands are wxWidgets' standard identifiers where it has
// one (New, Open, Save, Exit, About, help, edit keys); the others are their
// resource numbers with the top bit cleared, because wxWidgets takes no menu
// or window identifier from 32767 up.
#pragma once

#include <wx/defs.h>

namespace sonavel {

constexpr int FromResource(int number) { return number & 0x7FFF; }

enum : int {
  // Commands (menu, accelerators, toolbar).
  ID_FILE_REFRESH = FromResource(32771),
  ID_EDIT_TRACK_NAME = FromResource(32773),
  ID_EDIT_SELECT_ALL = FromResource(32774),
  ID_EDIT_UNSELECT_ALL = FromResource(32775),
  ID_FILE_START_RIP = FromResource(32784),
  ID_FILE_QUERY_CD_INFO = FromResource(32787),

  // Framework commands without a wxWidgets standard identifier.
  ID_NEXT_PANE = FromResource(57680),        // F6: no effect, the window has one pane
  ID_PREV_PANE = FromResource(57681),        // Shift+F6: as ID_NEXT_PANE
  ID_VIEW_TOOLBAR = FromResource(59392),     // shows and hides the toolbar
  ID_VIEW_STATUS_BAR = FromResource(59393),  // shows and hides the status bar

  // The view's window, the frame's client area.
  ID_PANE_FIRST = FromResource(59648),

  // Controls.
  IDC_CD_DRIVE = 1001,        // disc bar: drive list
  IDC_TRACK_PROGRESS = 1002,  // rip dialog: progress of the current track
  IDC_TOTAL_PROGRESS = 1003,  // rip dialog: progress of the whole rip
  IDC_TRACK_TEXT = 1004,      // rip dialog: "Ripping Track %02d of %02d"
  IDC_TOTAL_TEXT = 1005,      // rip dialog: "Total Progress" and the total in words
  IDC_ACTIVE_TEXT = 1006,     // rip dialog: one line per track in hand
  IDC_ALBUM = 1007,           // disc bar: Album edit
  IDC_ARTIST = 1008,          // disc bar: Artist edit
  IDC_SPEED_TEXT = 1009,      // rip dialog: the speed and the time left
  IDC_TRACK_TITLE = 1021,     // track title editor: the title edit
  IDC_YEAR = 1022,            // disc bar: Year edit
  IDC_GENRE = 1023,           // disc bar: Genre edit
};

// Framework commands, by their wxWidgets identifiers:
//   New wxID_NEW (Ctrl+N), Open wxID_OPEN (Ctrl+O), Save wxID_SAVE (Ctrl+S),
//   Exit wxID_EXIT, About wxID_ABOUT,
//   Help contents wxID_HELP_CONTENTS (menu and toolbar), help for the current
//   context wxID_HELP_CONTEXT (F1), context-help mode wxID_CONTEXT_HELP
//   (Shift+F1), default help wxID_HELP,
//   edit keys wxID_UNDO, wxID_CUT, wxID_COPY, wxID_PASTE (no handler of ours).

}  // namespace sonavel
