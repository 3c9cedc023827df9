#pragma once

#include "profile/DeviceProfile.h"

#include <string>
#include <string_view>

// How the profile chooser words a built-in: "Strict", "Tolerant", "U-Boot", "U-Boot, fast"; a
// built-in without words of its own shows its name.
std::string BuiltinProfileTitle(std::string_view name);
