// The CDDB server that lookups go to.
#pragma once

#include <string>
#include <string_view>

#include "CDDBRecords.h"

constexpr const char* kDefaultCddbHost = "gnudb.gnudb.org";
constexpr const char* kCddbServerVariable = "SONAVEL_CDDB_SERVER";

// Reads "host" or "host:port" (port 1-65535); false for anything else,
// leaving host and port untouched.
bool ParseCddbServerSetting(std::string_view text, std::string& host, int& port);

// The default server: kDefaultCddbHost, port 80, the standard CGI path, or
// the host and port of SONAVEL_CDDB_SERVER when it is set. A value that is
// not "host" or "host:port" is reported on stderr and gives an empty host,
// which fails every exchange with 10022 instead of reaching another server.
CCDDBServer DefaultCddbServer();
