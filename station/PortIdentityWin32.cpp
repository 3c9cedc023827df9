#include "station/PortIdentity.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <windows.h>

std::string StationDevicePath(const StationPort& port) {
    return ResolvePortPath(port.address);
}

std::string StationDeviceKey(const StationPort& port) {
    // Device names are case-blind, and "\\.\COM3" names the same port as "COM3".
    std::string key = StationDevicePath(port);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (key.rfind("\\\\.\\", 0) == 0)
        key.erase(0, 4);
    return key;
}
