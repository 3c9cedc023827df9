#include "station/PortIdentity.h"

#include "serial/PortNames.h"

#include <climits>
#include <cstdlib>
#include <cstring>

std::string StationDevicePath(const StationPort& port) {
    if (port.portNumber > 0)
        return PortDevicePath(port.portNumber, std::getenv("UPGRADE_PORT_DIR"));
    return port.devicePath;
}

std::string StationDeviceKey(const StationPort& port) {
    const std::string path = StationDevicePath(port);
    // Symlinks resolved, so that COM3 in the port directory and the device it points to match;
    // a path that does not exist (yet) stands for itself.
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    return path;
}

std::string StationErrorText(int error) {
    return std::strerror(error);
}
