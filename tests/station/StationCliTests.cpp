// upgrade-cli as a production line: several ports at once, the automatic mode, stopping, the
// report, and the usage errors of the new options, all against device-sims on
// pseudo-terminals.
#include "tests/support/ByteChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/JsonLines.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/PortClaim.h"
#include "tests/support/RbReceiver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kRunLimit = 120s;

// A device-sim for the port COM<n>, started and ready.
struct SimulatedDevice {
    std::string label;
    std::unique_ptr<LinkedDeviceSim> process;
};

SimulatedDevice StartDevice(const TempDir& dir, int number, std::vector<std::string> extra) {
    SimulatedDevice device;
    device.label = "COM" + std::to_string(number);
    device.process = std::make_unique<LinkedDeviceSim>(
        DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(dir.Path(), number),
        dir / ("received" + std::to_string(number) + ".bin"), extra);
    EXPECT_TRUE(device.process->Ready()) << device.process->Err();
    return device;
}

std::vector<std::string> Environment(const TempDir& dir) {
    return {"UPGRADE_PORT_DIR=" + dir.Path().string()};
}

ChildOptions WithEnvironment(const TempDir& dir) {
    ChildOptions options;
    options.environment = Environment(dir);
    return options;
}

// The texts a status line may carry behind its port.
bool IsStatusText(const std::string& text) {
    static const std::vector<std::string> kTexts = {"Connecting.... Connected.",
                                                    "Connecting....Connect failed.",
                                                    "Initializing.... Complete.",
                                                    "Initializing....Error occurs!",
                                                    "Upgrading....",
                                                    "Error occurs!",
                                                    "Upgrade successful!",
                                                    "Cannot open COM Port!"};
    return std::find(kTexts.begin(), kTexts.end(), text) != kTexts.end();
}

TEST(StationCli, EightPortsAtOnceEachWithItsOwnVerdictAndRecord) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(40 * 1024 + 321);
    const auto image = dir.Write("fw.bin", imageBytes);

    std::vector<SimulatedDevice> devices;
    for (int n = 1; n <= 6; ++n)
        devices.push_back(StartDevice(dir, n, {}));
    devices.push_back(StartDevice(dir, 7, {"--fault", "nak-block:5"}));
    devices.push_back(StartDevice(dir, 8, {"--fault", "silent:handshake"}));

    std::vector<std::string> args;
    for (const auto& device : devices)
        args.insert(args.end(), {"--port", device.label});
    const auto report = dir / "units.jsonl";
    args.insert(args.end(), {"--report", report.string(), image.string()});
    const CommandResult cli = RunCommand(UPGRADE_CLI_PATH, args, Environment(dir), kRunLimit);

    EXPECT_EQ(cli.exitCode, 6) << cli.out << cli.err;
    const std::vector<std::string> lines = Lines(cli.out);
    ASSERT_GE(lines.size(), 10u) << cli.out;
    EXPECT_EQ(lines.front(), "File verified!");
    // Whole lines, each of one port; then the verdicts in the order the ports were given.
    const std::vector<std::string> summary = {"COM1: passed",
                                              "COM2: passed",
                                              "COM3: passed",
                                              "COM4: passed",
                                              "COM5: passed",
                                              "COM6: passed",
                                              "COM7: failed: Error occurs!",
                                              "COM8: failed: Connect failed.",
                                              "6 passed, 2 failed"};
    EXPECT_EQ(std::vector<std::string>(lines.end() - 9, lines.end()), summary) << cli.out;
    std::map<std::string, std::vector<std::string>> linesByPort;
    for (auto it = lines.begin() + 1; it != lines.end() - 9; ++it) {
        const std::size_t colon = it->find(": ");
        ASSERT_NE(colon, std::string::npos) << *it;
        const std::string text = it->substr(colon + 2);
        EXPECT_TRUE(IsStatusText(text)) << *it;
        linesByPort[it->substr(0, colon)].push_back(text);
    }
    EXPECT_EQ(linesByPort["COM1"],
              (std::vector<std::string>{"Connecting.... Connected.", "Initializing.... Complete.",
                                        "Upgrading....", "Upgrade successful!"}));
    EXPECT_EQ(linesByPort["COM7"].back(), "Error occurs!");
    EXPECT_EQ(linesByPort["COM8"], (std::vector<std::string>{"Connecting....Connect failed."}));

    // The records agree with what each device itself says.
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), devices.size());
    std::map<std::string, Json> recordByPort;
    std::vector<int> units;
    for (const Json& record : records) {
        recordByPort[record["port"]] = record;
        units.push_back(record["unit"]);
    }
    std::sort(units.begin(), units.end());
    EXPECT_EQ(units, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    for (auto& device : devices) {
        SCOPED_TRACE(device.label);
        const int deviceExit = device.process->Wait(30s);
        const Json& record = recordByPort[device.label];
        EXPECT_EQ(record["result"] == "passed", deviceExit == 0) << device.process->Err();
        EXPECT_EQ(record["device"], (dir / device.label).string());
        EXPECT_EQ(record["payload_bytes"], imageBytes.size() - 16);
        if (record["result"] == "passed") {
            EXPECT_TRUE(
                SameBytes(ReadFileBytes(device.process->Received()), PayloadOf(imageBytes)));
            EXPECT_EQ(record["bytes_acked"], imageBytes.size() - 16);
            EXPECT_EQ(record["stage"], "end");
        }
    }
    EXPECT_EQ(recordByPort["COM7"]["stage"], "data");
    EXPECT_EQ(recordByPort["COM7"]["bytes_acked"], 4 * 1024);
    EXPECT_EQ(recordByPort["COM7"]["exit_code"], 6);
    EXPECT_EQ(recordByPort["COM8"]["stage"], "connect");
    EXPECT_EQ(recordByPort["COM8"]["exit_code"], 5);
    EXPECT_EQ(recordByPort["COM8"]["status"], "Connect failed.");
}

