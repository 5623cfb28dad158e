// SPDX-License-Identifier: GPL-3.0-or-later
// Small stand-ins for the platform calls the program makes besides CD and
// socket access. All are safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Status.h"

namespace sonavel {

namespace sys {

// At most the first `limit` bytes of the regular file at `path`, which is
// opened without waiting on a FIFO (and, unless followLinks, without
// following a final symbolic link), and checked with fstat before any read.
// kNotFound when there is no such name; an I/O error "not a regular file"
// for a refused link, a FIFO, a device or a folder; otherwise the OS's
// reason.
StatusOr<std::string> ReadRegularFile(const std::string& path, size_t limit, bool followLinks = false);

// Login name of the calling process's user; false when it cannot be found.
bool GetUserName(std::string& name);

// Opens a folder in the desktop's file manager with xdg-open, started
// directly (no shell) and not waited for, with SIGPIPE at its default action
// even when this process ignores it. False when it could not be started.
bool OpenFolder(const std::string& path);

}  // namespace sys

}  // namespace sonavel
