#include "ui/station/SerialDeviceList.h"

#include "serial/PortNames.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

std::vector<PresentSerialDevice> ListPresentSerialDevices(const std::string& devRoot) {
    std::vector<PresentSerialDevice> stable;
    std::set<std::string> reached;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fs::path(devRoot) / "serial/by-id", error)) {
        std::error_code resolveError;
        const fs::path target = fs::canonical(entry.path(), resolveError);
        if (resolveError)
            continue; // a name left behind by a device that has gone
        stable.push_back({entry.path().string(), target.string()});
        reached.insert(target.string());
    }
    std::sort(stable.begin(), stable.end(),
              [](const auto& a, const auto& b) { return a.path < b.path; });

    std::vector<PresentSerialDevice> nodes;
    for (const auto& entry : fs::directory_iterator(fs::path(devRoot), error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("ttyUSB", 0) != 0 && name.rfind("ttyACM", 0) != 0)
            continue;
        std::error_code resolveError;
        const fs::path node = fs::canonical(entry.path(), resolveError);
        if (resolveError || reached.count(node.string()) != 0)
            continue;
        nodes.push_back({entry.path().string(), {}});
    }
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
        // ttyUSB2 before ttyUSB10.
        if (a.path.size() != b.path.size())
            return a.path.size() < b.path.size();
        return a.path < b.path;
    });

    stable.insert(stable.end(), nodes.begin(), nodes.end());
    return stable;
}

std::string ComPortPath(std::int32_t portNumber) {
    return PortDevicePath(portNumber, std::getenv("UPGRADE_PORT_DIR"));
}
