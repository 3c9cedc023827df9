#pragma once

// What the hardening tests share: device-sim started beside the test with its line behind a
// link, and upgrade-cli run against it, both watched as ChildProcess. The test targets
// define UPGRADE_CLI_PATH and DEVICE_SIM_PATH.
#include "tests/hardening/SoakPlan.h"
#include "tests/support/Bytes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace hardening {

using namespace std::chrono_literals;

// One read of the serial port gives up after this long; a sender that notices a dead line must
// end sooner.
constexpr auto kReadTimeout = 4s;
constexpr auto kPatience = ChildProcess::kPatience;

const std::string kSuccessLine = "Upgrade successful!\n";
const std::string kErrorLine = "Error occurs!\n";

// device-sim in the background, its line linked as <dir>/COM1 and the received image written to
// <dir>/received.bin.
struct SimulatedDevice {
    SimulatedDevice(const TempDir& dir, std::vector<std::string> arguments)
        : link(dir / "COM1"), received(dir / "received.bin") {
        std::vector<std::string> all = {"--link", link.string(), "--out", received.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        process = std::make_unique<DeviceSimProcess>(DEVICE_SIM_PATH, all);
        farEnd = process->FarEnd();
    }

    bool Ready() const { return !farEnd.empty(); }

    std::filesystem::path link;
    std::filesystem::path received;
    std::string farEnd;
    std::unique_ptr<DeviceSimProcess> process;
};

inline std::vector<std::string> CliArguments(const std::string& port,
                                             const std::filesystem::path& image, bool tolerant) {
    std::vector<std::string> arguments = {"--port", port};
    if (tolerant)
        arguments.push_back("--tolerant");
    arguments.push_back(image.string());
    return arguments;
}

inline std::size_t Occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace hardening
