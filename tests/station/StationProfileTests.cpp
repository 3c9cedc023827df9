// upgrade-cli as a production line with a device profile: every port's unit from the board's
// power-on through its steps and transfer to the proof, and the verdict of each step in the
// unit's record, against device-sim's U-Boot console on pseudo-terminals.
#include "profile/BuiltinProfiles.h"
#include "tests/support/ByteChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/JsonLines.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextLines.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr auto kRunLimit = 120s;

std::unique_ptr<LinkedDeviceSim> StartConsole(const TempDir& dir, int number,
                                              std::vector<std::string> extra) {
    extra.insert(extra.begin(), {"--console", "uboot"});
    auto device = std::make_unique<LinkedDeviceSim>(
        DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(dir.Path(), number),
        dir / ("received" + std::to_string(number) + ".bin"), extra);
    EXPECT_TRUE(device->Ready()) << device->Err();
    return device;
}

// Two ports whose boards power on one after another: each board is served once, from its banner
// (no 'C' comes before loady) to the crc32 that proves its image, and its record says so.
TEST(StationProfile, WatchServesEachBootingBoardOnceFromItsBannerToItsProof) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(20 * 1024 + 7);
    const auto image = dir.Write("fw.bin", imageBytes);
    std::vector<std::unique_ptr<LinkedDeviceSim>> boards;
    for (int port = 1; port <= 2; ++port)
        boards.push_back(StartConsole(dir, port, {"--units", "2"}));

    const auto report = dir / "units.jsonl";
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH,
                   {"--watch", "--count", "4", "--port", "COM1", "--port", "COM2", "--profile",
                    "uboot", "--report", report.string(), image.string()},
                   std::vector<std::string>{"UPGRADE_PORT_DIR=" + dir.Path().string()}, kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_TRUE(cli.out.ends_with("COM1: passed\nCOM2: passed\n4 passed, 0 failed\n")) << cli.out;
    EXPECT_TRUE(
        HasLinesInOrder(cli.out, {"COM1: Sending \" \" until \"=> \"... Done.",
                                  "COM1: Sending \"loady 0x41000000\\r\"... Done.",
                                  "COM1: Upgrade successful!", "COM1: Verifying.... Verified."}))
        << cli.out;

    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 4u);
    std::map<std::string, int> unitsByPort;
    std::set<int> unitNumbers;
    for (const Json& record : records) {
        EXPECT_EQ(record["result"], "passed") << record.dump();
        EXPECT_EQ(record["profile"], "uboot") << record.dump();
        EXPECT_EQ(record["verified"], true) << record.dump();
        EXPECT_TRUE(record["step"].is_null()) << record.dump();
        EXPECT_EQ(record["status"], "Verifying.... Verified.") << record.dump();
        EXPECT_EQ(record["captured"], Json::object()) << record.dump();
        ++unitsByPort[record["port"]];
        unitNumbers.insert(record["unit"].get<int>());
    }
    EXPECT_EQ(unitsByPort["COM1"], 2);
    EXPECT_EQ(unitsByPort["COM2"], 2);
    EXPECT_EQ(unitNumbers, (std::set<int>{1, 2, 3, 4}));
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(boards[i]->Wait(30s), 0) << boards[i]->Err();
        for (int unit = 1; unit <= 2; ++unit)
            EXPECT_TRUE(SameBytes(
                ReadFileBytes(boards[i]->Received().string() + "." + std::to_string(unit)),
                PayloadOf(imageBytes)))
                << "COM" << i + 1 << " board " << unit;
    }
}

// uboot-fast with the board's serial# read before loady: printenv, a capture into board_serial,
// and the prompt again. The line in progress is matched too, so the pattern ends in text that
// follows the serial: a pattern that ends with the serial could take the part that has come so
// far.
std::string FastProfileReadingTheSerial() {
    std::string text(*BuiltinProfileText("uboot-fast"));
    text.replace(text.find("name = \"uboot-fast\""), 19, "name = \"uboot-fast-serial\"");
    const std::string caught = "until = \"=> \"\ntimeout = 30\n";
    text.insert(
        text.find(caught) + caught.size(),
        "[[before]]\nsend = \"printenv serial#\\r\"\n[[before]]\nmatch = '^serial#=(\\S+) rev'\n"
        "into = [\"board_serial\"]\n[[before]]\nexpect = \"=> \"\n");
    return text;
}

