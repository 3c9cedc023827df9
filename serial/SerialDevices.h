#pragma once

#include <map>
#include <string>
#include <vector>

// The serial devices present on a Linux machine, as the system's own tools name them: the
// kernel's tty devices that have hardware behind them (from sysfs), the stable names under
// /dev/serial/by-id, and the maker, product and serial number of USB adapters.
//
// sysfs and /dev/serial are read below a root folder: "/" normally, or the folder in the
// variable UPGRADE_TEST_SYSROOT, which exists for tests only, so that they can offer a made-up
// machine.

struct SerialDevice {
    std::string path;        // "/dev/ttyUSB0"
    std::string stableName;  // "/dev/serial/by-id/usb-FTDI_..."; empty when there is none
    std::string description; // "FTDI FT232R USB UART, serial A50285BI"; empty when unknown
};

class CSerialDeviceScan {
public:
    // Reads the root once; later calls answer from what was read.
    CSerialDeviceScan();

    // Every device, in natural order of names (ttyS2 before ttyS10). A legacy ttyS port whose
    // UART type is 0 (no UART answered there) is left out.
    const std::vector<SerialDevice>& Devices() const { return m_devices; }

    // The device of that path, or nullptr.
    const SerialDevice* Find(const std::string& devicePath) const;

    // The device a path finally leads to, following symlinks and /dev/serial/by-id names: for a
    // mapping entry COM3 -> /dev/serial/by-id/usb-X -> ../../ttyUSB0 it gives /dev/ttyUSB0. A
    // path that leads nowhere comes back as the last name in the chain.
    std::string Resolve(const std::string& path) const;

    // The /dev/serial/by-id name that leads to devicePath; empty when it has none.
    std::string StableNameOf(const std::string& devicePath) const;

    // Whether the existing file at path is a serial device: a character device of the kernel's
    // tty class (sysfs), or a pseudo-terminal, which sysfs does not list. False, with errno's
    // code in error, when the file cannot be examined.
    bool IsSerialDevice(const std::string& path, int& error) const;

private:
    std::string m_root;
    std::vector<SerialDevice> m_devices;
    std::map<std::string, std::string> m_stableTargets; // by-id path -> device path
};
