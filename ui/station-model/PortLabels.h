#pragma once

#include "station/StationConfig.h"

#include <string>

// How the station's windows name ports. A label is what the operator chose in the port list:
// "COM3" (a COM port of the list) or a device path ("/dev/serial/by-id/usb-FTDI_...").

// The port to serve for a label: "COM3" names COM port 3; anything else is a device path.
StationPort ToStationPort(const std::string& label);
// The device a label leads to, as the port list's tooltip shows it.
std::string DevicePathOf(const std::string& label);
// A tile's title: a stable /dev/serial/by-id name is long, so the tile shows its last part;
// a Windows device name "\\.\COM20" shows as "COM20".
std::string TileTitle(const std::string& label);