TEST(StationCli, WatchServesUnitAfterUnitAndAPortWhoseDeviceCameBackOnANewLine) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(20 * 1024 + 5);
    const auto image = dir.Write("fw.bin", imageBytes);
    std::vector<SimulatedDevice> devices;
    devices.push_back(StartDevice(dir, 1, {"--units", "3", "--gap", "4"}));
    devices.push_back(StartDevice(dir, 2, {"--units", "3", "--gap", "4", "--vanish"}));

    const auto report = dir / "units.jsonl";
    const CommandResult cli = RunCommand(UPGRADE_CLI_PATH,
                                         {"--watch", "--count", "6", "--port", "COM1", "--port",
                                          "COM2", "--report", report.string(), image.string()},
                                         Environment(dir), kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_TRUE(cli.out.ends_with("COM1: passed\nCOM2: passed\n6 passed, 0 failed\n")) << cli.out;

    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 6u);
    std::map<std::string, int> unitsByPort;
    for (const Json& record : records) {
        EXPECT_EQ(record["result"], "passed") << record.dump();
        ++unitsByPort[record["port"]];
    }
    EXPECT_EQ(unitsByPort["COM1"], 3);
    EXPECT_EQ(unitsByPort["COM2"], 3);
    for (auto& device : devices) {
        EXPECT_EQ(device.process->Wait(30s), 0) << device.process->Err();
        for (int unit = 1; unit <= 3; ++unit)
            EXPECT_TRUE(SameBytes(
                ReadFileBytes(device.process->Received().string() + "." + std::to_string(unit)),
                PayloadOf(imageBytes)))
                << device.label << " unit " << unit;
    }
}

