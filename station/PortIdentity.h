#pragma once

#include "station/StationConfig.h"

#include <string>

// The device a port entry leads to, as the record names it: the path it opens on Linux, "COM<n>"
// on Windows (see ResolvePortPath).
std::string StationDevicePath(const StationPort& port);

// A key that is equal for two entries that lead to the same device ("COM3" and "3"; a mapped COM
// number and its device; a symlink and its target, also one whose target is not there yet), so
// that one device is never served twice. One implementation per platform.
std::string StationDeviceKey(const StationPort& port);
