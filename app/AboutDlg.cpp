// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AboutDlg.h"

#include <wx/icon.h>

#include "platform/Version.h"
#include "res/Images.h"

namespace sonavel {

namespace {
constexpr const char* kWebAddress = "https://sonavel.org/";  // the program's home on the web
}

wxAboutDialogInfo AboutInfo() {
  wxAboutDialogInfo info;
  info.SetName(kProgramName);
  info.SetVersion(kVersion);
  info.SetDescription(_("Rips audio CDs to tagged MP3, FLAC or Opus files, verified with AccurateRip."));
  info.SetCopyright(wxString::FromUTF8("Copyright \u00a9 2026 Sonavel developers"));
  info.SetLicence(_(
      "Sonavel is free software: you can redistribute it and/or modify it under the terms of the GNU General "
      "Public License as published by the Free Software Foundation, either version 3 of the License, or (at your "
      "option) any later version (GPL-3.0-or-later).\n\n"
      "Sonavel is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY; without even the "
      "implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See the GNU General Public "
      "License for more details: https://www.gnu.org/licenses/gpl-3.0.html"));
  info.SetWebSite(kWebAddress);
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap::NewFromPNGData(res::kIcon48.data, res::kIcon48.size));
  info.SetIcon(icon);
  return info;
}

void ShowAbout(wxWindow* parent) { wxAboutBox(AboutInfo(), parent); }

}  // namespace sonavel