TEST(StationCli, InterruptRecordsTheUnitsInFlightAndFreesEveryPortAtOnce) {
    TempDir dir;
    // About 18 s a unit on a paced line: the interrupt surely lands mid-transfer. Each device
    // keeps its line for a second one afterwards, so that the port can be tried.
    const auto image = dir.Write("fw.bin", MakeImageBytes(200 * 1024));
    std::vector<SimulatedDevice> devices;
    for (int n = 1; n <= 3; ++n)
        devices.push_back(StartDevice(dir, n, {"--baud", "115200", "--units", "2", "--gap", "30"}));

    const auto report = dir / "units.jsonl";
    ChildProcess cli(UPGRADE_CLI_PATH,
                     {"--port", "COM1", "--port", "COM2", "--port", "COM3", "--report",
                      report.string(), image.string()},
                     WithEnvironment(dir));
    for (const auto& device : devices)
        ASSERT_TRUE(cli.WaitForOut(device.label + ": Upgrading....", 20s)) << cli.Out();
    std::this_thread::sleep_for(500ms);
    cli.Signal(SIGINT);
    EXPECT_EQ(cli.Wait(kRunLimit), 130) << cli.Out() << cli.Err();
    // Well inside the 4 s that a blocked read would take.
    EXPECT_LT(cli.EndTime() - cli.SignalTime(), 2500ms);

    // Free for another program at once: no lock and no exclusive flag left behind.
    for (const auto& device : devices)
        EXPECT_EQ(ClaimPort((dir / device.label).string()), "") << device.label;

    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 3u);
    for (const Json& record : records) {
        EXPECT_EQ(record["result"], "interrupted") << record.dump();
        EXPECT_EQ(record["exit_code"], 130);
        EXPECT_EQ(record["stage"], "data");
        EXPECT_LT(record["bytes_acked"].get<std::uint64_t>(), 200u * 1024u);
    }
    EXPECT_NE(cli.Out().find("COM2: interrupted\n"), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find("0 passed, 0 failed, 3 interrupted\n"), std::string::npos);
    EXPECT_EQ(cli.Out().find("Error occurs!"), std::string::npos) << cli.Out();
}

TEST(StationCli, ImageChangedOnDiskDuringAUnitFailsItAndSaysWhy) {
    TempDir dir;
    // The changed byte sits in the last, short block, which must never go out.
    Bytes imageBytes = MakeImageBytes(60 * 1024 + 500);
    const auto image = dir.Write("fw.bin", imageBytes);
    std::vector<SimulatedDevice> devices;
    devices.push_back(StartDevice(dir, 1, {"--baud", "115200"}));

    const auto report = dir / "units.jsonl";
    ChildProcess cli(UPGRADE_CLI_PATH,
                     {"--port", "COM1", "--report", report.string(), image.string()},
                     WithEnvironment(dir));
    ASSERT_TRUE(cli.WaitForOut("COM1: Upgrading....", 20s)) << cli.Out();
    // Rewritten in place, same size: only the bytes tell.
    imageBytes[imageBytes.size() - 100] ^= 0xFF;
    {
        std::fstream file(image, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(imageBytes.size() - 100));
        file.put(static_cast<char>(imageBytes[imageBytes.size() - 100]));
    }
    EXPECT_EQ(cli.Wait(kRunLimit), 6) << cli.Out() << cli.Err();
    EXPECT_EQ(cli.Out().find("Upgrade successful!"), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find("COM1: Error occurs!\n"), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find("COM1: failed: The image changed on disk"), std::string::npos)
        << cli.Out();
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "failed");
    EXPECT_EQ(records[0]["exit_code"], 6);
    EXPECT_NE(records[0]["status"].get<std::string>().find("image changed"), std::string::npos);
    EXPECT_EQ(records[0]["stage"], "data");
    EXPECT_EQ(records[0]["bytes_acked"], 60 * 1024);
    EXPECT_NE(devices[0].process->Wait(30s), 0) << devices[0].process->Err();
}