// Two ports of boards that boot at once unless a key is waiting, powered on one after another:
// each caught, its serial# read, its image sent at 921600 on a console paced at 115200 and
// proved; each record names the speed of the transfer and the serial of its own board.
TEST(StationProfile, WatchTakesFastBootingBoardsAt921600AndRecordsTheirSerials) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(24 * 1024 + 3);
    const auto image = dir.Write("fw.bin", imageBytes);
    const std::string profileText = FastProfileReadingTheSerial();
    const auto profile = dir.Write("fast-serial.toml", {profileText.begin(), profileText.end()});
    const std::map<std::string, std::string> serialByPort = {{"COM1", "VB0001"},
                                                             {"COM2", "VB0002"}};
    std::vector<std::unique_ptr<LinkedDeviceSim>> boards;
    for (int port = 1; port <= 2; ++port)
        boards.push_back(
            StartConsole(dir, port,
                         {"--units", "2", "--bootdelay", "0", "--baud", "115200", "--env",
                          "serial#=" + serialByPort.at("COM" + std::to_string(port)) + " rev B"}));

    const auto report = dir / "units.jsonl";
    const CommandResult cli = RunCommand(
        UPGRADE_CLI_PATH,
        {"--watch", "--count", "4", "--port", "COM1", "--port", "COM2", "--profile",
         profile.string(), "--baud", "115200", "--report", report.string(), image.string()},
        std::vector<std::string>{"UPGRADE_PORT_DIR=" + dir.Path().string()}, kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_TRUE(cli.out.ends_with("COM1: passed\nCOM2: passed\n4 passed, 0 failed\n")) << cli.out;
    EXPECT_TRUE(HasLinesInOrder(
        cli.out,
        {"COM2: Sending \" \" until \"=> \"... Done.",
         "COM2: Waiting for a line matching \"^serial#=(\\S+) rev\"... Done.",
         "COM2: Setting the line to 921600 bit/s... Done.", "COM2: Upgrade successful!",
         "COM2: Setting the line to 115200 bit/s... Done.", "COM2: Verifying.... Verified."}))
        << cli.out;

    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 4u);
    std::map<std::string, int> unitsByPort;
    for (const Json& record : records) {
        SCOPED_TRACE(record.dump());
        EXPECT_EQ(record["result"], "passed");
        EXPECT_EQ(record["verified"], true);
        EXPECT_EQ(record["baud"], 921600);
        EXPECT_EQ(record["profile"], "uboot-fast-serial");
        EXPECT_EQ(record["captured"],
                  Json({{"board_serial", serialByPort.at(record["port"].get<std::string>())}}));
        ++unitsByPort[record["port"]];
    }
    EXPECT_EQ(unitsByPort, (std::map<std::string, int>{{"COM1", 2}, {"COM2", 2}}));
    for (std::size_t i = 0; i < boards.size(); ++i) {
        EXPECT_EQ(boards[i]->Wait(30s), 0) << boards[i]->Err();
        for (int unit = 1; unit <= 2; ++unit)
            EXPECT_TRUE(SameBytes(
                ReadFileBytes(boards[i]->Received().string() + "." + std::to_string(unit)),
                PayloadOf(imageBytes)))
                << "COM" << i + 1 << " board " << unit;
    }
}

