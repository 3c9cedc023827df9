#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A serial device present on this machine, as the port list offers it.
struct PresentSerialDevice {
    std::string path;   // what the station opens: "/dev/serial/by-id/usb-FTDI_...", "/dev/ttyACM0"
    std::string target; // for a /dev/serial/by-id name, the node it leads to; else empty
};

// The serial devices present under devRoot (normally "/dev"): each stable name in serial/by-id,
// then every ttyUSB* and ttyACM* node that no stable name leads to, so that one device is
// offered once, under the name that survives replugging. Sorted by name within each kind.
std::vector<PresentSerialDevice> ListPresentSerialDevices(const std::string& devRoot = "/dev");

// The device that COM port n opens, as the window's port list maps it; shown beside the name.
std::string ComPortPath(std::int32_t portNumber);
