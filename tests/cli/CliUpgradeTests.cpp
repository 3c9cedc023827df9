// upgrade-cli end to end: against device-sim on its pseudo-terminal, against a scripted device,
// and against lrzsz's rb, a YMODEM receiver that is not ours.
#include "tests/support/ByteChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/JsonLines.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RbFixture.h"
#include "tests/support/ScriptedReceiver.h"
#include "tests/support/TempDir.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace ymodem;

namespace {

// The exact standard output of a passing run, shared by the device-sim and the rb tests, so a
// changed word or line break in any status line fails both.
const std::string kSuccessOut = "File verified!\nConnecting.... Connected.\nInitializing.... "
                                "Complete.\nUpgrading....\nUpgrade successful!\n";

// The parameter is the payload's size in bytes.
class CliAgainstDeviceSim : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(CliAgainstDeviceSim, DeliversThePayloadIntact) {
    TempDir dir;
    const auto imageBytes = MakeImageBytes(GetParam());
    const auto image = dir.Write("fw.bin", imageBytes);
    // The simulator's COM3 link goes into dir, and UPGRADE_PORT_DIR below names that same folder,
    // which is how --port COM3 reaches it. The number in ComLink and the one on the command line
    // have to change together.
    LinkedDeviceSim device(DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(dir.Path(), 3),
                           dir / "received.bin");
    ASSERT_FALSE(device.FarEnd().empty()) << device.Err();

    const CommandResult cli = RunCommand(UPGRADE_CLI_PATH, {"--port", "COM3", image.string()},
                                         {"UPGRADE_PORT_DIR=" + dir.Path().string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.err;
    EXPECT_EQ(cli.out, kSuccessOut);
    EXPECT_EQ(cli.err, "") << "nothing extra when standard error is not a terminal";
    // The device has to finish before its output file is read, or the comparison below could meet
    // a file that is still being written.
    EXPECT_EQ(device.Wait(), 0) << device.Err();
    EXPECT_TRUE(SameBytes(ReadFileBytes(device.Received()), PayloadOf(imageBytes)));
}

// Empty, a full block then an all-fill block, a short last block, and block numbers that wrap.
INSTANTIATE_TEST_SUITE_P(Payloads, CliAgainstDeviceSim,
                         ::testing::Values(0u, 1024u, 1500u, 300u * 1024u + 7u));

// One way for device-sim to misbehave: fault is added to its command line, and lastLine is how the
// program's standard output must end. The name becomes part of the test's name, so it may hold
// only letters, digits and underscores and must differ from row to row.
struct FaultCase {
    const char* name;
    std::vector<std::string> fault;
    std::string lastLine;
    // GoogleTest finds this through the argument's type and prints the row's name in place of its
    // raw bytes.
    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class CliDeviceFault : public ::testing::TestWithParam<FaultCase> {};

// At 1024 bytes a block, 5000 bytes make four full blocks and a last one of 904, so the refused
// block 3 falls inside the transfer and not at its end.
TEST_P(CliDeviceFault, EndsWithExitCode6AndNeverClaimsSuccess) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(5000));
    std::vector<std::string> args = {"--quiet"};
    args.insert(args.end(), GetParam().fault.begin(), GetParam().fault.end());
    DeviceSimProcess device(DEVICE_SIM_PATH, args);
    ASSERT_FALSE(device.FarEnd().empty()) << device.Err();

    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH, {"--port", device.FarEnd(), image.string()});
    EXPECT_EQ(cli.exitCode, 6) << cli.err;
    // The ending also tells the stage: a refused header puts the error on the Initializing line
    // itself, while a failure during or after the data puts it on a line of its own below
    // Upgrading.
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

// The receiver offers one NAK for each attempt and never the 'C' that asks for a YMODEM transfer,
// so the run ends while connecting: the failure closes the Connecting line and no Initializing
// line follows.
TEST(CliOutcomes, NoCInThreeAttemptsIsExitCode5) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(100));
    PseudoTerminal pty;
    ScriptedReceiver device(pty, {NAK, NAK, NAK}, GoodDeviceAnswer);
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH, {"--port", pty.SlavePath(), image.string()});
    EXPECT_EQ(cli.exitCode, 5);
    EXPECT_EQ(cli.out, "File verified!\nConnecting....Connect failed.\n");
}

TEST(CliOutcomes, PortThatDoesNotOpenSaysWhyAndIsExitCode4) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(100));

    // COM2 is looked up in the empty folder dir, so the reason on standard error must name the
    // path that was tried, not just the COM number.
    const CommandResult missing = RunCommand(UPGRADE_CLI_PATH, {"--port", "COM2", image.string()},
                                             {"UPGRADE_PORT_DIR=" + dir.Path().string()});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(missing.out, "File verified!\nCannot open COM Port!\n");
    EXPECT_NE(missing.err.find((dir / "COM2").string()), std::string::npos) << missing.err;
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;

    // Another program holds the port.
    PseudoTerminal pty;
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and O_CLOEXEC
    // keeps the descriptor out of the upgrade-cli started below.
    const int holder = ::open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // An flock belongs to the open file, so the program's own open of the same terminal conflicts
    // with it. LOCK_NB makes the test fail at once instead of hanging if the lock is already
    // taken. The holder stays open until the program has ended.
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
    // The port named here does not open either, which would give exit code 4; getting 3 for a bad
    // image and 2 for an absent one shows that the image is judged first.
    const CommandResult invalid = RunCommand(
        UPGRADE_CLI_PATH, {"--port", "/nonexistent/tty", dir.Write("bad.bin", bad).string()});
    EXPECT_EQ(invalid.exitCode, 3);
    EXPECT_EQ(invalid.out, "Invalid File!\n");
    const CommandResult missing =
        RunCommand(UPGRADE_CLI_PATH, {"--port", "/nonexistent/tty", (dir / "nope.bin").string()});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "File NOT found!\n");
}

