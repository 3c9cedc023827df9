/*
 * Prints the port list in two passes over one scan of the serial devices: first the COM numbers,
 * each resolved to its target, then the devices that the first pass did not reach. The set of
 * reached paths links the two, so a device appears without a number only when no COM entry
 * resolved to it.
 */
#include "cli/PortListing.h"

#include "serial/PortAddress.h"
#include "serial/PortLookup.h"
#include "serial/PortNames.h"
#include "serial/SerialDevices.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace {

void PrintLine(const std::string& name, const std::string& path, const std::string& note) {
    std::printf("%-5s %s", name.c_str(), path.c_str());
    if (!note.empty())
        std::printf("  (%s)", note.c_str());
    std::printf("\n");
}

} // namespace

int ListPortsCommand() {
    const CSerialDeviceScan scan;
    std::set<std::string> reached;
    for (int n = PortAddress::kFirstComPort; n <= PortAddress::kLastComPort; ++n) {
        const std::string entry = ComPortDevicePath(n);
        const std::string target = scan.Resolve(entry);
        const std::string name = "COM" + std::to_string(n);
        if (const SerialDevice* device = scan.Find(target)) {
            PrintLine(name, device->path, device->description);
            reached.insert(device->path);
            continue;
        }
        // Not a device that sysfs lists: a mapping made on purpose (a pseudo-terminal, an
        // adapter that is unplugged) is still worth showing; an empty ttyS port is not.
        if (entry == PortDevicePath(n, nullptr))
            continue;
        std::error_code error;
        // symlink_status looks at the entry itself and not at what it points to, so a link whose
        // device is gone passes here and is shown as not present below.
        if (!std::filesystem::exists(std::filesystem::symlink_status(entry, error)))
            continue;
        if (std::filesystem::exists(target, error))
            PrintLine(name, target, {});
        else
            PrintLine(name, target, "not present");
    }
    for (const SerialDevice& device : scan.Devices()) {
        if (reached.count(device.path) == 0)
            PrintLine("-", device.path, device.description);
    }
    return 0;
}
