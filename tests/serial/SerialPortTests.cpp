#include "serial/SerialPort.h"

#include "tests/support/Bytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Wide margins: these bound whether a call waited out its time-out or came back early, not how
// fast the machine is.
constexpr auto kPromptly = 1500ms;         // "at once", with room for a loaded machine
constexpr auto kReadTimeoutFloor = 3900ms; // the read may not give up before its 4000 ms
constexpr auto kReadTimeoutCeiling = 8000ms;
constexpr auto kReceiveLimit = 5000ms; // how long the far end waits for bytes

constexpr std::uint8_t kUntouched = 0xEE;

std::vector<std::uint8_t> AllByteValues() {
    std::vector<std::uint8_t> bytes(256);
    for (int i = 0; i < 256; ++i)
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    return bytes;
}

// Each test gets its own port directory in UPGRADE_PORT_DIR, so no test ever reaches the
// machine's real serial ports, and tests can run side by side.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* previous = std::getenv("UPGRADE_PORT_DIR"))
            m_previousPortDir = previous;
        ::setenv("UPGRADE_PORT_DIR", m_dir.Path().c_str(), 1);
    }
    void TearDown() override {
        if (m_previousPortDir)
            ::setenv("UPGRADE_PORT_DIR", m_previousPortDir->c_str(), 1);
        else
            ::unsetenv("UPGRADE_PORT_DIR");
    }

    // The pseudo-terminal as COM3, opened.
    void OpenPty(CSerialPort& port) {
        m_pty.LinkAsComPort(m_dir.Path(), 3);
        ASSERT_EQ(port.Open(PortAddress::Com(3)), OpenResult::Opened);
    }

    TempDir m_dir;
    PseudoTerminal m_pty;
    std::optional<std::string> m_previousPortDir;
};

// ---- Open: names and results ----

TEST_F(SerialPortTest, NumbersOutsideThePortListOpenNothing) {
    // The port directory is empty: every one of these fails to open.
    for (const std::int32_t portNumber : {0, 1, 16, -1, 99999, 100000, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(portNumber);
        CSerialPort port;
        EXPECT_EQ(port.Open(PortAddress::Com(portNumber)), OpenResult::NotOpened);
        EXPECT_EQ(port.LastOpenError(), (PortError{PortErrorKind::NotFound, ENOENT}));
        EXPECT_FALSE(port.IsOpen());
    }
}

TEST_F(SerialPortTest, OpensComPortsThroughThePortDirectory) {
    // 10 and above open like 1 to 9.
    for (const int portNumber : {1, 9, 10, 16}) {
        SCOPED_TRACE(portNumber);
        PseudoTerminal pty;
        pty.LinkAsComPort(m_dir.Path(), portNumber);
        CSerialPort port;
        EXPECT_EQ(port.Open(PortAddress::Com(portNumber)), OpenResult::Opened);
        EXPECT_TRUE(port.IsOpen());
        EXPECT_EQ(port.LastOpenError(), PortError{});

        // The right device: a byte sent on it arrives at this pair's far end.
        const std::uint8_t marker = static_cast<std::uint8_t>(portNumber);
        port.Write(&marker, 1);
        EXPECT_EQ(pty.Receive(1, kReceiveLimit), std::vector<std::uint8_t>{marker});
    }
}

TEST_F(SerialPortTest, PortsThatDoNotOpenGiveOneAndLeaveNothingOpen) {
    // COM0 exists in the directory, yet number 0 names no port.
    m_pty.LinkAsComPort(m_dir.Path(), 0);
    std::filesystem::create_directory(m_dir / "COM4");

    struct Case {
        std::int32_t portNumber;
        PortError expectedError;
    };
    const PortError notFound{PortErrorKind::NotFound, ENOENT};
    const Case cases[] = {
        {0, notFound}, {-1, notFound}, {3, notFound}, {4, {PortErrorKind::Other, EISDIR}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portNumber);
        CSerialPort port;
        EXPECT_EQ(port.Open(PortAddress::Com(c.portNumber)), OpenResult::NotOpened);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(port.LastOpenError(), c.expectedError);
        // Close after a failed Open, and again, does nothing.
        port.Close();
        port.Close();
        EXPECT_FALSE(port.IsOpen());
    }

    CSerialPort port;
    EXPECT_EQ(port.Open(PortAddress::Device((m_dir / "absent").string())), OpenResult::NotOpened);
    EXPECT_EQ(port.LastOpenError(), notFound);
    EXPECT_EQ(port.Open(PortAddress::Device("")), OpenResult::NotOpened);
    EXPECT_EQ(port.LastOpenError(), notFound);
    EXPECT_FALSE(port.IsOpen());
}

TEST_F(SerialPortTest, PortHeldByAnotherProgramGivesOneUntilReleased) {
    m_pty.LinkAsComPort(m_dir.Path(), 3);
    const int other = m_pty.HoldSlaveOpen();
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);

    CSerialPort port;
    EXPECT_EQ(port.Open(PortAddress::Com(3)), OpenResult::NotOpened);
    EXPECT_EQ(port.LastOpenError(), (PortError{PortErrorKind::Busy, EBUSY}));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Open(PortAddress::Device(m_pty.SlavePath())), OpenResult::NotOpened);

    ASSERT_EQ(::flock(other, LOCK_UN), 0);
    EXPECT_EQ(port.Open(PortAddress::Com(3)), OpenResult::Opened);
    EXPECT_EQ(port.LastOpenError(), PortError{});
}