TEST(StationCli, BadInputIsAUsageErrorBeforeAnyPortOpens) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(1000)).string();
    // A port that another program holds: an attempt to open it would say "Cannot open COM
    // Port!" on standard output.
    SimulatedDevice device = StartDevice(dir, 3, {});
    std::filesystem::create_symlink(dir / "COM3", dir / "board-a");
    const int holder = ::open((dir / "COM3").c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string report = (dir / "no-such-dir" / "r.jsonl").string();
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Case cases[] = {
        {{"--port", "COM3", "--port", "COM3", image}, "port COM3 given twice"},
        {{"--port", "COM3", "--port", "3", image}, "lead to the same device"},
        {{"--port", "COM3", "--port", (dir / "board-a").string(), image},
         "lead to the same device"},
        {{"--port", "COM3", "--count", "2", image}, "--count needs --watch"},
        {{"--port", "COM3", "--baud", "0", image}, "--baud must be"},
        {{"--port", "COM3", "--baud", "fast", image}, "--baud must be"},
        {{"--port", "COM3", "--baud", "-9600", image}, "--baud must be"},
        // A rate termios has no constant for: refused before the port opens, one port or many.
        {{"--port", "COM3", "--baud", "250000", image},
         "--baud 250000: no serial port here can be set to 250000 bit/s"},
        {{"--port", "COM3", "--port", "COM4", "--baud", "250000", image},
         "--baud 250000: no serial port here can be set to 250000 bit/s"},
        {{"--port", "COM3", "--watch", "--count", "x", image}, "--count must be"},
        {{"--port", "COM3", "--report", report, image}, "cannot write the report"},
        {{"--port", "COM3", "--port", "COM4", "--report", report, image},
         "cannot write the report"},
        // Report paths that would lose every record, or hang the start.
        {{"--port", "COM3", "--report", "", image}, "--report needs a file name"},
        {{"--port", "COM3", "--report", fifo, image}, fifo + ": not a regular file (a FIFO)"},
        {{"--port", "COM3", "--report", "/dev/full", image},
         "/dev/full: not a regular file (a device)"},
        {{"--port", "COM3", "--report", dir.Path().string(), image}, "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const CommandResult cli = RunCommand(UPGRADE_CLI_PATH, c.args, Environment(dir));
        EXPECT_EQ(cli.exitCode, 1);
        EXPECT_NE(cli.err.find(c.message), std::string::npos) << cli.err;
        EXPECT_NE(cli.err.find("--help"), std::string::npos) << cli.err;
        EXPECT_EQ(cli.out, "") << "nothing judged, no port opened";
    }
    ::close(holder);
}

// A COM number mapped with --map-port leads the station to the mapped device, as it leads the
// port itself: in the check for two names of one device and in the record. The mapping lives in
// a configuration folder of the test's own; no session folder is set.
TEST(StationCli, AMappedComPortIsTheMappedDeviceEverywhere) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(5 * 1024 + 7);
    const auto image = dir.Write("fw.bin", imageBytes).string();
    const auto out = dir / "received.bin";
    DeviceSimProcess device(DEVICE_SIM_PATH, {"--out", out.string(), "--idle-timeout", "20"});
    const std::string farEnd = device.FarEnd();
    ASSERT_FALSE(farEnd.empty()) << device.Err();
    const std::vector<std::string> environment = {
        "UPGRADE_PORT_DIR=", "XDG_CONFIG_HOME=" + (dir / "config").string(),
        "HOME=" + (dir / "home").string()};
    const CommandResult map =
        RunCommand(UPGRADE_CLI_PATH, {"--map-port", "COM3", farEnd}, environment);
    ASSERT_EQ(map.exitCode, 0) << map.err;
    const auto entry = dir / "config" / "upgrade-utility" / "ports" / "COM3";

    const CommandResult twice =
        RunCommand(UPGRADE_CLI_PATH, {"--port", "COM3", "--port", farEnd, image}, environment);
    EXPECT_EQ(twice.exitCode, 1) << twice.out << twice.err;
    EXPECT_NE(twice.err.find("ports COM3 and " + farEnd + " lead to the same device"),
              std::string::npos)
        << twice.err;
    EXPECT_EQ(twice.out, "") << "nothing judged, no port opened";

    const auto report = dir / "units.jsonl";
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH, {"--port", "COM3", "--report", report.string(), image},
                   environment, kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["port"], "COM3");
    EXPECT_EQ(records[0]["device"], entry.string());
    EXPECT_EQ(device.Wait(30s), 0) << device.Err();
    EXPECT_TRUE(SameBytes(ReadFileBytes(out), PayloadOf(imageBytes)));
}

// A station line at another speed: both ends paced at 230400 bit/s.
TEST(StationCli, RunsAtTheLineSpeedAsked) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(8 * 1024 + 1);
    const auto image = dir.Write("fw.bin", imageBytes);
    SimulatedDevice a = StartDevice(dir, 1, {"--baud", "230400"});
    SimulatedDevice b = StartDevice(dir, 2, {"--baud", "230400"});
    const auto report = dir / "units.jsonl";
    const CommandResult cli = RunCommand(UPGRADE_CLI_PATH,
                                         {"--baud", "230400", "--port", "COM1", "--port", "COM2",
                                          "--report", report.string(), image.string()},
                                         Environment(dir), kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    for (const Json& record : ReadJsonLines(report))
        EXPECT_EQ(record["baud"], 230400);
    EXPECT_EQ(a.process->Wait(30s), 0);
    EXPECT_TRUE(SameBytes(ReadFileBytes(a.process->Received()), PayloadOf(imageBytes)));
    EXPECT_EQ(b.process->Wait(30s), 0);
}

