// A line that goes dead in the middle of an upgrade: device-sim hanging up after a stage, or
// killed outright while the sender waits for an answer. upgrade-cli must end with "Error occurs!"
// sooner than one read time-out, burn no processor time while it waits, and leave the port free
// for the next program at once.
#include "tests/hardening/HardeningSupport.h"
#include "tests/support/PortClaim.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScriptedReceiver.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace ymodem;

namespace {

using namespace hardening;

// A sender that waits in poll() uses a few milliseconds of processor time for the whole run; one
// that spins on a dead line uses about as much as the time it waits. Starting and ending the
// program cost a share of their own, which a run of half a second cannot hide: under
// AddressSanitizer on a busy machine 0.16 s was seen.
constexpr double kMostCpuShare = 0.25;
constexpr double kStartAndExitCpuSeconds = 0.2;

struct HangUpCase {
    const char* name;
    bool tolerant;
    std::vector<std::string> deviceArguments;
    std::string verdict; // the device's verdict
    friend void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceHangsUp : public ::testing::TestWithParam<HangUpCase> {};

TEST_P(DeviceHangsUp, EndsWithErrorSoonerThanOneReadTimeOut) {
    const HangUpCase& c = GetParam();
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(5000));
    LinkedDeviceSim device = StartDevice(dir, c.deviceArguments);
    ASSERT_TRUE(device.Ready()) << device.Err();

    ChildProcess cli(UPGRADE_CLI_PATH, CliArguments(device.Link().string(), image, c.tolerant));
    const int exitCode = cli.Wait(kPatience);
    EXPECT_FALSE(cli.Hung());
    EXPECT_EQ(exitCode, 6) << cli.Out() << cli.Err();
    EXPECT_TRUE(cli.Out().ends_with(kErrorLine)) << cli.Out();
    EXPECT_EQ(cli.Out().find("successful"), std::string::npos);
    // The whole run, the line going dead included, takes less than one read would wait.
    EXPECT_LT(cli.WallTime(), kReadTimeout);
    RecordProperty("wall_ms", static_cast<int>(cli.WallTime().count() * 1000));
    RecordProperty("cpu_ms", static_cast<int>(cli.CpuTime().count() * 1000));
    EXPECT_LT(cli.CpuTime().count(),
              kStartAndExitCpuSeconds + kMostCpuShare * cli.WallTime().count())
        << "cpu " << cli.CpuTime().count() << " s of " << cli.WallTime().count() << " s";