TEST_F(SerialPortTest, SecondOpenOfTheSamePortGivesOneAndTheFirstHoldsItExclusively) {
    CSerialPort first;
    OpenPty(first);

    CSerialPort second;
    EXPECT_EQ(second.Open(PortAddress::Com(3)), OpenResult::NotOpened);
    EXPECT_EQ(second.Open(PortAddress::Device(m_pty.SlavePath())), OpenResult::NotOpened);
    EXPECT_EQ(second.LastOpenError().kind, PortErrorKind::Busy);

    // Another program that asks for the lock does not get it either.
    const int other = ::open(m_pty.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (other >= 0) { // refused outright unless we are the superuser (TIOCEXCL)
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
        ::close(other);
    }

    // Closing frees the port at once, for us and for others; Close twice does nothing more.
    first.Close();
    first.Close();
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Open(PortAddress::Com(3)), OpenResult::Opened);
    second.Close();
    EXPECT_EQ(first.Open(PortAddress::Com(3)), OpenResult::Opened);
}

TEST_F(SerialPortTest, PathThatIsNotATerminalOpensButFailsTheSettings) {
    const auto file = m_dir.Write("COM5", {1, 2, 3});

    CSerialPort port;
    EXPECT_EQ(port.Open(PortAddress::Com(5)), OpenResult::SettingFailed);
    EXPECT_EQ(port.LastOpenError(), (PortError{PortErrorKind::NotASerialPort, ENOTTY}));
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(port.Open(PortAddress::Device(file)), OpenResult::SettingFailed);
    EXPECT_FALSE(port.IsOpen());
    port.Close();

    // It was closed again: another program can take the lock at once, and a later Open works.
    const int other = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);

    m_pty.LinkAsComPort(m_dir.Path(), 6);
    EXPECT_EQ(port.Open(PortAddress::Com(6)), OpenResult::Opened);
    EXPECT_EQ(port.LastOpenError(), PortError{});
}

// ---- Line settings ----

TEST_F(SerialPortTest, OpenReplacesWhateverSettingsThePortHad) {
    // Leave the port as some other program might: slow, 7E2, canonical, echoing, with hardware
    // and software flow control and every translation on.
    const int slave = m_pty.HoldSlaveOpen();
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    before.c_cflag &= ~(CLOCAL | CREAD);
    before.c_iflag |= IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP | INPCK | PARMRK | IGNBRK;
    before.c_oflag |= OPOST | ONLCR;
    before.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    ASSERT_EQ(::cfsetispeed(&before, B9600), 0);
    ASSERT_EQ(::cfsetospeed(&before, B9600), 0);
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &before), 0);

    CSerialPort port;
    OpenPty(port);

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(::cfgetispeed(&after), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B115200));
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | PARODD | CSTOPB | CRTSCTS), 0u) << "parity, stop, RTS/CTS";
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY), 0u) << "software flow control";
    EXPECT_EQ(after.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK | IGNBRK), 0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ECHOE | ISIG | IEXTEN), 0u);
}

// ---- Line speed of an open port ----

