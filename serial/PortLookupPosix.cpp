// The COM-number lookup of the POSIX build: Linux has no COM names, so each number leads to a
// device file, through a folder given for the session, the operator's own mapping, or the
// matching /dev/ttyS port.

#include "serial/PortLookup.h"

#include "serial/PortAddress.h"
#include "serial/PortNames.h"

#include <cstdlib>

#include <sys/stat.h>

namespace {

bool EntryExists(const std::string& path) {
    struct stat info {};
    // lstat: a mapping to an adapter that is unplugged still counts, so that opening it says
    // the device is missing instead of quietly opening a ttyS port.
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

std::string PortMappingFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (configHome != nullptr && configHome[0] == '/') {
        base = configHome;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            return {};
        base = std::string(home) + "/.config";
    }
    if (base.back() != '/')
        base += '/';
    return base + "upgrade-utility/ports";
}

std::string PortMappingEntry(std::int32_t portNumber) {
    const std::string folder = PortMappingFolder();
    if (folder.empty())
        return {};
    return PortDevicePath(portNumber, folder.c_str());
}

std::string ComPortDevicePath(std::int32_t portNumber) {
    const char* portDir = std::getenv("UPGRADE_PORT_DIR");
    if (portDir != nullptr && portDir[0] != '\0')
        return PortDevicePath(portNumber, portDir);
    const std::string entry = PortMappingEntry(portNumber);
    if (!entry.empty() && EntryExists(entry))
        return entry;
    return PortDevicePath(portNumber, nullptr);
}

std::string ResolvePortPath(const PortAddress& address) {
    return address.IsCom() ? ComPortDevicePath(address.ComNumber()) : address.DevicePath();
}
