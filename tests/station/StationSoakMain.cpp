// soak-station: one upgrade-cli in the automatic mode serving many units over several ports,
// each unit a device-sim of its own with faults drawn from a seed, every other one on a line that
// flips bits both ways. When a device finishes, its
// line goes away and the next device comes on a new one under the same name, so the station
// also reopens its ports all along. Some ports begin with a line of random bytes, some with a
// device that stops reading, each followed by a good device. At the end it checks that every
// unit has a record, that a unit is recorded passed exactly when its device received the image
// intact, that no bad line passed, that the station let go of every device that stopped reading
// and served the good device after every bad line, and that the station's descriptors and
// memory stayed flat.
#include "station/UpgradeStation.h"
#include "tests/hardening/SoakPlan.h"
#include "tests/support/Bytes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/LinkedDeviceSim.h"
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
    "                    [--bad-lines B] [--seed S]\n"
    "\n"
    "  --units N      units with faults drawn from the seed (default 300;\n"
    "                 $UPGRADE_STATION_SOAK_UNITS if set)\n"
    "  --ports P      ports served at once (default 8)\n"
    "  --bad-lines B  B ports begin with a line of random bytes and B with a device that\n"
    "                 stops reading, each followed by a good device: four units more\n"
    "                 for each (default 2, at most P / 2)\n"
    "  --seed S       draw the faults from this seed (default: from the clock; printed);\n"
    "                 the same seed gives the same units\n"
    "\n"
    "Exit status: 0 when every check held, 1 when one failed, 2 on a usage error.\n";

constexpr auto kSoakPatience = 1800s;
constexpr std::uint32_t kPayloadSize = 12 * 1024 + 345;
// The bit error rates of the noisy lines: about three spoilt blocks a unit on the way to the
// device, one spoilt answer in some ten units on the way back.
const std::string kNoise = "3e-5";
const std::string kNoiseBack = "1e-3";
// The bad lines: random bytes at these rates, one port after another.
constexpr std::uint32_t kRandomLineRates[] = {20000, 5000};
// A device that stops reading waits this long for the station to let go of its line before it
// gives up by itself; a station that holds the line so long is stuck in a write.
constexpr auto kStopReadingPatience = 60s;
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

struct Settings {
    std::string upgradeCli;
    std::string deviceSim;
    int units = 300; // drawn from the seed; the bad lines and their good devices come on top
    int ports = 8;
    int badLines = 2;
    std::uint64_t seed = FreshSeed();

    int AllUnits() const { return units + 4 * badLines; }
};

// The command line, or none on a usage error.
std::optional<Settings> ParseArguments(int argc, char** argv) {
    Settings settings;
    std::optional<int> badLines;
    if (const char* fromEnv = std::getenv("UPGRADE_STATION_SOAK_UNITS"))
        settings.units = std::atoi(fromEnv);
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--upgrade-cli")
            settings.upgradeCli = argv[i + 1];
        else if (arg == "--device-sim")
            settings.deviceSim = argv[i + 1];
        else if (arg == "--units" && !std::getenv("UPGRADE_STATION_SOAK_UNITS"))
            settings.units = std::atoi(argv[i + 1]);
        else if (arg == "--ports")
            settings.ports = std::atoi(argv[i + 1]);
        else if (arg == "--bad-lines")
            badLines = std::atoi(argv[i + 1]);
        else if (arg == "--seed")
            settings.seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    settings.badLines = badLines.value_or(std::min(settings.badLines, settings.ports / 2));
    if (settings.upgradeCli.empty() || settings.deviceSim.empty() || settings.units < 1 ||
        settings.ports < 1 || settings.badLines < 0 || settings.badLines > settings.ports / 2 ||
        argc % 2 == 0)
        return std::nullopt;
    return settings;
}

// What a device on the line is: one drawn from the seed, or one of the bad lines and the good
// device that follows each on its port.
enum class DeviceKind { Drawn, RandomBytes, StopsReading, GoodAfterBadLine };

struct Device {
    DeviceKind kind = DeviceKind::Drawn;
    SoakRun run;
    std::unique_ptr<LinkedDeviceSim> process;
    std::filesystem::path out; // what its one unit received
    int exit = -1;