TEST_F(SerialPortTest, ChangeBaudRateSwitchesTheOpenLineAndItsWriteLimits) {
    CSerialPort port;
    OpenPty(port);
    const auto limitAt115200 = port.WriteLimit(1029);
    const auto block = Pattern(64);
    port.Write(block.data(), static_cast<std::uint32_t>(block.size()));

    ASSERT_TRUE(port.ChangeBaudRate(921600));
    // The far end of the pseudo-terminal sees the speed the port now runs at, the rest still raw.
    termios seen{};
    ASSERT_EQ(::tcgetattr(m_pty.MasterFd(), &seen), 0);
    EXPECT_EQ(::cfgetospeed(&seen), static_cast<speed_t>(B921600));
    EXPECT_EQ(::cfgetispeed(&seen), static_cast<speed_t>(B921600));
    EXPECT_EQ(seen.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(seen.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(port.BaudRate(), 921600u);
    EXPECT_LT(port.WriteLimit(1029), limitAt115200) << "the write limits follow the new speed";
    EXPECT_EQ(m_pty.Receive(block.size(), kReceiveLimit), block) << "bytes written before";

    // A rate the system has no setting for leaves the line as it was.
    EXPECT_FALSE(port.ChangeBaudRate(100000));
    ASSERT_EQ(::tcgetattr(m_pty.MasterFd(), &seen), 0);
    EXPECT_EQ(::cfgetospeed(&seen), static_cast<speed_t>(B921600));
    EXPECT_EQ(port.BaudRate(), 921600u);

    ASSERT_TRUE(port.ChangeBaudRate(115200));
    ASSERT_EQ(::tcgetattr(m_pty.MasterFd(), &seen), 0);
    EXPECT_EQ(::cfgetospeed(&seen), static_cast<speed_t>(B115200));

    port.Close();
    EXPECT_FALSE(port.ChangeBaudRate(921600)) << "a closed port has no line to switch";
}

// ---- Read ----

TEST_F(SerialPortTest, ReadTakesAWaitingByteAtOnce) {
    CSerialPort port;
    OpenPty(port);
    ASSERT_TRUE(m_pty.Send({0x43}));

    std::uint8_t buffer[1] = {0};
    const auto start = Clock::now();
    port.Read(buffer, 1);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(buffer[0], 0x43);
}

TEST_F(SerialPortTest, BytesThatArrivedBeforeOpenAreKeptAndComeFirst) {
    // A program had the port open when the device sent; Open flushes nothing.
    m_pty.HoldSlaveOpen();
    ASSERT_TRUE(m_pty.Send({0x06, 0x00, 0x43}));
    std::this_thread::sleep_for(100ms);

    CSerialPort port;
    OpenPty(port);
    ASSERT_TRUE(m_pty.Send({0x15}));

    std::array<std::uint8_t, 4> buffer{};
    const auto start = Clock::now();
    port.Read(buffer.data(), 4);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(buffer, (std::array<std::uint8_t, 4>{0x06, 0x00, 0x43, 0x15}));
}

// A reader of text (a profile's conversation) takes what has come without knowing how much
// will, and hands what it did not use back to the next reader, the transfer.
TEST_F(SerialPortTest, ReadAvailableReturnsWithTheFirstBytesAndPutBackBytesComeFirst) {
    CSerialPort port;
    OpenPty(port);
    ASSERT_TRUE(m_pty.Send({'l', 'o'}));
    std::this_thread::sleep_for(100ms);

    std::array<std::uint8_t, 16> buffer{};
    const auto start = Clock::now();
    ASSERT_EQ(port.ReadAvailable(buffer.data(), buffer.size(), 4000ms), 2u);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 2), "lo");

    const std::uint8_t unused[] = {'#', 'C'};
    port.PutBack(unused, sizeof unused);
    ASSERT_TRUE(m_pty.Send({'x'}));
    std::array<std::uint8_t, 3> three{};
    port.Read(three.data(), 3);
    EXPECT_EQ(three, (std::array<std::uint8_t, 3>{'#', 'C', 'x'}));

    port.PutBack(unused, sizeof unused);
    ASSERT_TRUE(m_pty.Send({'y'}));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(port.ReadAvailable(buffer.data(), 1, 4000ms), 1u);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_EQ(port.ReadAvailable(buffer.data(), buffer.size(), 4000ms), 1u)
        << "the put-back bytes alone, before the line's";
    EXPECT_EQ(buffer[0], 'C');
    EXPECT_EQ(port.ReadAvailable(buffer.data(), buffer.size(), 4000ms), 1u);
    EXPECT_EQ(buffer[0], 'y');
    EXPECT_EQ(port.ReadAvailable(buffer.data(), buffer.size(), 100ms), 0u) << "silence";

    // What was put back belongs to this opening of the port only.
    port.PutBack(unused, sizeof unused);
    port.Close();
    ASSERT_EQ(port.Open(PortAddress::Com(3)), OpenResult::Opened);
    EXPECT_EQ(port.ReadAvailable(buffer.data(), buffer.size(), 100ms), 0u);
}