    EXPECT_EQ(device.Wait(kPatience), 1);
    EXPECT_EQ(device.LastErrLine().rfind("device-sim: FAILED: " + c.verdict, 0), 0u)
        << device.LastErrLine();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, DeviceHangsUp,
    ::testing::Values(
        HangUpCase{"AfterHeaderStrict",
                   false,
                   {"--fault", "hangup:header"},
                   "hung up the line after the header block"},
        HangUpCase{"AfterBlock1Strict",
                   false,
                   {"--fault", "hangup-after:1"},
                   "hung up the line after data block 1"},
        HangUpCase{"AfterBlock4Tolerant",
                   true,
                   {"--fault", "hangup-after:4"},
                   "hung up the line after data block 4"},
        HangUpCase{"AfterLastBlockStrict",
                   false,
                   {"--fault", "hangup-after:5"},
                   "hung up the line after data block 5"},
        HangUpCase{
            "AfterEotStrict", false, {"--fault", "hangup:eot"}, "hung up the line after EOT"},
        HangUpCase{
            "AfterEotTolerant", true, {"--fault", "hangup:eot"}, "hung up the line after EOT"},
        HangUpCase{"AfterNakToEotTolerant",
                   true,
                   {"--fault", "answer:eot:15", "--fault", "hangup:eot"},
                   "hung up the line after EOT"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- the line killed from outside while the sender waits ---

struct KillCase {
    const char* name;
    bool tolerant;
    std::uint32_t payloadSize;
    std::vector<std::string> deviceArguments;
    std::string waitingNote; // device-sim's note once the sender is bound to wait
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceKilled : public ::testing::TestWithParam<KillCase> {};

TEST_P(DeviceKilled, EndsAtOnceAndWaitsWithoutSpinning) {
    const KillCase& c = GetParam();
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(c.payloadSize));
    LinkedDeviceSim device = StartDevice(dir, c.deviceArguments);
    ASSERT_TRUE(device.Ready()) << device.Err();

    ChildProcess cli(UPGRADE_CLI_PATH, CliArguments(device.Link().string(), image, c.tolerant));
    ASSERT_TRUE(device.WaitForErr(c.waitingNote, 20s)) << device.Err();
    std::this_thread::sleep_for(300ms); // the sender is in its wait by now
    device.Signal(SIGKILL);
    EXPECT_EQ(device.Wait(kPatience), 128 + SIGKILL);

    const int exitCode = cli.Wait(kPatience);
    EXPECT_FALSE(cli.Hung());
    EXPECT_EQ(exitCode, 6) << cli.Out() << cli.Err();
    EXPECT_TRUE(cli.Out().ends_with(kErrorLine)) << cli.Out();
    EXPECT_EQ(cli.Out().find("successful"), std::string::npos);
    // Waiting out the read would take the rest of a read time-out at least (3.7 s); a sender
    // that sees the dead line ends within milliseconds.
    const std::chrono::duration<double> afterKill = cli.EndTime() - device.SignalTime();
    EXPECT_LT(afterKill, 2s) << afterKill.count() << " s after the line died";
    RecordProperty("end_after_kill_ms", static_cast<int>(afterKill.count() * 1000));
    RecordProperty("wall_ms", static_cast<int>(cli.WallTime().count() * 1000));
    RecordProperty("cpu_ms", static_cast<int>(cli.CpuTime().count() * 1000));
    EXPECT_LT(cli.CpuTime().count(),
              kStartAndExitCpuSeconds + kMostCpuShare * cli.WallTime().count())
        << "cpu " << cli.CpuTime().count() << " s of " << cli.WallTime().count() << " s";
}

INSTANTIATE_TEST_SUITE_P(
    Waits, DeviceKilled,
    ::testing::Values(KillCase{"StrictAwaitingABlockAck",
                               false,
                               5000,
                               {"--fault", "silent:block:2"},
                               "silent from data block 2 on"},
                      KillCase{"TolerantAwaitingTheLateCAfterTheHeader",
                               true,
                               5000,
                               {"--fault", "late-c:header:8000"},
                               "the 'C' after the header block follows"},
                      KillCase{"TolerantAwaitingTheLateCAfterEot",
                               true,
                               5000,
                               {"--fault", "late-c:eot:8000"},
                               "the 'C' after EOT follows"},
                      // A line paced as a real one: the kill lands while blocks are on their way.
                      KillCase{"StrictInTheMiddleOfAPacedTransfer",
                               false,
                               200 * 1024,
                               {"--baud", "115200"},
                               "header block: file"}),
    [](const auto& row) { return std::string(row.param.name); });

// --- the port is free for the next program the moment upgrade-cli has ended ---

struct ReleaseCase {
    const char* name;
    ScriptedReceiver::Answer answer;
    int exitCode;
    friend void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }
};

class PortReleased : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(PortReleased, AfterEveryOutcome) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(3000));
    PseudoTerminal pty; // the test holds the line, so it outlives upgrade-cli
    ScriptedReceiver device(pty, {'C'}, GetParam().answer);
    ChildProcess cli(UPGRADE_CLI_PATH, CliArguments(pty.SlavePath(), image, false));
    EXPECT_EQ(cli.Wait(kPatience), GetParam().exitCode) << cli.Out();
    EXPECT_EQ(ClaimPort(pty.SlavePath()), "");
    device.Stop();
}

INSTANTIATE_TEST_SUITE_P(Outcomes, PortReleased,
                         ::testing::Values(ReleaseCase{"Success", GoodDeviceAnswer, 0},
                                           ReleaseCase{"HeaderRefused",
                                                       [](std::size_t i, const LineFrame& f) {
                                                           return i == 0 ? Bytes(10, NAK)
                                                                         : GoodDeviceAnswer(i, f);
                                                       },
                                                       6},
                                           ReleaseCase{"DataBlockNak",
                                                       [](std::size_t i, const LineFrame& f) {
                                                           return i == 2 ? Bytes{NAK}
                                                                         : GoodDeviceAnswer(i, f);
                                                       },
                                                       6},
                                           ReleaseCase{"EndBlockNak",
                                                       [](std::size_t i, const LineFrame& f) {
                                                           return f.IsHeaderOrEnd() && i > 0
                                                                      ? Bytes{NAK}
                                                                      : GoodDeviceAnswer(i, f);
                                                       },
                                                       6}),
                         [](const auto& row) { return std::string(row.param.name); });

// Ctrl-C, a terminate request or a hang-up of the operator's terminal end upgrade-cli at once;
// the next program must still get the port.
class PortReleasedWhenInterrupted : public ::testing::TestWithParam<int> {};

TEST_P(PortReleasedWhenInterrupted, WhileWaitingForTheDevice) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(3000));
    PseudoTerminal pty; // a device that never asks: upgrade-cli waits in the handshake
    ChildProcess cli(UPGRADE_CLI_PATH, CliArguments(pty.SlavePath(), image, false));
    ASSERT_TRUE(cli.WaitForOut("Connecting....", 10s)) << cli.Out() << cli.Err();
    cli.Signal(GetParam());
    EXPECT_EQ(cli.Wait(kPatience), 130);
    EXPECT_NE(cli.Err().find("interrupted"), std::string::npos) << cli.Err();
    EXPECT_LT(cli.EndTime() - cli.SignalTime(), 2s);
    EXPECT_EQ(ClaimPort(pty.SlavePath()), "");
}

INSTANTIATE_TEST_SUITE_P(Signals, PortReleasedWhenInterrupted,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

} // namespace
