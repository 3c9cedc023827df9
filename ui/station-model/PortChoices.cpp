/*
 * Builds the port list in three passes over one vector: numbered COM ports, present devices, then
 * chosen labels still missing. The later passes skip labels already in the vector, so the order of
 * the passes decides which entry a shared label keeps.
 */
#include "ui/station-model/PortChoices.h"

#include "serial/PortAddress.h"
#include "ui/station-model/PortLabels.h"

#include <algorithm>

std::vector<PortChoice> ListPortChoices(const std::vector<PresentPort>& present,
                                        const std::vector<std::string>& chosen) {
    auto isChosen = [&chosen](const std::string& label) {
        return std::find(chosen.begin(), chosen.end(), label) != chosen.end();
    };
    std::vector<PortChoice> choices;
    for (int n = PortAddress::kFirstComPort; n <= PortAddress::kLastComPort; ++n) {
        const std::string label = "COM" + std::to_string(n);
        choices.push_back({label, label, DevicePathOf(label), isChosen(label)});
    }
    // Searches the vector as it grows, so a label repeated in present or chosen is also added just
    // once.
    auto listed = [&choices](const std::string& label) {
        return std::any_of(choices.begin(), choices.end(),
                           [&label](const PortChoice& choice) { return choice.label == label; });
    };
    for (const PresentPort& port : present) {
        if (listed(port.path))
            continue;
        // Path "/dev/serial/by-id/usb-FTDI_A1" with target "/dev/ttyUSB0" reads "usb-FTDI_A1
        // (ttyUSB0)".
        std::string text = TileTitle(port.path);
        if (!port.target.empty())
            text += " (" + TileTitle(port.target) + ")";
        choices.push_back({port.path, text, port.path, isChosen(port.path)});
    }
    for (const std::string& label : chosen)
        if (!listed(label))
            choices.push_back({label, TileTitle(label) + " (not present)", label, true});
    return choices;
}
