#pragma once

#include "tests/support/DeviceSimProcess.h"

#include <filesystem>
#include <string>
#include <vector>

// device-sim with its line linked where a port name leads (<dir>/COM<n> under
// UPGRADE_PORT_DIR, or a Wine prefix's port), writing the payload it receives to the file
// received (nowhere when that is empty). Started, and ready once it has named its far end.
class LinkedDeviceSim : public DeviceSimProcess {
public:
    LinkedDeviceSim(const std::string& program, std::filesystem::path link,
                    std::filesystem::path received, const std::vector<std::string>& extra = {})
        : DeviceSimProcess(program, Arguments(link, received, extra)), m_link(std::move(link)),
          m_received(std::move(received)) {}

    // The link for COM<number> in dir, as UPGRADE_PORT_DIR=dir resolves the port name.
    static std::filesystem::path ComLink(const std::filesystem::path& dir, int number) {
        return dir / ("COM" + std::to_string(number));
    }

    bool Ready() const { return !FarEnd().empty(); }
    const std::filesystem::path& Link() const { return m_link; }
    // Where it writes the payload it received (device-sim --out).
    const std::filesystem::path& Received() const { return m_received; }

private:
    static std::vector<std::string> Arguments(const std::filesystem::path& link,
                                              const std::filesystem::path& received,
                                              const std::vector<std::string>& extra) {
        std::vector<std::string> arguments = {"--link", link.string()};
        if (!received.empty())
            arguments.insert(arguments.end(), {"--out", received.string()});
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    }

    std::filesystem::path m_link;
    std::filesystem::path m_received;
};