// A board whose serial# line runs past 4 KiB: the capture of 4000 characters, made on a port's own
// worker thread by a matcher that recurses per character, holds them all and the unit goes on to
// its proof.
TEST(StationProfile, ACaptureFromALineLongerThan4KiBOnAWorkerThread) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(3000);
    const auto image = dir.Write("fw.bin", imageBytes);
    const std::string profileText = FastProfileReadingTheSerial();
    const auto profile = dir.Write("fast-serial.toml", {profileText.begin(), profileText.end()});
    const std::string longSerial(4000, 'S');
    const std::string shortSerial = "VB0003";
    const auto longLine =
        StartConsole(dir, 1,
                     {"--bootdelay", "0", "--env",
                      "serial#=" + longSerial + " rev B " + std::string(1000, 'T')});
    const auto shortLine =
        StartConsole(dir, 2, {"--bootdelay", "0", "--env", "serial#=" + shortSerial + " rev B"});

    const auto report = dir / "units.jsonl";
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH,
                   {"--port", "COM1", "--port", "COM2", "--profile", profile.string(), "--report",
                    report.string(), image.string()},
                   std::vector<std::string>{"UPGRADE_PORT_DIR=" + dir.Path().string()}, kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    std::map<std::string, Json> byPort;
    for (const Json& record : ReadJsonLines(report))
        byPort[record["port"]] = record;
    ASSERT_EQ(byPort.size(), 2u);
    EXPECT_EQ(byPort["COM1"]["captured"], Json({{"board_serial", longSerial}}));
    EXPECT_EQ(byPort["COM2"]["captured"], Json({{"board_serial", shortSerial}}));
    for (const auto& [port, record] : byPort)
        EXPECT_EQ(record["verified"], true) << record.dump();
    EXPECT_EQ(longLine->Wait(30s), 0) << longLine->Err();
    EXPECT_EQ(shortLine->Wait(30s), 0) << shortLine->Err();
}

// A board caught by a key sent every 0.1 s from the start (no wait for its countdown), what it
// prints captured: the DRAM size from its banner goes into the record, the size the loader
// reports goes into the crc32 command that proves the image. A baud step at a rate the port
// cannot take is refused before any port opens.
TEST(StationProfile, CapturesReachALaterSendAndTheRecord) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(9000);
    const auto image = dir.Write("fw.bin", imageBytes);
    const std::string profileText = R"(name = "capturing"
replies = "tolerant"
[[before]]
match = '^DRAM: +(\d+) MiB'
into = ["dram_mib"]
timeout = 30
[[before]]
send = " "
every = 0.1
until = "=> "
[[before]]
baud = 115200
[[before]]
send = "loady 0x41000000\r"
[[after]]
match = '^## Total Size += (0x[0-9a-f]+) = (\d+) Bytes'
into = ["loaded_hex", "loaded_bytes"]
[[after]]
expect = "=> "
[[after]]
send = "crc32 0x41000000 ${loaded_hex}\r"
[[after]]
expect = "==> ${payload_crc32}"
fail = ["==> "]
verify = true
)";
    const auto profile = dir.Write("capturing.toml", {profileText.begin(), profileText.end()});
    const auto board = StartConsole(dir, 1, {"--countdown", "0.5"});
    const auto report = dir / "units.jsonl";
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH,
                   {"--port", "COM1", "--profile", profile.string(), "--report", report.string(),
                    image.string()},
                   std::vector<std::string>{"UPGRADE_PORT_DIR=" + dir.Path().string()}, kRunLimit);
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_TRUE(HasLinesInOrder(
        cli.out, {"COM1: Waiting for a line matching \"^DRAM: +(\\d+) MiB\"... Done.",
                  "COM1: Sending \" \" until \"=> \"... Done.",
                  "COM1: Setting the line to 115200 bit/s... Done.", "COM1: Upgrade successful!",
                  "COM1: Sending \"crc32 0x41000000 0x00002328\\r\"... Done.",
                  "COM1: Verifying.... Verified."}))
        << cli.out;
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["captured"],
              Json({{"dram_mib", "128"}, {"loaded_hex", "0x00002328"}, {"loaded_bytes", "9000"}}))
        << records[0].dump();
    EXPECT_EQ(records[0]["baud"], 115200);
    EXPECT_EQ(board->Wait(30s), 0) << board->Err();

    // A line speed that no port here can be set to: a usage error, the file and line named.
    std::string badRate = profileText;
    badRate.replace(badRate.find("baud = 115200"), 13, "baud = 250000");
    const auto badProfile = dir.Write("bad-rate.toml", {badRate.begin(), badRate.end()});
    const CommandResult refused = RunCommand(
        UPGRADE_CLI_PATH, {"--port", "COM2", "--profile", badProfile.string(), image.string()},
        std::vector<std::string>{"UPGRADE_PORT_DIR=" + dir.Path().string()}, kRunLimit);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find(badProfile.string() + ":12: \"baud\" = 250000: no serial port here "
                                                     "can be set to 250000 bit/s"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.out, "") << "judged before the image and any port";
}

