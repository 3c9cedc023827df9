#pragma once

#include <string>
#include <vector>

// A serial device present on this machine, as the port list offers it.
struct PresentSerialDevice {
    std::string path;   // what the station opens: "/dev/serial/by-id/usb-FTDI_...", "/dev/ttyACM0"
    std::string target; // for a /dev/serial/by-id name, the node it leads to; else empty
};

// The serial devices present now, as CSerialDeviceScan sees them: each under its stable
// /dev/serial/by-id name when it has one, so that one device is offered once, under the name
// that survives replugging; those names first, then the plain nodes, each kind in the natural
// order of the nodes (ttyUSB2 before ttyUSB10).
// The legacy ttyS ports are left out: COM1..COM16 reach them.
std::vector<PresentSerialDevice> ListPresentSerialDevices();
