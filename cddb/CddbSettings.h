// SPDX-License-Identifier: GPL-3.0-or-later
// The settings of a CDDB lookup: the server, the contact address of the
// hello, the protocol level and the time limit of each exchange.
// CddbLookupSettings::From (CDDBLookup.h) reads them; the front ends offer
// them as they are declared here.
#pragma once

#include "platform/Settings.h"

namespace sonavel::setting {

inline constexpr SettingKey kCddbServer{
    .name = "cddb/server",
    .variable = "SONAVEL_CDDB_SERVER",
    .fallback = "gnudb.gnudb.org:80",
    .option = "--server",
    .valueName = "HOST[:PORT]",
    .help = "the CDDB server of the lookup, path /~cddb/cddb.cgi",
    .expected = "HOST or HOST:PORT",
    .check = IsHostPort,
    .group = SettingGroup::kCddb,
};
inline constexpr SettingKey kCddbEmail{
    .name = "cddb/email",
    .variable = "SONAVEL_CDDB_EMAIL",
    .fallback = "",
    .option = "--email",
    .valueName = "LOCAL@DOMAIN",
    .help = "contact address sent in the hello; without one, the login and host names",
    .expected = "an address of the form local@domain",
    .check = IsContactEmail,
    .group = SettingGroup::kCddb,
};
inline constexpr SettingChoice kCddbProtocolChoices[] = {{"5", "5"}, {"6", "6 (UTF-8)"}};
inline constexpr SettingKey kCddbProtocol{
    .name = "cddb/protocol",
    .variable = "SONAVEL_CDDB_PROTO",
    .fallback = "5",
    .option = "--proto",
    .valueName = "5|6",
    .help = "CDDB protocol level, 6 for UTF-8 text",
    .min = 5,
    .max = 6,
    .group = SettingGroup::kCddb,
    .choices = kCddbProtocolChoices,
};
inline constexpr SettingKey kCddbDeadlineMs{
    .name = "cddb/deadline_ms",
    .variable = "SONAVEL_CDDB_DEADLINE_MS",
    .fallback = "20000",
    .option = "--deadline-ms",
    .valueName = "N",
    .help = "time limit of each exchange with a server in milliseconds, name look-up and connect included",
    .min = 100,
    .max = 600000,
    .group = SettingGroup::kCddb,
};

}  // namespace sonavel::setting
