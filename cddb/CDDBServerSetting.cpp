#include "CDDBServerSetting.h"

#include <cstdio>
#include <cstdlib>

bool ParseCddbServerSetting(std::string_view text, std::string& host, int& port) {
  size_t colon = text.find(':');
  std::string_view name = text.substr(0, colon);
  if (name.empty() || name.find_first_of(" \t\r\n/?#@[]") != std::string_view::npos) return false;
  int number = 80;
  if (colon != std::string_view::npos) {
    std::string_view digits = text.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    number = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + (c - '0');
    }
    if (number < 1 || number > 65535) return false;
  }
  host = std::string(name);
  port = number;
  return true;
}

CCDDBServer DefaultCddbServer() {
  CCDDBServer server;
  server.host = kDefaultCddbHost;
  const char* setting = std::getenv(kCddbServerVariable);
  if (setting && *setting && !ParseCddbServerSetting(setting, server.host, server.port)) {
    std::fprintf(stderr, "sonavel: %s=%s is not host or host:port; lookups will fail\n", kCddbServerVariable,
                 setting);
    server.host.clear();
  }
  return server;
}