    std::string Describe() const {
        std::string arguments;
        for (const std::string& argument : run.deviceArguments)
            arguments += " " + argument;
        switch (kind) {
        case DeviceKind::RandomBytes:
            return "a line of random bytes:" + arguments;
        case DeviceKind::StopsReading:
            return "a device that stops reading:" + arguments;
        case DeviceKind::GoodAfterBadLine:
            return "the good device after a bad line";
        case DeviceKind::Drawn:
            break;
        }
        return run.Describe();
    }
};

// The units' devices, port by port in the order they came on the line. The bad lines come first
// on their ports and are no draws of the plan, so a seed gives the same drawn units, with the
// same noise, with or without them.
class CDeviceSupply {
public:
    CDeviceSupply(const Settings& settings, const TempDir& dir)
        : m_settings(settings), m_dir(dir), m_plan(settings.seed, SoakPlan::Pace::Quick),
          m_devices(static_cast<std::size_t>(settings.ports)),
          m_badLines(static_cast<std::size_t>(settings.ports)) {
        // Ports 1, 3, ... random bytes; ports 2, 4, ... a device that stops reading, at a stage
        // taken from the seed.
        const auto dataBlocks = static_cast<std::uint64_t>(kPayloadSize / 1024 + 1);
        const std::string stages[] = {"block:" + std::to_string(1 + settings.seed % dataBlocks),
                                      "header", "eot"};
        for (int line = 0; line < settings.badLines; ++line) {
            const std::string seed = std::to_string(settings.seed + static_cast<unsigned>(line));
            const std::uint32_t rate = kRandomLineRates[line % std::size(kRandomLineRates)];
            m_badLines[static_cast<std::size_t>(2 * line)] = {
                {DeviceKind::RandomBytes, {"--random-line", std::to_string(rate) + ":" + seed}},
                {DeviceKind::GoodAfterBadLine, {}}};
            m_badLines[static_cast<std::size_t>(2 * line + 1)] = {
                {DeviceKind::StopsReading,
                 {"--fault", "stop-reading:" + stages[line % std::size(stages)]}},
                {DeviceKind::GoodAfterBadLine, {}}};
        }
    }

    // The next unit's device on port (0-based), linked as COM<port + 1>.
    void Start(int port) {
        Device device;
        auto& badLines = m_badLines[static_cast<std::size_t>(port)];
        if (!badLines.empty()) {
            device.kind = badLines.front().first;
            device.run.deviceArguments = badLines.front().second;
            badLines.erase(badLines.begin());
        } else {
            device.run = m_plan.Next(kPayloadSize);
            // Every other drawn device on a noisy line, seeded from the soak's seed: a few
            // spoilt blocks for the tolerant profile to send again, now and then a spoilt answer.
            if (m_nDrawn % 2 == 1) {
                const std::string lineSeed =
                    std::to_string(m_settings.seed + static_cast<unsigned>(m_nDrawn));
                device.run.deviceArguments.insert(device.run.deviceArguments.end(),
                                                  {"--noise", kNoise + (":" + lineSeed),
                                                   "--noise-back", kNoiseBack + (":" + lineSeed)});
            }
            ++m_nDrawn;
        }
        // device-sim --units puts the unit's number behind the name given.
        const auto outBase =
            m_dir / ("COM" + std::to_string(port + 1) + "-" + std::to_string(m_nStarted));
        device.out = outBase.string() + ".1";
        // A device that asks nothing (a silent fault) gives up soon, so its port moves on; one
        // that stops reading waits for the station to let go.
        const auto idleTimeout = device.kind == DeviceKind::StopsReading
                                     ? std::chrono::seconds(kStopReadingPatience).count()
                                     : 5;
        std::vector<std::string> args = {"--quiet", "--idle-timeout", std::to_string(idleTimeout),
                                         "--units", "1"};
        args.insert(args.end(), device.run.deviceArguments.begin(),
                    device.run.deviceArguments.end());
        // Started once it has named its line.
        device.process = std::make_unique<LinkedDeviceSim>(
            m_settings.deviceSim, LinkedDeviceSim::ComLink(m_dir.Path(), port + 1), outBase, args);
        m_devices[static_cast<std::size_t>(port)].push_back(std::move(device));
        ++m_nStarted;
    }

