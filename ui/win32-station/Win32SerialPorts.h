#pragma once

#include "ui/station-model/PortChoices.h"

#include <vector>

// The serial ports present now, from the registry's serial device map
// (HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM), as the port list offers them beside
// COM1..COM16: a port above COM16 under its device name "\\.\COM20", which the list cannot name
// by number; COM1..COM16 are left out, being listed already.
std::vector<PresentPort> ListPresentSerialPorts();
