/*
 * Lists the devices of a serial scan without the ttyS nodes, those with a stable name first.
 */
#include "ui/station-model/PresentPorts.h"

#include "serial/SerialDevices.h"

#include <algorithm>

std::vector<PresentPort> ListPresentSerialPorts() {
    const CSerialDeviceScan scan;
    std::vector<PresentPort> listed;
    for (const SerialDevice& device : scan.Devices()) {
        if (device.path.rfind("/dev/ttyS", 0) == 0)
            continue;
        // The target is filled only beside a stable name, which lets the partition below tell the
        // two kinds apart.
        if (device.stableName.empty())
            listed.push_back({device.path, {}});
        else
            listed.push_back({device.stableName, device.path});
    }
    // The scan's order holds within each kind.
    std::stable_partition(listed.begin(), listed.end(),
                          [](const PresentPort& device) { return !device.target.empty(); });
    return listed;
}
