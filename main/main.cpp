// SPDX-License-Identifier: GPL-3.0-or-later
#include "main/WindowApp.h"

wxIMPLEMENT_APP(sonavel::WindowApp);