// A line of nothing but random bytes, as a board's output looks at a wrong line speed: random
// bytes hold an ACK and a 'C' now and then, but no unit may pass on them, no byte counts as
// acknowledged (the device kept none), and the unit ends within a bounded time. With --watch a
// 'C' in the noise starts the unit, so the replies after the header block are judged too.
struct RandomLineCase {
    const char* name;
    const char* line; // device-sim --random-line RATE:SEED
    bool tolerant;
    bool watch;
    friend void PrintTo(const RandomLineCase& c, std::ostream* os) { *os << c.name; }
};

// Each row runs the program once against noise with its own rate and seed; in "20000:7" the rate
// is 20000 and the seed 7.
class CliOnARandomLine : public ::testing::TestWithParam<RandomLineCase> {};

TEST_P(CliOnARandomLine, NeverPassesAndEndsWithinItsWaits) {
    const RandomLineCase& c = GetParam();
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(200 * 1024));
    DeviceSimProcess device(DEVICE_SIM_PATH, {"--quiet", "--random-line", c.line});
    ASSERT_FALSE(device.FarEnd().empty()) << device.Err();
    const auto report = dir / "r.jsonl";
    std::vector<std::string> args = {"--port", device.FarEnd()};
    if (c.tolerant)
        args.push_back("--tolerant");
    // The count of 1 lets a watching run end after its first unit instead of waiting for another,
    // and the report holds the record that is checked at the end.
    if (c.watch)
        args.insert(args.end(), {"--watch", "--count", "1", "--report", report.string()});
    args.push_back(image.string());

    // A steady clock, so that a change of the system time cannot disturb the limit. Eleven waits
    // of 2 s make 22 s, which leaves the 60 s limit ample room on a slow machine.
    const auto start = std::chrono::steady_clock::now();
    const CommandResult cli = RunCommand(UPGRADE_CLI_PATH, args);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Any failing code will do, since how far a run gets depends on which random bytes arrive
    // when.
    EXPECT_NE(cli.exitCode, 0) << cli.out;
    EXPECT_EQ(cli.out.find("Upgrade successful!"), std::string::npos) << cli.out;
    // Eleven sendings of the header block, each waiting at most 2 s for the noise to stop.
    EXPECT_LT(elapsed, std::chrono::seconds(60));
    if (c.watch) {
        const auto records = ReadJsonLines(report);
        // An ASSERT, because the lines below index the first record and must not run on an empty
        // list.
        ASSERT_EQ(records.size(), 1u) << cli.out;
        EXPECT_EQ(records[0]["result"], "failed") << records[0];
        EXPECT_EQ(records[0]["bytes_acked"], 0) << records[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, CliOnARandomLine,
    ::testing::Values(RandomLineCase{"TolerantWatchFast", "20000:7", true, true},
                      RandomLineCase{"TolerantWatchSlow", "2000:11", true, true},
                      RandomLineCase{"StrictWatchFast", "20000:13", false, true},
                      RandomLineCase{"TolerantOnePort", "20000:17", true, false}),
    [](const auto& row) { return std::string(row.param.name); });

// lrzsz's rb as the receiver.
class CliAgainstRb : public AgainstRb {};

// The line, the image and the running rb come from the fixture. The output must equal that of a
// run against device-sim, so the program may not behave differently for a foreign receiver.
TEST_P(CliAgainstRb, RbReceivesTheSameBytes) {
    const CommandResult cli =
        RunCommand(UPGRADE_CLI_PATH, {"--port", m_rb->Line().string(), m_image.string()});
    EXPECT_EQ(cli.exitCode, 0) << cli.out << cli.err;
    EXPECT_EQ(cli.out, kSuccessOut);
    // What rb received is complete only once it has ended, so the wait comes before the
    // comparison.
    m_rb->Wait();
    EXPECT_TRUE(SameBytes(m_rb->Received(), PayloadOf(m_imageBytes))) << m_rb->Err();
}

// Sizes 1 and 1500 leave the last block partly fill, which rb must cut off by the length in the
// header block. 300000 bytes are 292 blocks of 1024 and 992 bytes more, so the one-byte block
// number wraps past 255.
INSTANTIATE_TEST_SUITE_P(Payloads, CliAgainstRb, ::testing::Values(1u, 1024u, 1500u, 300000u));

} // namespace
