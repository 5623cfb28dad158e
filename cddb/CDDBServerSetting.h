// SPDX-License-Identifier: GPL-3.0-or-later
// The CDDB server that lookups go to, read from the settings (Settings.h).
#pragma once

#include <string>
#include <string_view>

#include "cddb/CDDBRecords.h"
#include "platform/Settings.h"

namespace sonavel {

constexpr const char* kDefaultCddbHost = "gnudb.gnudb.org";
constexpr const char* kCddbServerVariable = "SONAVEL_CDDB_SERVER";

// Reads "host" or "host:port" (port 1-65535); false for anything else,
// leaving host and port untouched.
bool ParseCddbServerSetting(std::string_view text, std::string& host, int& port);

// The server record of a setting: its host and port and the standard CGI
// path. An invalid setting gives an empty host, which fails every exchange
// with 10022 instead of reaching another server.
CCDDBServer CddbServerFrom(const Settings& settings);

// The server from the defaults and the environment alone (nothing stored).
// An invalid SONAVEL_CDDB_SERVER is also reported on stderr.
CCDDBServer DefaultCddbServer();

}  // namespace sonavel
