// upgrade-cli with the uboot-fast profile against device-sim's U-Boot console from power-on: a
// board that boots at once unless a key is already waiting, the console paced at 115200 bit/s
// and the transfer at 921600, which the console only reads when the sender's line really runs
// at that speed.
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

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The built-in uboot-fast with its two baud steps taken out: the sender asks for 921600 and
// never changes its own line.
std::string FastProfileThatNeverSwitches() {
    std::string text(*BuiltinProfileText("uboot-fast"));
    // Each step is cut out as exact text, its table header and its baud line together, so that no
    // empty step is left behind. The match depends on the built-in's wording and line breaks.
    for (const std::string step :
         {"[[before]]\nbaud = \"${transfer_baud}\"\n", "[[after]]\nbaud = 115200\n"}) {
        const std::size_t at = text.find(step);
        EXPECT_NE(at, std::string::npos) << step;
        // A step that was not found is already reported above; erasing at npos would throw
        // std::out_of_range instead of going on to the next step.
        if (at != std::string::npos)
            text.erase(at, step.size());
    }
    // 19 is the length of name = "uboot-fast": 7 characters before the opening quote, 10 for the
    // name and 2 quotes.
    text.replace(text.find("name = \"uboot-fast\""), 19, "name = \"no-switch\"");
    return text;
}

// Port names COM<n> lead to the device-sims' links in dir.
std::vector<std::string> PortDir(const TempDir& dir) {
    return {"UPGRADE_PORT_DIR=" + dir.Path().string()};
}

TEST(CliFastProfile, FromPowerOnTheTransferRunsAt921600OnlyWhenTheSenderSwitches) {
    // Both runs share this folder and image, so each has its own COM link, received file and
    // report.
    TempDir dir;
    // 48 * 1024 + 5 is 49157, the byte count the device's verdict must repeat below. The 5 bytes
    // past the last full 1024 make the payload end inside a block.
    const Bytes imageBytes = MakeImageBytes(48 * 1024 + 5);
    const auto image = dir.Write("fw.bin", imageBytes);
    const std::string noSwitch = FastProfileThatNeverSwitches();
    const auto noSwitchProfile = dir.Write("no-switch.toml", {noSwitch.begin(), noSwitch.end()});

    {
        SCOPED_TRACE("uboot-fast");
        LinkedDeviceSim board(DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(dir.Path(), 1),
                              dir / "received.bin",
                              {"--console", "uboot", "--bootdelay", "0", "--baud", "115200"});
        ASSERT_TRUE(board.Ready()) << board.Err();
        const auto report = dir / "fast.jsonl";
        // --baud gives the rate the console starts at; the profile's own steps move the line to
        // 921600 and back.
        const CommandResult cli =
            RunCommand(UPGRADE_CLI_PATH,
                       {"--port", "COM1", "--profile", "uboot-fast", "--baud", "115200", "--report",
                        report.string(), image.string()},
                       PortDir(dir));
        EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
        // The order is the point: the sender's line changes only after the board has announced the
        // new rate, and it is back at 115200 before the verification.
        EXPECT_TRUE(HasLinesInOrder(
            cli.out,
            {"COM1: Sending \" \" until \"=> \"... Done.",
             "COM1: Sending \"loady 0x41000000 921600\\r\"... Done.",
             "COM1: Waiting for \"## Switch baudrate to 921600 bps and press ENTER "
             "...\"... Done.",
             "COM1: Setting the line to 921600 bit/s... Done.", "COM1: Upgrade successful!",
             "COM1: Setting the line to 115200 bit/s... Done.", "COM1: Verifying.... Verified."}))
            << cli.out;
        const std::vector<Json> records = ReadJsonLines(report);
        ASSERT_EQ(records.size(), 1u);
        const Json& record = records[0];
        EXPECT_EQ(record["result"], "passed") << record.dump();
        EXPECT_EQ(record["verified"], true) << record.dump();
        // The record carries the transfer's rate, not the 115200 given with --baud.
        EXPECT_EQ(record["baud"], 921600) << record.dump();
        EXPECT_EQ(record["profile"], "uboot-fast") << record.dump();
        EXPECT_EQ(record["captured"], Json::object()) << record.dump();
        // Waiting first lets the simulator end, so that its verdict and the received file are
        // complete when they are read.
        EXPECT_EQ(board.Wait(30s), 0) << board.Err();
        EXPECT_EQ(board.Verdict(), "device-sim: received 49157 bytes at 0x41000000, intact");
        EXPECT_TRUE(SameBytes(ReadFileBytes(board.Received()), PayloadOf(imageBytes)));
    }
    {
        // The ENTER goes out at 115200 while the board reads at 921600: no 'C' ever comes, and
        // neither the output nor the record claims the image arrived.
        SCOPED_TRACE("no baud steps");
        // No transfer will come to end this board's session, so it alone gets an idle time-out.
        LinkedDeviceSim board(
            DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(dir.Path(), 2), dir / "received2.bin",
            {"--console", "uboot", "--bootdelay", "0", "--baud", "115200", "--idle-timeout", "2"});
        ASSERT_TRUE(board.Ready()) << board.Err();
        const auto report = dir / "no-switch.jsonl";
        const CommandResult cli =
            RunCommand(UPGRADE_CLI_PATH,
                       {"--port", "COM2", "--profile", noSwitchProfile.string(), "--baud", "115200",
                        "--report", report.string(), image.string()},
                       PortDir(dir));
        EXPECT_EQ(cli.exitCode, 5) << cli.out << cli.err;
        // Shows that the run got as far as the ENTER, so the failure comes from the rate and not
        // from an earlier step.
        EXPECT_NE(cli.out.find("Sending \"\\r\"... Done."), std::string::npos) << cli.out;
        for (const char* claim : {"Upgrade successful!", "Verified."})
            EXPECT_EQ(cli.out.find(claim), std::string::npos) << cli.out;
        const std::vector<Json> records = ReadJsonLines(report);
        ASSERT_EQ(records.size(), 1u);
        const Json& record = records[0];
        EXPECT_EQ(record["result"], "failed") << record.dump();
        EXPECT_EQ(record["exit_code"], 5) << record.dump();
        EXPECT_EQ(record["stage"], "connect") << record.dump();
        EXPECT_EQ(record["verified"], false) << record.dump();
        EXPECT_EQ(record["bytes_acked"], 0) << record.dump();
        EXPECT_EQ(board.Wait(30s), 1) << board.Err();
        const std::string verdict = "device-sim: FAILED: loady: no ENTER at 921600 bps; the "
                                    "sender's line was at 115200 bps";
        // Only the start of the verdict is compared, so the simulator may add detail after it. A
        // shorter or empty verdict makes substr return what there is, and the comparison fails
        // without an exception.
        EXPECT_EQ(board.Verdict().substr(0, verdict.size()), verdict) << board.Err();
    }
}

} // namespace
