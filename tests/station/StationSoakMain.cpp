// soak-station: one upgrade-cli in the automatic mode serving many units over several ports,
// each unit a device-sim of its own with faults drawn from a seed, every other one on a line that
// flips bits both ways. When a device finishes, its
// line goes away and the next device comes on a new one under the same name, so the station
// also reopens its ports all along. At the end it checks that every unit has a record, that a
// unit is recorded passed exactly when its device received the image intact, and that the
// station's descriptors and memory stayed flat.
#include "station/UpgradeStation.h"
#include "tests/hardening/SoakPlan.h"
#include "tests/support/Bytes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/TempDir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kUsage =
    "Usage: soak-station --upgrade-cli PATH --device-sim PATH [--units N] [--ports P]\n"
    "                    [--seed S]\n"
    "\n"
    "  --units N    units in all (default 300; $UPGRADE_STATION_SOAK_UNITS if set)\n"
    "  --ports P    ports served at once (default 8)\n"
    "  --seed S     draw the faults from this seed (default: from the clock; printed)\n"
    "\n"
    "Exit status: 0 when every check held, 1 when one failed, 2 on a usage error.\n";

constexpr auto kSoakPatience = 1800s;
constexpr std::uint32_t kPayloadSize = 12 * 1024 + 345;
// The bit error rates of the noisy lines: about three spoilt blocks a unit on the way to the
// device, one spoilt answer in some ten units on the way back.
const std::string kNoise = "3e-5";
const std::string kNoiseBack = "1e-3";
// What the station's peak memory may grow from the first quarter of the units to the last.
constexpr long kResidentToleranceKiB = 1024;
constexpr int kDescriptorTolerance = 2;
#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine, so upgrade-cli's resident size grows with
// the work done whether anything leaks or not. LeakSanitizer checks for leaks when upgrade-cli
// exits instead, and a leak changes its exit code, which is checked below.
constexpr bool kResidentSizeTellsLeaks = false;
#else
constexpr bool kResidentSizeTellsLeaks = true;
#endif

struct Device {
    SoakRun run;
    std::unique_ptr<DeviceSimProcess> process;
    std::filesystem::path out;
    int exit = -1;
};

} // namespace

