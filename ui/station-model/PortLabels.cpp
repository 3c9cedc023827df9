#include "ui/station-model/PortLabels.h"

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
    if (label.empty() || label.front() != '/')
        return label;
    return label.substr(label.rfind('/') + 1);
}
