#include "serial/PortNames.h"

std::string PortDevicePath(std::int32_t portNumber, const char* portDir) {
    if (portNumber < 1)
        return {};
    if (portDir != nullptr && portDir[0] != '\0') {
        std::string path(portDir);
        if (path.back() != '/')
            path += '/';
        return path + "COM" + std::to_string(portNumber);
    }
    // Widened: n - 1 cannot overflow for any positive 32-bit n, but keep the arithmetic obvious.
    return "/dev/ttyS" + std::to_string(static_cast<std::int64_t>(portNumber) - 1);
}
