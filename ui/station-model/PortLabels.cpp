/*
 * Reads a port label as an address, from which the device path is resolved, and shortens it to a
 * title.
 */
#include "ui/station-model/PortLabels.h"

#include <string_view>

StationPort ToStationPort(const std::string& label) {
    StationPort port;
    port.label = label;
    port.address = PortAddress::Parse(label).value_or(PortAddress::Device(label));
    return port;
}

std::string DevicePathOf(const std::string& label) {
    return ResolvePortPath(ToStationPort(label).address);
}

std::string TileTitle(const std::string& label) {
    // A Windows port above COM16 is offered under its device name, "\\.\COM20".
    constexpr std::string_view kWindowsDevicePrefix = "\\\\.\\";
    if (label.rfind(kWindowsDevicePrefix, 0) == 0)
        return label.substr(kWindowsDevicePrefix.size());
    if (label.empty() || label.front() != '/')
        return label;
    // In "/dev/ttyACM0" the last slash is at index 4, so the title starts at 5: "ttyACM0".
    return label.substr(label.rfind('/') + 1);
}
