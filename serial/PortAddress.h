#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A port as the operator names it: a COM number of the window's port list, or a device by its
// native path (/dev/ttyUSB0, a pseudo-terminal, \\.\COM20). Every front end parses with Parse
// and every open goes through ResolvePortPath, so a name leads to the same device everywhere.
class PortAddress {
public:
    // The window's port list: COM1 to COM16.
    static constexpr std::int32_t kFirstComPort = 1;
    static constexpr std::int32_t kLastComPort = 16;

    // Any number, also one outside the list: the window passes 0 when no port is selected, and
    // such a number simply names no port.
    static PortAddress Com(std::int32_t number);
    static PortAddress Device(std::string path);

    // "1".."16" and "COM1".."COM16" (any case) give a COM number; a text with '/' is a device
    // path. Anything else is refused: leading zeros, other numbers, bare device names.
    static std::optional<PortAddress> Parse(std::string_view text);

    bool IsCom() const { return m_bCom; }
    std::int32_t ComNumber() const { return m_nComNumber; }        // 0 for a device path
    const std::string& DevicePath() const { return m_devicePath; } // empty for a COM number

private:
    PortAddress() = default;

    bool m_bCom = false;
    std::int32_t m_nComNumber = 0;
    std::string m_devicePath;
};

// The device an address leads to, as the operator looks for it and as the port opens it; one
// implementation per system. On Linux a COM number leads to $UPGRADE_PORT_DIR/COM<n>, else to
// the operator's mapping entry, else to /dev/ttyS<n-1> (see ComPortDevicePath); on Windows to
// "COM<n>". A device path leads to itself. Empty for a number that names no port.
std::string ResolvePortPath(const PortAddress& address);
