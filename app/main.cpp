// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/App.h"

using namespace sonavel;

// Defines the program's entry point, which creates sonavel::App and runs it.
wxIMPLEMENT_APP(sonavel::App);
