#pragma once

#include "profile/DeviceProfile.h"

#include <filesystem>
#include <string>

// --profile NAME|FILE: a bare name (no folder, no extension) is looked up first among the
// built-ins, then as NAME.toml in folder; anything else, and a name found in neither, is a path.
// False, with what is wrong, when the profile cannot be found, read or parsed.
bool FindDeviceProfileIn(const std::string& nameOrPath, const std::filesystem::path& folder,
                         DeviceProfile& profile, ProfileError& error);

// The same in the user's profiles folder (UserProfileFolder).
bool FindDeviceProfile(const std::string& nameOrPath, DeviceProfile& profile, ProfileError& error);