// Receivers that answer differently, in one run with --tolerant: our device, device-sim
// answering as U-Boot's loady does, and lrzsz's rb behind socat.
TEST(StationCli, MixedReceiversInOneTolerantRun) {
    if (const std::string missing = RbReceiver::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(30 * 1024 + 77);
    const auto image = dir.Write("fw.bin", imageBytes);
    SimulatedDevice plain = StartDevice(dir, 1, {});
    SimulatedDevice uboot = StartDevice(dir, 2, {"--profile", "uboot"});
    RbReceiver rb(dir.Path());
    ASSERT_TRUE(rb.Ready()) << rb.Err();
    const auto rbLine = rb.Line();

    const auto report = dir / "units.jsonl";
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH,
                   {"--tolerant", "--port", "COM1", "--port", "COM2", "--port", rbLine.string(),
                    "--report", report.string(), image.string()},
                   Environment(dir), kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_TRUE(cli.out.ends_with("COM1: passed\nCOM2: passed\n" + rbLine.string() +
                                  ": passed\n3 passed, 0 failed\n"))
        << cli.out;
    for (const Json& record : ReadJsonLines(report))
        EXPECT_EQ(record["profile"], "tolerant");
    EXPECT_EQ(plain.process->Wait(30s), 0) << plain.process->Err();
    EXPECT_EQ(uboot.process->Wait(30s), 0) << uboot.process->Err();
    EXPECT_TRUE(SameBytes(ReadFileBytes(plain.process->Received()), PayloadOf(imageBytes)));
    EXPECT_TRUE(SameBytes(ReadFileBytes(uboot.process->Received()), PayloadOf(imageBytes)));
    rb.Wait();
    EXPECT_TRUE(SameBytes(rb.Received(), PayloadOf(imageBytes))) << rb.Err();
}

// A report that fills up: the file size limit stands in for a full disk (the write fails with
// EFBIG as it would with ENOSPC). The first record is cut off; the station says which file
// failed and why, starts no further unit, and exits with 9. The next run ends the cut-off line
// before its own record.
TEST(StationCli, ARecordThatCannotBeWrittenStopsTheLineWithExitCode9) {
    const std::string prlimit = FindProgram("prlimit");
    if (prlimit.empty())
        GTEST_SKIP() << "prlimit (util-linux) is not installed";
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(4 * 1024 + 1);
    const auto image = dir.Write("fw.bin", imageBytes);
    const auto report = dir / "units.jsonl";
    const std::string earlier = "{\"earlier\":true}\n";
    std::ofstream(report) << earlier;
    SimulatedDevice device = StartDevice(dir, 1, {"--units", "3", "--gap", "3"});

    ChildOptions limited = WithEnvironment(dir);
    limited.prefix = {prlimit, "--fsize=" + std::to_string(earlier.size() + 100), "--"};
    ChildProcess cli(
        UPGRADE_CLI_PATH,
        {"--watch", "--count", "3", "--port", "COM1", "--report", report.string(), image.string()},
        limited);
    EXPECT_EQ(cli.Wait(kRunLimit), 9) << cli.Out() << cli.Err();
    EXPECT_NE(cli.Err().find("COM1: the record of this unit was not written: cannot write the "
                             "report " +
                             report.string() + ": File too large; no further unit is started"),
              std::string::npos)
        << cli.Err();
    EXPECT_NE(cli.Err().find("upgrade-cli: a record could not be written"), std::string::npos);
    EXPECT_TRUE(cli.Out().ends_with("COM1: passed\n1 passed, 0 failed\n")) << cli.Out();
    // The device's second unit never started.
    device.process->Signal(SIGTERM);
    device.process->Wait(30s);
    EXPECT_TRUE(SameBytes(ReadFileBytes(device.process->Received().string() + ".1"),
                          PayloadOf(imageBytes)));
    EXPECT_FALSE(std::filesystem::exists(device.process->Received().string() + ".2"));

    // Without the limit, the next record stands on a line of its own behind the cut-off one.
    SimulatedDevice next = StartDevice(dir, 2, {});
    const CommandResult again = RunCommand(
        UPGRADE_CLI_PATH, {"--port", "COM2", "--report", report.string(), image.string()},
        Environment(dir), kRunLimit);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0] + "\n", earlier);
    EXPECT_EQ(lines[1].size(), 100u); // the cut-off record
    EXPECT_EQ(Json::parse(lines[2])["port"], "COM2");
}