int main(int argc, char** argv) {
    std::string upgradeCli;
    std::string deviceSim;
    int units = 300;
    int ports = 8;
    std::uint64_t seed = FreshSeed();
    if (const char* fromEnv = std::getenv("UPGRADE_STATION_SOAK_UNITS"))
        units = std::atoi(fromEnv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--upgrade-cli")
            upgradeCli = argv[i + 1];
        else if (arg == "--device-sim")
            deviceSim = argv[i + 1];
        else if (arg == "--units" && !std::getenv("UPGRADE_STATION_SOAK_UNITS"))
            units = std::atoi(argv[i + 1]);
        else if (arg == "--ports")
            ports = std::atoi(argv[i + 1]);
        else if (arg == "--seed")
            seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    if (upgradeCli.empty() || deviceSim.empty() || units < 1 || ports < 1 || argc % 2 == 0) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::printf("soak-station: %d units over %d ports, seed %llu\n", units, ports,
                static_cast<unsigned long long>(seed));
    std::fflush(stdout);

    TempDir dir;
    const auto imageBytes = MakeImageBytes(kPayloadSize);
    const auto image = dir.Write("fw.bin", imageBytes);
    const auto payload = PayloadOf(imageBytes);
    const auto report = dir / "units.jsonl";

    SoakPlan plan(seed, SoakPlan::Pace::Quick);
    std::vector<std::vector<Device>> devices(static_cast<std::size_t>(ports));
    int nStarted = 0;
    auto startDevice = [&](int port) {
        Device device;
        device.run = plan.Next(kPayloadSize);
        // device-sim --units puts the unit's number behind the name given.
        const auto outBase =
            dir / ("COM" + std::to_string(port + 1) + "-" + std::to_string(nStarted));
        device.out = outBase.string() + ".1";
        // A device that asks nothing (a silent fault) gives up soon, so its port moves on.
        std::vector<std::string> args = {"--quiet",
                                         "--idle-timeout",
                                         "5",
                                         "--units",
                                         "1",
                                         "--link",
                                         (dir / ("COM" + std::to_string(port + 1))).string(),
                                         "--out",
                                         outBase.string()};
        // Every other device on a noisy line, seeded from the soak's seed: a few spoilt blocks
        // for the tolerant profile to send again, now and then a spoilt answer.
        if (nStarted % 2 == 1) {
            const std::string lineSeed = std::to_string(seed + static_cast<unsigned>(nStarted));
            device.run.deviceArguments.insert(device.run.deviceArguments.end(),
                                              {"--noise", kNoise + (":" + lineSeed), "--noise-back",
                                               kNoiseBack + (":" + lineSeed)});
        }
        args.insert(args.end(), device.run.deviceArguments.begin(),
                    device.run.deviceArguments.end());
        // Started once it has named its line.
        device.process = std::make_unique<DeviceSimProcess>(deviceSim, args);
        devices[static_cast<std::size_t>(port)].push_back(std::move(device));
        ++nStarted;
    };
    for (int port = 0; port < ports && nStarted < units; ++port)
        startDevice(port);

    std::vector<std::string> cliArgs = {
        "--watch", "--tolerant", "--count", std::to_string(units), "--report", report.string()};
    for (int port = 0; port < ports; ++port)
        cliArgs.insert(cliArgs.end(), {"--port", "COM" + std::to_string(port + 1)});
    cliArgs.push_back(image.string());
    ChildOptions stationOptions;
    stationOptions.environment = {"UPGRADE_PORT_DIR=" + dir.Path().string()};
    ChildProcess station(upgradeCli, cliArgs, stationOptions);

    // Keeps every port supplied with a device until all units are started; samples the
    // station's descriptors and peak memory (noted on each Poll) as units finish.
    // A device goes on the line only after its port's last one has been gone for longer than
    // the station's leave silence, as when an operator swaps a board: a new device asking at
    // once on the same line would be taken for the last one still asking.
    const auto kSwapTime = CUpgradeStation::kLeaveSilence + 500ms;
    // Once every device has ended, the station must finish its last units soon after.
    constexpr auto kFinishPatience = 30s;
    std::vector<std::optional<std::chrono::steady_clock::time_point>> swapAt(
        static_cast<std::size_t>(ports));
    std::optional<std::chrono::steady_clock::time_point> allEndedAt;
    std::vector<int> descriptors;
    std::vector<long> residents;
    int nFinished = 0;
    bool bStationStuck = false;
    const auto deadline = std::chrono::steady_clock::now() + kSoakPatience;
    while (!station.Poll(20ms) && std::chrono::steady_clock::now() < deadline) {
        const auto now = std::chrono::steady_clock::now();
        for (int port = 0; port < ports; ++port) {
            auto& swap = swapAt[static_cast<std::size_t>(port)];
            if (swap && now >= *swap) {
                swap.reset();
                if (nStarted < units)
                    startDevice(port);
                continue;
            }
            Device& last = devices[static_cast<std::size_t>(port)].back();
            if (last.exit >= 0 || !last.process->Poll(0ms))
                continue;
            last.exit = last.process->Wait(1s);
            ++nFinished;
            descriptors.push_back(station.OpenDescriptors());
            residents.push_back(station.PeakResidentKiB());
            if (nStarted < units)
                swap = now + kSwapTime;
        }
        if (nFinished == nStarted && nStarted == units && !allEndedAt)
            allEndedAt = now;
        if (allEndedAt && now - *allEndedAt > kFinishPatience) {
            bStationStuck = true;
            station.Signal(SIGTERM);
            break;
        }
    }
    const int stationExit = station.Wait(10s);
    // The station may end before the loop above saw its last devices end: each writes what it
    // received and exits only after its last answer, so wait for the rest now.
    for (auto& portDevices : devices) {
        for (Device& device : portDevices) {
            if (device.exit < 0)
                device.exit = device.process->Wait(10s);
        }
    }

    bool ok = true;
    auto fail = [&ok](const std::string& what) {
        std::printf("soak-station: FAILED: %s\n", what.c_str());
        ok = false;
    };
    if (bStationStuck)
        fail("every device has ended, yet the station still waits for units");
    std::map<std::string, std::vector<nlohmann::json>> recordsByPort;
    std::ifstream in(report);
    int nRecords = 0;
    int nPassed = 0;
    for (std::string line; std::getline(in, line); ++nRecords) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded()) {
            fail("a report line is not JSON: " + line);
            continue;
        }
        recordsByPort[record["port"].get<std::string>()].push_back(record);
    }
    if (nRecords != units)
        fail(std::to_string(nRecords) + " records for " + std::to_string(units) + " units");
    for (int port = 0; port < ports; ++port) {
        const std::string label = "COM" + std::to_string(port + 1);
        const auto& portRecords = recordsByPort[label];
        const auto& portDevices = devices[static_cast<std::size_t>(port)];
        for (std::size_t k = 0; k < portDevices.size() && k < portRecords.size(); ++k) {
            const Device& device = portDevices[k];
            const bool recordedPassed = portRecords[k]["result"] == "passed";
            const bool intact = device.exit == 0 && ReadFileBytes(device.out) == payload;
            nPassed += recordedPassed ? 1 : 0;
            if (recordedPassed != intact)
                fail(label + " unit " + std::to_string(k + 1) + " (" + device.run.Describe() +
                     "): recorded " + portRecords[k]["result"].get<std::string>() + ", device " +
                     (intact ? "intact" : "not intact") + ": " + device.process->LastErrLine());
        }
    }
    const int expectedExit = nPassed == units ? 0 : 6;
    if (station.Hung() || stationExit != expectedExit)
        fail("upgrade-cli ended with " + std::to_string(stationExit) + ", expected " +
             std::to_string(expectedExit) + (station.Hung() ? " (hung)" : ""));

    // Flat: the last quarter's samples against the first quarter's.
    const std::size_t quarter = descriptors.size() / 4;
    if (quarter > 0) {
        const int firstDescriptors =
            *std::max_element(descriptors.begin(), descriptors.begin() + quarter);
        const int lastDescriptors =
            *std::max_element(descriptors.end() - quarter, descriptors.end());
        const long firstResident =
            *std::max_element(residents.begin(), residents.begin() + quarter);
        const long lastResident = *std::max_element(residents.end() - quarter, residents.end());
        std::printf("soak-station: descriptors %d -> %d, resident %ld -> %ld KiB\n",
                    firstDescriptors, lastDescriptors, firstResident, lastResident);
        if (lastDescriptors > firstDescriptors + kDescriptorTolerance)
            fail("the station's descriptors grew");
        if (kResidentSizeTellsLeaks && lastResident > firstResident + kResidentToleranceKiB)
            fail("the station's memory grew");
    }
    std::printf("soak-station: %d units, %d passed, %d failed as their devices did; %s\n", nRecords,
                nPassed, nRecords - nPassed, ok ? "every check held" : "CHECKS FAILED");
    if (!ok)
        std::printf("soak-station: replay with --seed %llu\n",
                    static_cast<unsigned long long>(seed));
    return ok ? 0 : 1;
}
