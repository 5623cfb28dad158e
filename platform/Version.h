// SPDX-License-Identifier: GPL-3.0-or-later
// The program's version: the one place it is written. CMake reads it from
// here for the packages; the About box, --version, the rip log and the CDDB
// hello use kVersion.
#pragma once

#define SONAVEL_VERSION_STRING "1.1.0"

namespace sonavel {

inline constexpr const char* kProgramName = "Sonavel";
inline constexpr const char* kVersion = SONAVEL_VERSION_STRING;

}  // namespace sonavel