// The station under signals it must survive or answer in order: a hang-up that nohup asked to
// ignore, and standard output whose reader went away (| head -1).
TEST(StationCli, SignalsEndTheRunOnlyAsAskedAndNeverAUnitUnrecorded) {
    struct Case {
        std::string name;
        std::vector<std::string> prefix;
        std::vector<std::string> args;
        std::vector<std::string> device;
        // What happens to the running station; starts the device when it comes late.
        std::function<void(ChildProcess&, TempDir&, std::unique_ptr<SimulatedDevice>&)> provoke;
        int exitCode;
        std::string result;
    };
    const Case cases[] = {
        {"hang-up inherited as ignored",
         {FindProgram("nohup")},
         {"--watch", "--count", "1"},
         {},
         [](ChildProcess& cli, TempDir& dir, std::unique_ptr<SimulatedDevice>& device) {
             // The port is not there yet: the station waits for it, and the operator logs out.
             ASSERT_TRUE(cli.WaitForErr("cannot open", 20s)) << cli.Err();
             cli.Signal(SIGHUP);
             device = std::make_unique<SimulatedDevice>(
                 StartDevice(dir, 1, {"--units", "2", "--gap", "30"}));
         },
         0,
         "passed"},
        {"standard output's reader gone",
         {FindProgram("bash"), "-c", "\"$@\" | head -1; exit ${PIPESTATUS[0]}", "bash"},
         {},
         // About 18 s a unit: the reader is gone long before its end. The device keeps its line
         // afterwards, so that the port can be tried.
         {"--baud", "115200", "--units", "2", "--gap", "30"},
         [](ChildProcess&, TempDir&, std::unique_ptr<SimulatedDevice>&) {},
         130,
         "interrupted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto image = dir.Write("fw.bin", MakeImageBytes(200 * 1024));
        std::unique_ptr<SimulatedDevice> device;
        if (c.exitCode != 0)
            device = std::make_unique<SimulatedDevice>(StartDevice(dir, 1, c.device));
        const auto report = dir / "units.jsonl";
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--port", "COM1", "--report", report.string(), image.string()});
        ChildOptions options = WithEnvironment(dir);
        options.prefix = c.prefix;
        ChildProcess cli(UPGRADE_CLI_PATH, args, options);
        c.provoke(cli, dir, device);
        EXPECT_EQ(cli.Wait(kRunLimit), c.exitCode) << cli.Out() << cli.Err();
        const std::vector<Json> records = ReadJsonLines(report);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]["result"], c.result) << records[0].dump();
        // Released: another program may take the port at once.
        EXPECT_EQ(ClaimPort((dir / "COM1").string()), "");
    }
}

// The automatic mode serves a device once: one that keeps asking after its unit (as a real
// device does once it has failed or finished) gets no second unit until it falls silent; the
// next device on the port is then served.
TEST(StationCli, WatchServesADeviceOnceWhileItKeepsAsking) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(8 * 1024 + 3);
    const auto image = dir.Write("fw.bin", imageBytes);
    SimulatedDevice device =
        StartDevice(dir, 1, {"--units", "2", "--ask-after", "4", "--gap", "3"});
    const auto report = dir / "units.jsonl";
    const CommandResult cli = RunCommand(
        UPGRADE_CLI_PATH,
        {"--watch", "--count", "2", "--port", "COM1", "--report", report.string(), image.string()},
        Environment(dir), kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 2u);
    for (const Json& record : records)
        EXPECT_EQ(record["result"], "passed") << record.dump();
    // device-sim fails when a transfer starts while it is still asking after its unit.
    EXPECT_EQ(device.process->Wait(30s), 0) << device.process->Err();
    for (int unit = 1; unit <= 2; ++unit)
        EXPECT_TRUE(SameBytes(
            ReadFileBytes(device.process->Received().string() + "." + std::to_string(unit)),
            PayloadOf(imageBytes)))
            << "unit " << unit;
}

} // namespace