    // Whether port has a device still to come: its bad line or good device, or a drawn one while
    // any is left. A port held up by a bad line does not leave its good device without a unit.
    bool HasNext(int port) const {
        return !m_badLines[static_cast<std::size_t>(port)].empty() || m_nDrawn < m_settings.units;
    }
    bool AllStarted() const { return m_nStarted >= m_settings.AllUnits(); }
    int Started() const { return m_nStarted; }
    Device& Last(int port) { return m_devices[static_cast<std::size_t>(port)].back(); }
    const std::vector<Device>& Of(int port) const {
        return m_devices[static_cast<std::size_t>(port)];
    }

    // The station may end before every device was seen to end: each writes what it received
    // and exits only after its last answer.
    void WaitForAll() {
        for (auto& portDevices : m_devices)
            for (Device& device : portDevices)
                if (device.exit < 0)
                    device.exit = device.process->Wait(10s);
    }

private:
    const Settings& m_settings;
    const TempDir& m_dir;
    SoakPlan m_plan;
    std::vector<std::vector<Device>> m_devices;
    // Per port, the bad line and its good device still to come, with their device-sim arguments.
    std::vector<std::vector<std::pair<DeviceKind, std::vector<std::string>>>> m_badLines;
    int m_nStarted = 0;
    int m_nDrawn = 0; // of them, those drawn from the plan
};

// What was seen of the station while it ran.
struct StationOutcome {
    std::vector<int> descriptors; // after each unit
    std::vector<long> residents;  // peak KiB, after each unit
    bool bStuck = false;          // still waiting for units after every device had ended
    bool bHung = false;
    int exit = -1;
};

// upgrade-cli in the automatic mode on COM1..COM<ports>, ending after the units.
std::vector<std::string> StationArguments(const Settings& settings,
                                          const std::filesystem::path& image,
                                          const std::filesystem::path& report) {
    std::vector<std::string> cliArgs = {"--watch",  "--tolerant",
                                        "--count",  std::to_string(settings.AllUnits()),
                                        "--report", report.string()};
    for (int port = 0; port < settings.ports; ++port)
        cliArgs.insert(cliArgs.end(), {"--port", "COM" + std::to_string(port + 1)});
    cliArgs.push_back(image.string());
    return cliArgs;
}

// Runs upgrade-cli over every port, keeping each supplied with a device until all units are
// started; samples the station's descriptors and peak memory (noted on each Poll) as units
// finish.
StationOutcome RunStation(const Settings& settings, const TempDir& dir,
                          const std::filesystem::path& image, const std::filesystem::path& report,
                          CDeviceSupply& supply) {
    const std::vector<std::string> cliArgs = StationArguments(settings, image, report);
    ChildOptions stationOptions;
    stationOptions.environment = {"UPGRADE_PORT_DIR=" + dir.Path().string()};
    ChildProcess station(settings.upgradeCli, cliArgs, stationOptions);

    // A device goes on the line only after its port's last one has been gone for longer than
    // the station's leave silence, as when an operator swaps a board: a new device asking at
    // once on the same line would be taken for the last one still asking.
    const auto kSwapTime = kLeaveSilence + 500ms;
    // Once every device has ended, the station must finish its last units soon after.
    constexpr auto kFinishPatience = 30s;
    StationOutcome run;
    std::vector<std::optional<std::chrono::steady_clock::time_point>> swapAt(
        static_cast<std::size_t>(settings.ports));
    std::optional<std::chrono::steady_clock::time_point> allEndedAt;
    int nFinished = 0;
    const auto deadline = std::chrono::steady_clock::now() + kSoakPatience;
    while (!station.Poll(20ms) && std::chrono::steady_clock::now() < deadline) {
        const auto now = std::chrono::steady_clock::now();
        for (int port = 0; port < settings.ports; ++port) {
            auto& swap = swapAt[static_cast<std::size_t>(port)];
            if (swap && now >= *swap) {
                swap.reset();
                if (supply.HasNext(port))
                    supply.Start(port);
                continue;
            }
            Device& last = supply.Last(port);
            if (last.exit >= 0 || !last.process->Poll(0ms))
                continue;
            last.exit = last.process->Wait(1s);
            ++nFinished;
            run.descriptors.push_back(station.OpenDescriptors());
            run.residents.push_back(station.PeakResidentKiB());
            if (supply.HasNext(port))
                swap = now + kSwapTime;
        }
        if (nFinished == supply.Started() && supply.AllStarted() && !allEndedAt)
            allEndedAt = now;
        if (allEndedAt && now - *allEndedAt > kFinishPatience) {
            run.bStuck = true;
            station.Signal(SIGTERM);
            break;
        }
    }
    run.exit = station.Wait(10s);
    run.bHung = station.Hung();
    return run;
}

