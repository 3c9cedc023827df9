#pragma once

#include "profile/DeviceProfile.h"

#include <string>

// The profile as TOML that ParseDeviceProfile reads back to an equal profile (--show-profile):
// name, replies, baud, [variables], [serial], then each [[before]] and [[after]] step with its
// action first. A timeout is written only when it is not the default 10 s, verify only when true.
std::string PrintDeviceProfile(const DeviceProfile& profile);
