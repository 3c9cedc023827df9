#pragma once

#include <cstdint>
#include <string>

// Where COM port n lives on Linux: $UPGRADE_PORT_DIR/COM<n> when portDir (the value of
// UPGRADE_PORT_DIR) is given and not empty, else /dev/ttyS<n-1>, since COM1 is the first serial
// port. A number below 1 names no port: the result is empty. The entry may be a symlink to any
// serial device, which is how a USB adapter goes on COM3 and how the simulator attaches.
std::string PortDevicePath(std::int32_t portNumber, const char* portDir);
