// soak-upgrades: upgrades back to back between upgrade-cli and device-sim, with faults drawn from
// a seed. After each it checks that upgrade-cli reported success exactly when device-sim
// received the image intact, that no block reached the device twice, and that nothing hung; at
// the end, that the descriptors and the memory upgrade-cli held stayed flat from run to run and
// that the soak itself left nothing open.
#include "tests/hardening/SoakPlan.h"
#include "tests/support/Bytes.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/OwnProcess.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr const char* kUsage =
    "Usage: soak-upgrades --upgrade-cli PATH --device-sim PATH [--runs N] [--seed S]\n"
    "                     [--full] [--only N] [--verbose]\n"
    "\n"
    "  --runs N     upgrades to run (default 30)\n"
    "  --seed S     draw the runs from this seed (default: from the clock; printed)\n"
    "  --full       also draw the faults that make the sender wait out its time-outs\n"
    "  --only N     replay run N of the seed alone\n"
    "  --verbose    one line per run: what was drawn, what each side said\n"
    "\n"
    "Exit status: 0 when every check held, 1 when one failed, 2 on a usage error.\n";

// The longest a sound upgrade can take here: a tolerant sender that sends a block 11 times to
// a device gone silent, each time waiting out its 16-s window, after a silent handshake, is
// about 190 s.
constexpr auto kUpgradePatience = 240s;
constexpr auto kDevicePatience = 15s;
// Beyond a quarter, what the median peak memory of upgrade-cli may grow from the first half of
// a soak to the second.
constexpr long kResidentToleranceKiB = 1024;
// Standard input, output and error, the image, the port, and a few the environment passes down.
constexpr int kMaxCliDescriptors = 16;

struct Settings {
    std::string upgradeCli;
    std::string deviceSim;
    int runs = 30;
    std::uint64_t seed = 0;
    bool seedGiven = false;
    bool full = false;
    int only = 0;
    bool verbose = false;
};

struct RunRecord {
    bool ok = true;
    bool success = false;
    int cliExit = -1;
    int openDescriptors = 0; // the most upgrade-cli held at once
    long residentKiB = 0;    // its peak resident memory
};

bool ParseArguments(int argc, char** argv, Settings& settings) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--upgrade-cli" && hasValue)
            settings.upgradeCli = argv[++i];
        else if (arg == "--device-sim" && hasValue)
            settings.deviceSim = argv[++i];
        else if (arg == "--runs" && hasValue)
            settings.runs = std::atoi(argv[++i]);
        else if (arg == "--seed" && hasValue) {
            settings.seed = std::strtoull(argv[++i], nullptr, 10);
            settings.seedGiven = true;
        } else if (arg == "--only" && hasValue)
            settings.only = std::atoi(argv[++i]);
        else if (arg == "--full")
            settings.full = true;
        else if (arg == "--verbose")
            settings.verbose = true;
        else
            return false;
    }
    return !settings.upgradeCli.empty() && !settings.deviceSim.empty() && settings.runs > 0 &&
           settings.only >= 0;
}

