/*
 * Turns a scan of the machine's serial devices into the list offered to the operator, scanning
 * afresh at each call and filling target only for stable names.
 */
#include "ui/station/SerialDeviceList.h"

#include "serial/SerialDevices.h"

#include <algorithm>

std::vector<PresentSerialDevice> ListPresentSerialDevices() {
    const CSerialDeviceScan scan;
    std::vector<PresentSerialDevice> listed;
    for (const SerialDevice& device : scan.Devices()) {
        // rfind from position 0 tests the prefix alone; "/dev/ttyUSB0" differs at the "U" and
        // stays.
        if (device.path.rfind("/dev/ttyS", 0) == 0)
            continue;
        if (device.stableName.empty())
            listed.push_back({device.path, {}});
        else
            listed.push_back({device.stableName, device.path});
    }
    // The scan's order holds within each kind.
    std::stable_partition(listed.begin(), listed.end(),
                          [](const PresentSerialDevice& device) { return !device.target.empty(); });
    return listed;
}