// The checks' verdicts, printed as they fail.
class CChecks {
public:
    void Fail(const std::string& what) {
        std::printf("soak-station: FAILED: %s\n", what.c_str());
        m_bOk = false;
    }
    bool Ok() const { return m_bOk; }

private:
    bool m_bOk = true;
};

struct RecordCount {
    int records = 0;
    int passed = 0;
};

// Every unit has its record, and a unit is recorded passed exactly when its device received
// the image intact.
RecordCount CheckRecords(const Settings& settings, const std::filesystem::path& report,
                         const CDeviceSupply& supply, const Bytes& payload, CChecks& checks) {
    RecordCount count;
    std::map<std::string, std::vector<nlohmann::json>> recordsByPort;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line); ++count.records) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (record.is_discarded()) {
            checks.Fail("a report line is not JSON: " + line);
            continue;
        }
        recordsByPort[record["port"].get<std::string>()].push_back(record);
    }
    if (count.records != settings.AllUnits())
        checks.Fail(std::to_string(count.records) + " records for " +
                    std::to_string(settings.AllUnits()) + " units");
    for (int port = 0; port < settings.ports; ++port) {
        const std::string label = "COM" + std::to_string(port + 1);
        const auto& portRecords = recordsByPort[label];
        const auto& portDevices = supply.Of(port);
        for (std::size_t k = 0; k < portDevices.size() && k < portRecords.size(); ++k) {
            const Device& device = portDevices[k];
            const bool recordedPassed = portRecords[k]["result"] == "passed";
            const bool intact = device.exit == 0 && ReadFileBytes(device.out) == payload;
            count.passed += recordedPassed ? 1 : 0;
            const bool badLine =
                device.kind == DeviceKind::RandomBytes || device.kind == DeviceKind::StopsReading;
            if (recordedPassed != intact && !badLine) // CheckBadLines says more of those
                checks.Fail(label + " unit " + std::to_string(k + 1) + " (" + device.Describe() +
                            "): recorded " + portRecords[k]["result"].get<std::string>() +
                            ", device " + (intact ? "intact" : "not intact") + " (record: stage " +
                            portRecords[k]["stage"].dump() + ", status " +
                            portRecords[k]["status"].dump() + ", retries " +
                            portRecords[k]["retries"].dump() +
                            "): " + device.process->LastErrLine());
        }
    }
    return count;
}