// Three boards at once, one profile: one proves its image, one took it but names another CRC,
// one never shows the boot loader's countdown (it sits in a receiver that only asks with 'C'). Each
// record holds its own verdict; the run ends with the largest code of the three.
TEST(StationProfile, EachBoardsStepVerdictStandsInItsRecord) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(5000);
    const auto image = dir.Write("fw.bin", imageBytes);
    // The uboot profile with a short wait for the countdown, so that the board without one fails
    // soon.
    const std::string profileText = R"(name = "quick-uboot"
replies = "tolerant"
[[before]]
expect = "Hit any key to stop autoboot"
timeout = 2
[[before]]
send = " "
[[before]]
expect = "=> "
[[before]]
send = "loady 0x41000000\r"
[[after]]
expect = "=> "
[[after]]
send = "crc32 0x41000000 ${payload_size_hex}\r"
[[after]]
expect = "==> ${payload_crc32}"
fail = ["==> "]
verify = true
)";
    const auto profile = dir.Write("quick-uboot.toml", {profileText.begin(), profileText.end()});
    const auto proves = StartConsole(dir, 1, {});
    const auto liesAboutTheCrc = StartConsole(dir, 2, {"--fault", "crc-wrong"});
    const auto noCountdown = std::make_unique<LinkedDeviceSim>(
        DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(dir.Path(), 3), dir / "received3.bin");
    ASSERT_TRUE(noCountdown->Ready()) << noCountdown->Err();

    const auto report = dir / "units.jsonl";
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH,
                   {"--port", "COM1", "--port", "COM2", "--port", "COM3", "--profile",
                    profile.string(), "--report", report.string(), image.string()},
                   std::vector<std::string>{"UPGRADE_PORT_DIR=" + dir.Path().string()}, kRunLimit);
    EXPECT_EQ(cli.exitCode, 8) << cli.out << cli.err;
    EXPECT_NE(cli.out.find("COM2: Step after 3 failed: the device said \"crc32 for"),
              std::string::npos)
        << cli.out;
    EXPECT_NE(
        cli.out.find("COM3: Step before 1 failed: waited 2 s for \"Hit any key to stop autoboot\""),
        std::string::npos)
        << cli.out;

    std::map<std::string, Json> byPort;
    for (const Json& record : ReadJsonLines(report))
        byPort[record["port"]] = record;
    ASSERT_EQ(byPort.size(), 3u);
    struct Expected {
        const char* port;
        const char* result;
        int exitCode;
        const char* stage;
        Json verified;
        Json step;
        std::uint64_t bytesAcked;
    };
    const Expected expected[] = {
        {"COM1", "passed", 0, "end", true, nullptr, 5000},
        {"COM2", "failed", 8, "end", false, "after 3", 5000},
        {"COM3", "failed", 5, "connect", false, "before 1", 0},
    };
    for (const Expected& e : expected) {
        const Json& record = byPort[e.port];
        SCOPED_TRACE(record.dump());
        EXPECT_EQ(record["result"], e.result);
        EXPECT_EQ(record["exit_code"], e.exitCode);
        EXPECT_EQ(record["stage"], e.stage);
        EXPECT_EQ(record["verified"], e.verified);
        EXPECT_EQ(record["step"], e.step);
        EXPECT_EQ(record["bytes_acked"], e.bytesAcked);
        EXPECT_EQ(record["profile"], "quick-uboot");
    }
    // The board that named another CRC holds the image all the same.
    EXPECT_EQ(liesAboutTheCrc->Wait(30s), 0) << liesAboutTheCrc->Err();
    EXPECT_TRUE(SameBytes(ReadFileBytes(liesAboutTheCrc->Received()), PayloadOf(imageBytes)));
    EXPECT_EQ(proves->Wait(30s), 0) << proves->Err();
}

} // namespace