std::string LastLine(std::string text) {
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// The kind of each fault drawn, for the summary: "nak-block", "answer:eot", "profile uboot".
std::vector<std::string> FaultKinds(const SoakRun& run) {
    std::vector<std::string> kinds;
    for (std::size_t i = 0; i + 1 < run.deviceArguments.size(); i += 2) {
        const std::string& value = run.deviceArguments[i + 1];
        if (run.deviceArguments[i] == "--profile") {
            kinds.push_back("profile " + value);
            continue;
        }
        std::size_t end = value.find(':');
        if (value.rfind("answer:", 0) == 0 || value.rfind("delay:", 0) == 0 ||
            value.rfind("silent:", 0) == 0 || value.rfind("late-c:", 0) == 0 ||
            value.rfind("hangup:", 0) == 0)
            end = value.find(':', end + 1);
        kinds.push_back(value.substr(0, end));
    }
    return kinds;
}

RunRecord RunOne(const Settings& settings, const SoakRun& run) {
    RunRecord record;
    TempDir dir;
    const std::vector<std::uint8_t> imageBytes = MakeImageBytes(run.payloadSize);
    const auto image = dir.Write("fw.bin", imageBytes);
    LinkedDeviceSim device(settings.deviceSim, LinkedDeviceSim::ComLink(dir.Path(), 1),
                           dir / "received.bin", run.deviceArguments);
    std::vector<std::string> problems;
    if (device.FarEnd().empty()) {
        std::printf("soak: %s\n  device-sim did not start: %s\n", run.Describe().c_str(),
                    device.Err().c_str());
        record.ok = false;
        return record;
    }

    std::vector<std::string> cliArguments = {"--port", device.Link().string()};
    if (run.tolerant)
        cliArguments.push_back("--tolerant");
    cliArguments.push_back(image.string());
    ChildProcess cli(settings.upgradeCli, cliArguments);
    while (!cli.Poll(20ms)) {
        record.openDescriptors = std::max(record.openDescriptors, cli.OpenDescriptors());
        if (ChildProcess::Clock::now() - cli.StartTime() > kUpgradePatience) {
            cli.Wait(0ms); // kills it
            problems.push_back("upgrade-cli hung");
            break;
        }
    }
    record.cliExit = cli.Wait(1s);
    record.residentKiB = cli.PeakResidentKiB();
    const int deviceExit = device.Wait(kDevicePatience);
    if (device.Hung())
        problems.push_back("device-sim did not end after the sender left");

    // Success, as upgrade-cli tells it; both ways of telling must agree.
    const bool saysSuccessful = cli.Out().find("Upgrade successful!") != std::string::npos;
    record.success = record.cliExit == 0;
    if (saysSuccessful != record.success)
        problems.push_back("\"Upgrade successful!\" and exit code " +
                           std::to_string(record.cliExit) + " disagree");
    if (record.cliExit != 0 && record.cliExit != 5 && record.cliExit != 6)
        problems.push_back("unexpected exit code " + std::to_string(record.cliExit));

    const bool intact =
        deviceExit == 0 && ReadFileBytes(device.Received()) == PayloadOf(imageBytes);
    if (record.success != intact)
        problems.push_back(record.success ? "success reported, but the device has no intact image"
                                          : "the device has the image intact, but the sender "
                                            "reported a failure");
    if (device.Err().find("twice") != std::string::npos)
        problems.push_back("a block reached the device twice");

    record.ok = problems.empty();
    if (!record.ok || settings.verbose) {
        std::printf("soak: %s\n  upgrade-cli: exit %d, %.2f s, \"%s\"; held %d descriptors, "
                    "%ld KiB\n  %s\n",
                    run.Describe().c_str(), record.cliExit, cli.WallTime().count(),
                    LastLine(cli.Out()).c_str(), record.openDescriptors, record.residentKiB,
                    device.LastErrLine().c_str());
        for (const std::string& problem : problems)
            std::printf("  PROBLEM: %s\n", problem.c_str());
        if (!record.ok)
            std::printf("  upgrade-cli said:\n%s%s  device-sim said:\n%s", cli.Out().c_str(),
                        cli.Err().c_str(), device.Err().c_str());
        std::fflush(stdout);
    }
    return record;
}

// Every run of a soak, in order, with what was tried.
struct SoakResult {
    std::vector<RunRecord> records;
    std::map<std::string, std::pair<int, int>> faultsTried; // kind: runs, successes
    int failedChecks = 0;
    std::chrono::duration<double> elapsed{0};
};

SoakResult RunAll(const Settings& settings) {
    SoakResult result;
    const auto start = ChildProcess::Clock::now();
    SoakPlan plan(settings.seed, settings.full ? SoakPlan::Pace::Full : SoakPlan::Pace::Quick);
    for (int number = 1; number <= settings.runs; ++number) {
        const std::uint32_t size = plan.DrawPayloadSize();
        const SoakRun run = plan.Next(size);
        if (settings.only != 0 && number != settings.only)
            continue;
        const RunRecord record = RunOne(settings, run);
        result.records.push_back(record);
        result.failedChecks += record.ok ? 0 : 1;
        for (const std::string& kind : FaultKinds(run)) {
            ++result.faultsTried[kind].first;
            result.faultsTried[kind].second += record.success ? 1 : 0;
        }
        if (number % 50 == 0 && !settings.verbose) {
            std::printf("soak: %d runs done\n", number);
            std::fflush(stdout);
        }
    }
    result.elapsed = ChildProcess::Clock::now() - start;
    return result;
}

// The soak's two halves side by side. Each run is a new process, whose peak memory varies from
// run to run with where the system maps it (several MiB under the sanitizers), so the halves'
// medians are compared.
struct Halves {
    std::size_t half = 0;
    int descriptors[2] = {0, 0}; // the most held, in the first and in the second half
    long median[2] = {0, 0};     // of the peak resident KiB
    long lowest = 0;
    long highest = 0;
    int successes = 0;
    std::map<int, int> exits; // exit code: runs
};

Halves CompareHalves(const std::vector<RunRecord>& records) {
    Halves halves;
    halves.half = records.size() / 2;
    std::vector<long> resident[2];
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RunRecord& r = records[i];
        const int part = i < halves.half ? 0 : 1;
        halves.descriptors[part] = std::max(halves.descriptors[part], r.openDescriptors);
        resident[part].push_back(r.residentKiB);
        halves.successes += r.success ? 1 : 0;
        ++halves.exits[r.cliExit];
    }
    for (int part = 0; part < 2; ++part) {
        std::sort(resident[part].begin(), resident[part].end());
        if (!resident[part].empty())
            halves.median[part] = resident[part][resident[part].size() / 2];
    }
    std::vector<long> all = resident[0];
    all.insert(all.end(), resident[1].begin(), resident[1].end());
    std::sort(all.begin(), all.end());
    halves.lowest = all.empty() ? 0 : all.front();
    halves.highest = all.empty() ? 0 : all.back();
    return halves;
}

