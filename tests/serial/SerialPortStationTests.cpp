// The parts of CSerialPort that a station of several ports needs: the line speed as a setting,
// a cancel from another thread, and a release of every open port from a signal handler.
#include "serial/SerialPort.h"

#include "tests/support/PseudoTerminal.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPromptly = 1500ms;

TEST(SerialPortLineSpeed, TakesTheTermiosRatesAndRefusesOthersAsASettingFailure) {
    struct Case {
        std::uint32_t rate;
        speed_t expectedSpeed; // 0: refused
    };
    const Case cases[] = {{9600, B9600},       {115200, B115200}, {921600, B921600},
                          {4000000, B4000000}, {250000, 0},       {0, 0},
                          {4000001, 0},        {115201, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        PseudoTerminal pty;
        const int slave = pty.HoldSlaveOpen();
        CSerialPort port;
        port.SetBaudRate(c.rate);
        const OpenResult result = port.Open(PortAddress::Device(pty.SlavePath()));
        if (c.expectedSpeed == 0) {
            EXPECT_EQ(result, OpenResult::SettingFailed);
            EXPECT_EQ(port.LastOpenError(), (PortError{PortErrorKind::SettingRefused, EINVAL}));
            EXPECT_FALSE(port.IsOpen());
            // Closed again at once: the same object opens it at the window's rate.
            port.SetBaudRate(CSerialPort::kBaudRate);
            EXPECT_EQ(port.Open(PortAddress::Device(pty.SlavePath())), OpenResult::Opened);
            continue;
        }
        ASSERT_EQ(result, OpenResult::Opened);
        termios applied{};
        ASSERT_EQ(::tcgetattr(slave, &applied), 0);
        EXPECT_EQ(::cfgetospeed(&applied), c.expectedSpeed);
        EXPECT_EQ(::cfgetispeed(&applied), c.expectedSpeed);
    }
}

TEST(SerialPortCancel, EndsAWaitingReadAtOnceAndLaterOnesUntilReset) {
    PseudoTerminal pty;
    CSerialPort port;
    ASSERT_EQ(port.Open(PortAddress::Device(pty.SlavePath())), OpenResult::Opened);
    EXPECT_FALSE(port.HungUp());

    std::thread canceller([&port] {
        std::this_thread::sleep_for(200ms);
        port.Cancel();
    });
    std::array<std::uint8_t, 10> buffer{};
    auto start = Clock::now();
    port.Read(buffer.data(), 10);
    canceller.join();
    EXPECT_LT(Clock::now() - start, kPromptly) << "the 4 s read was not ended";
    EXPECT_TRUE(port.HungUp());

    // Still cancelled: a byte waiting is not taken, and the read does not wait.
    ASSERT_TRUE(pty.Send({0x43}));
    start = Clock::now();
    port.Read(buffer.data(), 1);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(buffer[0], 0);
    // Cancelling survives a reopen; a reset ends it, and the waiting byte comes through.
    port.Close();
    ASSERT_EQ(port.Open(PortAddress::Device(pty.SlavePath())), OpenResult::Opened);
    EXPECT_TRUE(port.Cancelled());
    port.ResetCancel();
    EXPECT_FALSE(port.HungUp());
    port.Read(buffer.data(), 1);
    EXPECT_EQ(buffer[0], 0x43);
}

// Run in a child that stays alive afterwards, so that what frees the ports is the release and
// not the end of the process.
TEST(SerialPortRelease, ReleaseForExitFreesEveryOpenPortWithItsExclusiveFlag) {
    constexpr int kPorts = 3;
    std::array<std::unique_ptr<PseudoTerminal>, kPorts> ptys;
    for (auto& pty : ptys)
        pty = std::make_unique<PseudoTerminal>();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Never destroyed: the release leaves nothing for them to close.
        auto* ports = new CSerialPort[kPorts];
        char result = 'R';
        for (int i = 0; i < kPorts; ++i) {
            if (ports[i].Open(PortAddress::Device(ptys[i]->SlavePath())) != OpenResult::Opened)
                result = 'F';
        }
        CSerialPort::ReleaseForExit();
        (void)!::write(ready[1], &result, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char result = 0;
    ASSERT_EQ(::read(ready[0], &result, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(result, 'R') << "a port did not open in the child";

    for (auto& pty : ptys) {
        const int fd = pty->HoldSlaveOpen();
        int exclusive = 1;
        ASSERT_EQ(::ioctl(fd, TIOCGEXCL, &exclusive), 0);
        EXPECT_EQ(exclusive, 0) << pty->SlavePath();
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << pty->SlavePath();
        ::flock(fd, LOCK_UN);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace
