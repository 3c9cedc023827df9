#pragma once

// What the hardening tests share: device-sim started beside the test with its line behind a
// link, and upgrade-cli run against it, both watched as ChildProcess. The test targets
// define UPGRADE_CLI_PATH and DEVICE_SIM_PATH.
#include "tests/hardening/SoakPlan.h"
#include "tests/support/Bytes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/LinkedDeviceSim.h"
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

// device-sim in the background for the port COM1 of dir, the received image written to
// <dir>/received.bin.
inline LinkedDeviceSim StartDevice(const TempDir& dir, const std::vector<std::string>& arguments) {
    return LinkedDeviceSim(DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(dir.Path(), 1),
                           dir / "received.bin", arguments);
}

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
