// Where a port address leads on Windows: every serial device has a COM name of its own from the
// system, so a COM number needs no mapping.

#include "serial/PortAddress.h"

std::string ResolvePortPath(const PortAddress& address) {
    if (!address.IsCom())
        return address.DevicePath();
    if (address.ComNumber() < 1)
        return {};
    return "COM" + std::to_string(address.ComNumber());
}