// A bad line is never recorded passed, whatever the sender made of its bytes; a device that
// stops reading is let go of by the station, not left to give up by itself; and after each bad
// line its port serves the good device that comes next.
void CheckBadLines(const Settings& settings, const std::filesystem::path& report,
                   const CDeviceSupply& supply, CChecks& checks) {
    std::map<std::string, std::vector<nlohmann::json>> recordsByPort;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line);) {
        const auto record = nlohmann::json::parse(line, nullptr, false);
        if (!record.is_discarded())
            recordsByPort[record["port"].get<std::string>()].push_back(record);
    }
    for (int port = 0; port < settings.ports; ++port) {
        const std::string label = "COM" + std::to_string(port + 1);
        const auto& portRecords = recordsByPort[label];
        const auto& portDevices = supply.Of(port);
        for (std::size_t k = 0; k < portDevices.size(); ++k) {
            const Device& device = portDevices[k];
            if (device.kind != DeviceKind::RandomBytes && device.kind != DeviceKind::StopsReading)
                continue;
            const std::string unit =
                label + " unit " + std::to_string(k + 1) + " (" + device.Describe() + ")";
            if (k < portRecords.size() && portRecords[k]["result"] == "passed")
                checks.Fail(unit + ": recorded passed (bytes_acked " +
                            portRecords[k]["bytes_acked"].dump() + ", retries " +
                            portRecords[k]["retries"].dump() +
                            "): " + device.process->LastErrLine());
            if (device.kind == DeviceKind::StopsReading &&
                device.process->LastErrLine().find("the sender closed the line") ==
                    std::string::npos)
                checks.Fail(unit + ": the station held the line until the device gave up: " +
                            device.process->LastErrLine());
            const bool servedAgain = k + 1 < portRecords.size() && k + 1 < portDevices.size() &&
                                     portRecords[k + 1]["result"] == "passed";
            if (!servedAgain)
                checks.Fail(unit + ": the port did not serve the good device after it");
        }
    }
}

// Flat: the last quarter's samples against the first quarter's.
void CheckFlat(const StationOutcome& run, CChecks& checks) {
    const std::size_t quarter = run.descriptors.size() / 4;
    if (quarter == 0)
        return;
    const auto& descriptors = run.descriptors;
    const auto& residents = run.residents;
    const int firstDescriptors =
        *std::max_element(descriptors.begin(), descriptors.begin() + quarter);
    const int lastDescriptors = *std::max_element(descriptors.end() - quarter, descriptors.end());
    const long firstResident = *std::max_element(residents.begin(), residents.begin() + quarter);
    const long lastResident = *std::max_element(residents.end() - quarter, residents.end());
    std::printf("soak-station: descriptors %d -> %d, resident %ld -> %ld KiB\n", firstDescriptors,
                lastDescriptors, firstResident, lastResident);
    if (lastDescriptors > firstDescriptors + kDescriptorTolerance)
        checks.Fail("the station's descriptors grew");
    if (kResidentSizeTellsLeaks && lastResident > firstResident + kResidentToleranceKiB)
        checks.Fail("the station's memory grew");
}

} // namespace

int main(int argc, char** argv) {
    const std::optional<Settings> settings = ParseArguments(argc, argv);
    if (!settings) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::printf("soak-station: %d units over %d ports (%d of them bad lines and their good "
                "devices), seed %llu\n",
                settings->AllUnits(), settings->ports, 4 * settings->badLines,
                static_cast<unsigned long long>(settings->seed));
    std::fflush(stdout);

    TempDir dir;
    const auto imageBytes = MakeImageBytes(kPayloadSize);
    const auto image = dir.Write("fw.bin", imageBytes);
    const auto report = dir / "units.jsonl";

    CDeviceSupply supply(*settings, dir);
    for (int port = 0; port < settings->ports; ++port)
        if (supply.HasNext(port))
            supply.Start(port);
    const StationOutcome run = RunStation(*settings, dir, image, report, supply);
    supply.WaitForAll();

    CChecks checks;
    if (run.bStuck)
        checks.Fail("every device has ended, yet the station still waits for units");
    const RecordCount count =
        CheckRecords(*settings, report, supply, PayloadOf(imageBytes), checks);
    CheckBadLines(*settings, report, supply, checks);
    const int expectedExit = count.passed == settings->AllUnits() ? 0 : 6;
    if (run.bHung || run.exit != expectedExit)
        checks.Fail("upgrade-cli ended with " + std::to_string(run.exit) + ", expected " +
                    std::to_string(expectedExit) + (run.bHung ? " (hung)" : ""));
    CheckFlat(run, checks);

    std::printf("soak-station: %d units, %d passed, %d failed as their devices did; %s\n",
                count.records, count.passed, count.records - count.passed,
                checks.Ok() ? "every check held" : "CHECKS FAILED");
    if (!checks.Ok())
        std::printf("soak-station: replay with --seed %llu\n",
                    static_cast<unsigned long long>(settings->seed));
    return checks.Ok() ? 0 : 1;
}
