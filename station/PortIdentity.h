#pragma once

#include "station/StationConfig.h"

#include <string>

// The device a port entry leads to, as the record names it: the path on Linux
// ($UPGRADE_PORT_DIR/COM<n> or /dev/ttyS<n-1> for a number), "COM<n>" on Windows.
std::string StationDevicePath(const StationPort& port);

// A key that is equal for two entries that lead to the same device ("COM3" and "3"; a symlink
// and its target), so that one device is never served twice. One implementation per platform.
std::string StationDeviceKey(const StationPort& port);

// The operating system's text for an error code from CSerialPort::LastOpenError.
std::string StationErrorText(int error);
