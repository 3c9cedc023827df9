#pragma once

#include "ui/station-model/PortChoices.h"

#include <vector>

// The serial ports present now, as the port list offers them beside COM1..COM16.
// - Linux: the devices CSerialDeviceScan sees, each under its stable /dev/serial/by-id name when
//   it has one (with the node it leads to), so that one device is offered once, under the name
//   that survives replugging; those names first, then the plain nodes, each kind in the natural
//   order of the nodes (ttyUSB2 before ttyUSB10). The legacy ttyS ports are left out: COM1..COM16
//   reach them.
// - Windows: the registry's serial device map (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM):
//   a port above COM16 under its device name "\\.\COM20", which the list cannot name by number;
//   COM1..COM16 are left out, being listed already.
std::vector<PresentPort> ListPresentSerialPorts();
