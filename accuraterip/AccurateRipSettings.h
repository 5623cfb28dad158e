// SPDX-License-Identifier: GPL-3.0-or-later
// The AccurateRip database server that verifies rips; the lookup's time limit
// is the CDDB one (setting::kCddbDeadlineMs). AccurateRipServerSetting
// (AccurateRip.h) reads it.
#pragma once

#include "platform/Settings.h"

namespace sonavel::setting {

inline constexpr SettingKey kAccurateRipServer{
    .name = "accuraterip/server",
    .variable = "SONAVEL_ACCURATERIP_SERVER",
    .fallback = "www.accuraterip.com:80",
    .option = "--accuraterip-server",
    .valueName = "HOST[:PORT]",
    .help = "the AccurateRip server that verifies the rip",
    .expected = "HOST or HOST:PORT",
    .check = IsHostPort,
    .group = SettingGroup::kReading,
};

}  // namespace sonavel::setting