// A pseudo-terminal has no DTR or RTS; a profile's step that sets them must hear so.
TEST_F(SerialPortTest, ModemLinesOnAPseudoTerminalAreNotSupported) {
    CSerialPort port;
    EXPECT_EQ(port.SetModemLines(true, std::nullopt), ModemLinesResult::Failed) << "not open";
    OpenPty(port);
    EXPECT_EQ(port.SetModemLines(true, false), ModemLinesResult::NotSupported);
    EXPECT_EQ(port.SetModemLines(std::nullopt, std::nullopt), ModemLinesResult::Set)
        << "nothing asked, nothing refused";
}

// The one test that waits out the whole read time-out, so it also stands for "silence leaves
// the buffer as the caller set it".
TEST_F(SerialPortTest, ReadOfTenGettingThreeReturnsAfterTheTimeoutWithTheRestUntouched) {
    CSerialPort port;
    OpenPty(port);

    // One byte waits before the read, two come while it waits, in two pieces; the zero byte
    // must arrive as a zero byte.
    ASSERT_TRUE(m_pty.Send({0x06}));
    std::thread device([this] {
        std::this_thread::sleep_for(200ms);
        m_pty.Send({0x43});
        std::this_thread::sleep_for(300ms);
        m_pty.Send({0x00});
    });

    std::array<std::uint8_t, 10> buffer;
    buffer.fill(kUntouched);
    const auto start = Clock::now();
    port.Read(buffer.data(), 10);
    const auto elapsed = Clock::now() - start;
    device.join();

    EXPECT_GE(elapsed, kReadTimeoutFloor);
    EXPECT_LT(elapsed, kReadTimeoutCeiling);
    const std::array<std::uint8_t, 10> expected = {0x06,       0x43,       0x00,       kUntouched,
                                                   kUntouched, kUntouched, kUntouched, kUntouched,
                                                   kUntouched, kUntouched};
    EXPECT_EQ(buffer, expected);
}

// A watcher listens in short slices and then hands the open port to the upgrade, which sets its
// own limit back: each read waits for the limit set when it starts, not the one of the Open.
TEST_F(SerialPortTest, ReadTimeoutSetOnTheOpenPortHoldsFromTheNextRead) {
    CSerialPort port;
    OpenPty(port);
    std::uint8_t byte = kUntouched;

    port.SetReadTimeout(300ms);
    auto start = Clock::now();
    port.Read(&byte, 1);
    EXPECT_LT(Clock::now() - start, kPromptly);

    port.SetReadTimeout(CSerialPort::kReadTimeout);
    start = Clock::now();
    port.Read(&byte, 1);
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, kReadTimeoutFloor);
    EXPECT_LT(elapsed, kReadTimeoutCeiling);
    EXPECT_EQ(byte, kUntouched);
}

// A watcher asks how long the device has been quiet, whichever reader took its last byte and
// whatever that byte was.
TEST_F(SerialPortTest, LastByteTimeIsWhenAReadLastTookABytesOffTheLine) {
    CSerialPort port;
    OpenPty(port);
    port.SetReadTimeout(300ms);
    std::array<std::uint8_t, 4> buffer{};
    port.Read(buffer.data(), 1);
    EXPECT_FALSE(port.LastByteTime()) << "nothing came since the Open";

    // A zero byte now, the second byte of the read later: the time is the later one's.
    ASSERT_TRUE(m_pty.Send({0x00}));
    std::thread device([this] {
        std::this_thread::sleep_for(150ms);
        m_pty.Send({0x06});
    });
    const auto start = Clock::now();
    port.Read(buffer.data(), 2);
    device.join();
    ASSERT_TRUE(port.LastByteTime());
    EXPECT_GE(*port.LastByteTime(), start + 150ms);
    EXPECT_LE(*port.LastByteTime(), Clock::now());
    const auto afterRead = *port.LastByteTime();

    port.Read(buffer.data(), 1);
    EXPECT_EQ(port.LastByteTime(), afterRead) << "a read that got nothing";

    ASSERT_TRUE(m_pty.Send({'C'}));
    EXPECT_EQ(port.ReadAvailable(buffer.data(), buffer.size(), 1000ms), 1u);
    ASSERT_TRUE(port.LastByteTime());
    EXPECT_GT(*port.LastByteTime(), afterRead);
    const auto afterReadAvailable = *port.LastByteTime();

    port.PutBack(buffer.data(), 1);
    EXPECT_EQ(port.ReadAvailable(buffer.data(), buffer.size(), 1000ms), 1u);
    EXPECT_EQ(port.LastByteTime(), afterReadAvailable) << "counted when it first came";

    port.Close();
    ASSERT_EQ(port.Open(PortAddress::Com(3)), OpenResult::Opened);
    EXPECT_FALSE(port.LastByteTime()) << "a new Open, a new line";
}

