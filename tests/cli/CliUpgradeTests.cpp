// upgrade-cli end to end: against device-sim on its pseudo-terminal, against a scripted device,
// and against lrzsz's rb, a YMODEM receiver that is not ours.
#include "tests/support/BackgroundProcess.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RunCommand.h"
#include "tests/support/ScriptedReceiver.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string kSuccessOut = "File verified!\nConnecting.... Connected.\nInitializing.... "
                                "Complete.\nUpgrading....\nUpgrade successful!\n";

class CliAgainstDeviceSim : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(CliAgainstDeviceSim, DeliversThePayloadIntact) {
    TempDir dir;
    const auto imageBytes = MakeImageBytes(GetParam());
    const auto image = dir.Write("fw.bin", imageBytes);
    BackgroundProcess device(DEVICE_SIM_PATH, {"--out", (dir / "received.bin").string(), "--link",
                                               (dir / "COM3").string()});
    ASSERT_FALSE(device.FirstLine().empty()) << device.Err();

    const CommandResult cli = RunCommand(UPGRADE_CLI_PATH, {"--port", "COM3", image.string()},
                                         {"UPGRADE_PORT_DIR=" + dir.Path().string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.err;
    EXPECT_EQ(cli.out, kSuccessOut);
    EXPECT_EQ(cli.err, "") << "nothing extra when standard error is not a terminal";
    EXPECT_EQ(device.Wait(), 0) << device.Err();
    EXPECT_EQ(ReadFile(dir / "received.bin"), PayloadOf(imageBytes));
}

// Empty, a full block then an all-fill block, a short last block, and block numbers that wrap.
INSTANTIATE_TEST_SUITE_P(Payloads, CliAgainstDeviceSim,
                         ::testing::Values(0u, 1024u, 1500u, 300u * 1024u + 7u));

struct FaultCase {
    const char* name;
    std::vector<std::string> fault;
    std::string lastLine;
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class CliDeviceFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CliDeviceFault, EndsWithExitCode6AndNeverClaimsSuccess) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(5000));
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), GetParam().fault.begin(), GetParam().fault.end());
    BackgroundProcess device(DEVICE_SIM_PATH, args);
    ASSERT_FALSE(device.FirstLine().empty()) << device.Err();

    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH, {"--port", device.FirstLine(), image.string()});
    EXPECT_EQ(cli.exitCode, 6) << cli.err;
    EXPECT_TRUE(cli.out.ends_with(GetParam().lastLine)) << cli.out;
    EXPECT_EQ(cli.out.find("Upgrade successful!"), std::string::npos);
    EXPECT_NE(device.Wait(), 0);
    EXPECT_EQ(device.Err().find("twice"), std::string::npos) << device.Err();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CliDeviceFault,
    ::testing::Values(
        FaultCase{"HeaderRefused",
                  {"--fault", "answer:header:0000000000000000061515"},
                  "Initializing....Error occurs!\n"},
        FaultCase{"DataBlockNak", {"--fault", "nak-block:3"}, "Upgrading....\nError occurs!\n"},
        FaultCase{"Unplugged", {"--fault", "hangup-after:2"}, "Upgrading....\nError occurs!\n"},
        FaultCase{"EndBlockNak", {"--fault", "end-nak"}, "Upgrading....\nError occurs!\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CliOutcomes, NoCInThreeAttemptsIsExitCode5) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(100));
    PseudoTerminal pty;
    ScriptedReceiver device(pty, {0x15, 0x15, 0x15}, GoodDeviceAnswer);
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH, {"--port", pty.SlavePath(), image.string()});
    EXPECT_EQ(cli.exitCode, 5);
    EXPECT_EQ(cli.out, "File verified!\nConnecting....Connect failed.\n");
}

TEST(CliOutcomes, PortThatDoesNotOpenSaysWhyAndIsExitCode4) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(100));

    const CommandResult missing = RunCommand(UPGRADE_CLI_PATH, {"--port", "COM2", image.string()},
                                             {"UPGRADE_PORT_DIR=" + dir.Path().string()});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(missing.out, "File verified!\nCannot open COM Port!\n");
    EXPECT_NE(missing.err.find((dir / "COM2").string()), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

    // Another program holds the port.
    PseudoTerminal pty;
    const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const CommandResult busy =
        RunCommand(UPGRADE_CLI_PATH, {"--port", pty.SlavePath(), image.string()});
    ::close(holder);
    EXPECT_EQ(busy.exitCode, 4);
    EXPECT_NE(busy.err.find("another program"), std::string::npos) << busy.err;
}

TEST(CliOutcomes, ImageVerdictsComeBeforeAnyPortIsTouched) {
    TempDir dir;
    Bytes bad = MakeImageBytes(100);
    bad[0] = 0x00;
    const CommandResult invalid = RunCommand(
        UPGRADE_CLI_PATH, {"--port", "/nonexistent/tty", dir.Write("bad.bin", bad).string()});
    EXPECT_EQ(invalid.exitCode, 3);
    EXPECT_EQ(invalid.out, "Invalid File!\n");
    const CommandResult missing =
        RunCommand(UPGRADE_CLI_PATH, {"--port", "/nonexistent/tty", (dir / "nope.bin").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "File NOT found!\n");
}

// lrzsz's rb as the receiver. rb discards its terminal's pending input after each ACK, which on
// a bare pseudo-terminal can eat a block in flight, so rb talks through socat's pipe and the
// sender gets the pseudo-terminal, as it would get a real line.
class CliAgainstRb : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(CliAgainstRb, RbReceivesTheSameBytes) {
    if (std::system("command -v rb >/dev/null 2>&1 && command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs lrzsz (rb) and socat: apt-get install -y lrzsz socat";
    TempDir dir;
    const auto imageBytes = MakeImageBytes(GetParam());
    const auto image = dir.Write("fw.bin", imageBytes);
    std::filesystem::create_directory(dir / "rx");
    const auto link = dir / "line";
    BackgroundProcess socat("/usr/bin/socat",
                            {"-d", "pty,raw,echo=0,link=" + link.string(),
                             "SYSTEM:cd '" + (dir / "rx").string() + "' && exec rb -y --quiet"});
    for (int i = 0; i < 100 && !std::filesystem::exists(link); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(std::filesystem::exists(link));

    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH, {"--port", link.string(), image.string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_EQ(cli.out, kSuccessOut);
    socat.Wait();
    EXPECT_EQ(ReadFile(dir / "rx" / "0"), PayloadOf(imageBytes)) << socat.Err();
}

INSTANTIATE_TEST_SUITE_P(Payloads, CliAgainstRb, ::testing::Values(1u, 1024u, 1500u, 300000u));

} // namespace
