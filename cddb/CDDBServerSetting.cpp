// SPDX-License-Identifier: GPL-3.0-or-later
#include "cddb/CDDBServerSetting.h"

#include <cstdio>

namespace sonavel {

bool ParseCddbServerSetting(std::string_view text, std::string& host, int& port) {
  HostPort parsed;
  // A failed parse returns before host and port are touched, so the caller's values stay as they
  // were.
  if (!ParseHostPort(text, parsed)) return false;
  host = parsed.host;
  port = parsed.port;
  return true;
}

CCDDBServer CddbServerFrom(const Settings& settings) {
  HostPort hostPort = settings.CddbServer();
  CCDDBServer server;
  server.host = hostPort.host;
  server.port = hostPort.port;
  return server;
}

CCDDBServer DefaultCddbServer() {
  // An empty in-memory store leaves only the defaults and the environment to feed the settings.
  MemorySettingsStore store;
  Settings settings(store);
  // An empty problem means the setting is valid. Otherwise the message is printed and the server
  // is still built from the setting.
  std::string problem = settings.Problem(setting::kCddbServer);
  if (!problem.empty()) std::fprintf(stderr, "sonavel: %s; lookups will fail\n", problem.c_str());
  return CddbServerFrom(settings);
}

}  // namespace sonavel