void PrintSummary(const SoakResult& result, const Halves& halves) {
    const std::size_t nRuns = result.records.size();
    std::printf("soak: %zu runs in %.1f s: %d succeeded, %zu failed as the device saw it", nRuns,
                result.elapsed.count(), halves.successes, nRuns - halves.successes);
    const char* separator = " (";
    for (const auto& [code, count] : halves.exits) {
        std::printf("%sexit %d: %d", separator, code, count);
        separator = ", ";
    }
    std::printf(")\n");
    std::printf("soak: upgrade-cli held at most %d descriptors (first half %d, second half %d); "
                "peak resident memory %ld to %ld KiB (median of the first half %ld, of the "
                "second %ld)\n",
                std::max(halves.descriptors[0], halves.descriptors[1]), halves.descriptors[0],
                halves.descriptors[1], halves.lowest, halves.highest, halves.median[0],
                halves.median[1]);
    std::printf("soak: faults drawn (runs, of which succeeded):");
    for (const auto& [kind, counts] : result.faultsTried)
        std::printf(" %s %d/%d;", kind.c_str(), counts.first, counts.second);
    std::printf("\n");
}

// Nothing piled up: in upgrade-cli's runs, nor in the soak itself.
bool StayedFlat(const Halves& halves, int descriptorsBefore) {
    bool flat = true;
    // Every run is a new process, so a leak can only pile up inside one run, where it grows with
    // the blocks sent; what one run holds at the sampled moment varies by whether the image, the
    // port or a sanitizer's own file is open then. So each run is held to a ceiling instead of
    // comparing halves.
    if (std::max(halves.descriptors[0], halves.descriptors[1]) > kMaxCliDescriptors) {
        std::printf("soak: PROBLEM: upgrade-cli held more than %d descriptors\n",
                    kMaxCliDescriptors);
        flat = false;
    }
    if (halves.half > 0 &&
        halves.median[1] > halves.median[0] + halves.median[0] / 4 + kResidentToleranceKiB) {
        std::printf("soak: PROBLEM: upgrade-cli's peak memory grew during the soak\n");
        flat = false;
    }
    const int descriptorsAfter = OwnOpenDescriptors();
    if (descriptorsAfter != descriptorsBefore) {
        std::printf("soak: PROBLEM: the soak itself holds %d descriptors, %d before\n",
                    descriptorsAfter, descriptorsBefore);
        flat = false;
    }
    return flat;
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!ParseArguments(argc, argv, settings)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (!settings.seedGiven)
        settings.seed = FreshSeed();
    std::printf("soak: seed %llu (replay with --seed %llu%s), %d runs\n",
                static_cast<unsigned long long>(settings.seed),
                static_cast<unsigned long long>(settings.seed), settings.full ? " --full" : "",
                settings.runs);
    std::fflush(stdout);

    const int descriptorsBefore = OwnOpenDescriptors();
    const SoakResult result = RunAll(settings);
    const Halves halves = CompareHalves(result.records);
    PrintSummary(result, halves);
    const bool flat = StayedFlat(halves, descriptorsBefore);
    if (result.failedChecks > 0)
        std::printf("soak: %d runs FAILED their checks; replay one with --seed %llu --only N%s\n",
                    result.failedChecks, static_cast<unsigned long long>(settings.seed),
                    settings.full ? " --full" : "");
    return result.failedChecks == 0 && flat ? 0 : 1;
}
