#pragma once

#include <string>
#include <vector>

// A serial device present on this machine, as a system's scan finds it.
struct PresentPort {
    std::string path;   // what the station opens: "/dev/serial/by-id/usb-FTDI_...", "/dev/ttyACM0"
    std::string target; // for a stable name, the node it leads to; else empty
};

// One entry of the port list.
struct PortChoice {
    std::string label;   // what the set-up keeps and the station is given: "COM3", a path
    std::string text;    // what the list shows: "COM3", "usb-FTDI_A1 (ttyUSB0)", "ttyACM0 (not
                         // present)"
    std::string tooltip; // the device the label leads to
    bool bChosen = false;

    bool operator==(const PortChoice&) const = default;
};

// The port list: COM1 to COM16 always; then the devices present now, in the scan's order; then
// every chosen label that is neither, marked as not present, so that a set-up survives an adapter
// being unplugged.
std::vector<PortChoice> ListPortChoices(const std::vector<PresentPort>& present,
                                        const std::vector<std::string>& chosen);
