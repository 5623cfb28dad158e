// SPDX-License-Identifier: GPL-3.0-or-later
#include <cstdio>
#include <mutex>

#include "platform/CdExtract.h"

namespace sonavel {

namespace {
std::mutex g_mutex;
std::shared_ptr<CdExtractionLibrary> g_library;
}  // namespace

CdExtractionLibrary& CdLibrary() {
  std::lock_guard lock(g_mutex);
  if (!g_library) g_library = MakeCdioLibrary(DriveTable::FromSystem());
  return *g_library;
}

void SetCdLibrary(std::shared_ptr<CdExtractionLibrary> library) {
  std::lock_guard lock(g_mutex);
  g_library = std::move(library);
}

unsigned GetDriveTypeA(const char* rootPath) {
  if (!rootPath || !rootPath[0] || rootPath[1] != ':') return kDriveNoRootDir;
  return CdLibrary().Drives().ByLetter(rootPath[0]) ? kDriveCdRom : kDriveNoRootDir;
}

}  // namespace sonavel
