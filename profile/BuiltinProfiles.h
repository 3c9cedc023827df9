#pragma once

#include "profile/DeviceProfile.h"

#include <optional>
#include <string_view>
#include <vector>

// The profiles that come with the program, by name: "strict" (the default: no steps, the
// window's reply checks), "tolerant" (no steps, --tolerant's checks) and "uboot" (stops U-Boot's
// autoboot, loads with loady, proves the load with crc32).
const std::vector<std::string_view>& BuiltinProfileNames();

// A built-in's TOML text, read by the same parser as a user's file, or none for another name.
std::optional<std::string_view> BuiltinProfileText(std::string_view name);

// A built-in, parsed; none for another name.
std::optional<DeviceProfile> BuiltinProfile(std::string_view name);

// The built-in "strict", the default: no steps, the window's reply checks.
const DeviceProfile& StrictProfile();