TEST_F(SerialPortTest, FarEndClosingEndsReadsAndWritesEarly) {
    CSerialPort port;
    OpenPty(port);

    std::thread device([this] {
        std::this_thread::sleep_for(100ms);
        m_pty.Send({0x01, 0x02});
        std::this_thread::sleep_for(300ms);
        m_pty.CloseMaster(); // the cable is pulled
    });

    std::array<std::uint8_t, 10> buffer;
    buffer.fill(kUntouched);
    auto start = Clock::now();
    port.Read(buffer.data(), 10);
    EXPECT_LT(Clock::now() - start, 2500ms) << "the hang-up did not end the read";
    device.join();
    EXPECT_EQ(buffer[0], 0x01);
    EXPECT_EQ(buffer[1], 0x02);
    EXPECT_EQ(buffer[2], kUntouched);

    // Once hung up, neither call waits: a write does not block on a device that takes nothing,
    // and a read does not wait out (or spin through) its time-out.
    const auto block = Pattern(1029);
    start = Clock::now();
    port.Write(block.data(), static_cast<std::uint32_t>(block.size()));
    port.Read(buffer.data(), 10);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(buffer[2], kUntouched);
}

// ---- Write, and bytes both ways ----

TEST_F(SerialPortTest, WriteOfADataBlockArrivesWhole) {
    CSerialPort port;
    OpenPty(port);
    const auto block = Pattern(1029);
    port.Write(block.data(), static_cast<std::uint32_t>(block.size()));
    EXPECT_EQ(m_pty.Receive(block.size(), kReceiveLimit), block);
}

TEST_F(SerialPortTest, WriteLargerThanTheDriverBufferWaitsUntilAllIsTaken) {
    CSerialPort port;
    OpenPty(port);
    // Far more than the kernel buffers between the two ends, so the driver takes it in pieces
    // and has to be waited for while the device reads slowly.
    const auto bytes = Pattern(256 * 1024);
    std::vector<std::uint8_t> received;
    std::thread device([&] {
        std::this_thread::sleep_for(200ms);
        received = m_pty.Receive(bytes.size(), 20s);
    });
    port.Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    device.join();
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
}

TEST_F(SerialPortTest, WriteToADeviceThatStoppedReadingEndsAtItsLimitAndDropsTheBytes) {
    CSerialPort port;
    OpenPty(port);
    // The device never reads: blocks pile up between the two ends until the driver takes no
    // more, and the write that then has to wait ends at its limit instead of waiting for ever.
    const auto block = Pattern(1029);
    const auto limit = port.WriteLimit(static_cast<std::uint32_t>(block.size()));
    WriteResult result = WriteResult::Written;
    auto elapsed = Clock::duration::zero();
    std::size_t taken = 0;
    for (int i = 0; i < 1000 && result == WriteResult::Written; ++i) {
        const auto start = Clock::now();
        result = port.Write(block.data(), static_cast<std::uint32_t>(block.size()));
        elapsed = Clock::now() - start;
        taken += result == WriteResult::Written ? block.size() : 0;
    }
    ASSERT_EQ(result, WriteResult::StoppedReading);
    EXPECT_GE(elapsed, limit - 20ms);
    EXPECT_LT(elapsed, limit + kPromptly);
    // What the port still held is dropped, so a device that reads again, or the next one on the
    // line, does not get a stale tail of blocks (a pseudo-terminal keeps only what its far end's
    // own buffer had taken); the line itself still works.
    std::size_t left = 0;
    for (auto got = m_pty.Receive(taken, 300ms); !got.empty(); got = m_pty.Receive(taken, 300ms))
        left += got.size();
    EXPECT_LE(left + block.size(), taken);
    EXPECT_EQ(port.Write(block.data(), static_cast<std::uint32_t>(block.size())),
              WriteResult::Written);
    EXPECT_EQ(m_pty.Receive(block.size(), kReceiveLimit), block);
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    CSerialPort port;
    OpenPty(port);
    const auto all = AllByteValues();

    port.Write(all.data(), 256);
    EXPECT_EQ(m_pty.Receive(256, kReceiveLimit), all);

    ASSERT_TRUE(m_pty.Send(all));
    std::vector<std::uint8_t> buffer(256, 0);
    const auto start = Clock::now();
    port.Read(buffer.data(), 256);
    EXPECT_LT(Clock::now() - start, kPromptly);
    EXPECT_EQ(buffer, all);
}

} // namespace
