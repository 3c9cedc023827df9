#pragma once

#include <string_view>

// upgrade-cli --map-port COM<n> DEVICE: makes COM n of the window's port list lead to DEVICE,
// a lasting entry in the operator's mapping folder (see PortMappingFolder), replacing one there.
// The entry names the device by its /dev/serial/by-id name when it has one, so that it survives
// replugging. DEVICE "none" removes the entry, and COM n is the ttyS port again.
// port: "COM1" to "COM16" (any case) or "1" to "16". Gives upgrade-cli's exit code: 0 done,
// 1 a port outside COM1 to COM16, ExitCode::PortMappingFailed when the device is missing or not
// a serial device, or the mapping folder cannot be written; the reason goes to standard error.
int MapPortCommand(std::string_view port, std::string_view device);
