// SPDX-License-Identifier: GPL-3.0-or-later
// The settings of the drive and its discs: the speed it reads at, the eject
// after a rip, and what the window does with a disc it sees inserted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/CdDrive.h"
#include "platform/Settings.h"
#include "rip/RipSettings.h"

namespace sonavel {

// "" (the drive chooses), "max", or a whole speed from 1 to 99.
inline bool IsDriveSpeed(std::string_view text) {
  if (text.empty() || text == "max") return true;
  if (text.size() > 2 || text.find_first_not_of("0123456789") != std::string_view::npos) return false;
  return text != "0" && text != "00";
}

// The speed a DriveSpeed text asks for: none for "" (and for an invalid
// text), kMaxDriveSpeed for "max".
inline std::optional<int> ParseDriveSpeed(std::string_view text) {
  if (text.empty() || !IsDriveSpeed(text)) return std::nullopt;
  if (text == "max") return kMaxDriveSpeed;
  return std::stoi(std::string(text));
}

namespace setting {

inline constexpr SettingChoice kDriveSpeedChoices[] = {
    {"", "As the drive chooses"}, {"max", "As fast as it can"}, {"4", "4x"},   {"8", "8x"},
    {"16", "16x"},                {"24", "24x"},                {"32", "32x"}, {"48", "48x"}};

inline constexpr SettingKey kDriveSpeed{
    .name = "drive/speed",
    .variable = "SONAVEL_DRIVE_SPEED",
    .fallback = "",
    .option = "--drive-speed",
    .valueName = "N|max",
    .help = "the speed the drive reads at while it rips, as a multiple of audio speed; ignored for disc images",
    .expected = "max or a number from 1 to 99",
    .check = IsDriveSpeed,
    .group = SettingGroup::kReading,
    .choices = kDriveSpeedChoices,
};

inline constexpr SettingKey kEjectAfterRip{
    .name = "drive/eject_after_rip",
    .variable = "SONAVEL_EJECT",
    .fallback = "off",
    .option = "--eject-after-rip",
    .valueName = "on|off",
    .help = "eject the disc when the rip ends",
    .expected = "on or off",
    .check = IsOnOff,
    .group = SettingGroup::kWindow,
};

// The window's: a disc it sees inserted is looked up, and then ripped.
inline constexpr SettingKey kAutoLookup{
    .name = "drive/auto_lookup",
    .variable = "SONAVEL_AUTO_LOOKUP",
    .fallback = "off",
    .option = "--auto-lookup",
    .valueName = "on|off",
    .help = "look new discs up automatically",
    .expected = "on or off",
    .check = IsOnOff,
    .group = SettingGroup::kWindow,
};
inline constexpr SettingKey kAutoRip{
    .name = "drive/auto_rip",
    .variable = "SONAVEL_AUTO_RIP",
    .fallback = "off",
    .option = "--auto-rip",
    .valueName = "on|off",
    .help = "rip new discs automatically once the lookup named them",
    .expected = "on or off",
    .check = IsOnOff,
    .group = SettingGroup::kWindow,
};

}  // namespace setting

}  // namespace sonavel
