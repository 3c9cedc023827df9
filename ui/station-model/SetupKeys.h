#pragma once

#include <cstdint>
#include <string_view>

// The set-up the station's windows remember between runs, by these names (Qt's QSettings keys;
// the Windows program keeps the same names), and its defaults.
namespace setup_keys {
inline constexpr std::string_view kImage = "setup/image";               // the image's path
inline constexpr std::string_view kPorts = "setup/ports";               // the chosen labels
inline constexpr std::string_view kProfile = "setup/profile";           // name or file
inline constexpr std::string_view kSpeed = "setup/baud";                // bits per second
inline constexpr std::string_view kReportFolder = "setup/reportFolder"; // where reports go
inline constexpr std::string_view kDatabase = "setup/database";         // the line's database
inline constexpr std::string_view kSerialPool = "setup/serialPool";     // the pool's name
} // namespace setup_keys

inline constexpr std::string_view kDefaultProfile = "strict";
inline constexpr std::uint32_t kDefaultLineSpeed = 115200;
// The line speeds the speed box offers; any other may be typed, and the set-up's check refuses
// one that no port can be set to.
inline constexpr std::string_view kLineSpeeds[] = {"9600",   "19200",  "38400",  "57600",
                                                   "115200", "230400", "460800", "921600"};
