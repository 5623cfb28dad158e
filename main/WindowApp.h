// SPDX-License-Identifier: GPL-3.0-or-later
// The window program's application object: App with the track list as the
// view of its document. The program and the window tests build on it.
#pragma once

#include "app/App.h"
#include "ui/FirstRunDialog.h"
#include "ui/View.h"

namespace sonavel {

class WindowApp : public App {
 public:
  WindowApp() : App(wxCLASSINFO(View)) {}

  // The start-up, then, once the window is up, the first-run page (once).
  bool OnInit() override {
    if (!App::OnInit()) return false;
    CallAfter([this] { OfferFirstRun(GetTopWindow(), GetSettings()); });
    return true;
  }
};

}  // namespace sonavel
