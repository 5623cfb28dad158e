// SPDX-License-Identifier: GPL-3.0-or-later
// Small stand-ins for the platform calls the program makes besides CD and
// socket access. All are safe to call from any thread.
#pragma once

#include <string>

namespace sonavel {

namespace sys {

// Login name of the calling process's user; false when it cannot be found.
bool GetUserName(std::string& name);

// Opens a folder in the desktop's file manager with xdg-open, started
// directly (no shell) and not waited for, with SIGPIPE at its default action
// even when this process ignores it. False when it could not be started.
bool OpenFolder(const std::string& path);

}  // namespace sys

}  // namespace sonavel
