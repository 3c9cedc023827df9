// The Windows programs under Wine: the Win32 serial backend and image stream against a real
// pseudo-terminal (win32-checks.exe, with this test playing the device), and upgrade-cli.exe
// judging images, failing on a missing port and upgrading the device simulator end to end.
#include "tests/support/ByteChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/JsonLines.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextLines.h"
#include "tests/windows/WineLink.h"
#include "tests/windows/WineSession.h"
#include "tests/windows/WineTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <termios.h>

namespace {

using namespace std::chrono_literals;

constexpr auto kPeerPoll = 100ms;       // how often the peer looks whether the program ended
constexpr auto kEchoReceiveLimit = 10s; // for the bytes that follow an ECHO command

// Settings that a program before us might have left on the line. The port's Open must replace
// every one of them, since it builds its settings from nothing.
void LeaveForeignSettings(int fd) {
    termios tio;
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    tio.c_iflag |= IXON | IXOFF;
    ::cfsetispeed(&tio, B9600);
    ::cfsetospeed(&tio, B9600);
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
}

// What the line runs at, in the terms of a Windows program's line settings; empty when it is
// 115200 bit/s, 8 data bits, no parity, one stop bit, no flow control, every byte passed as is.
std::string LineSettingProblems(int fd) {
    termios tio;
    if (::tcgetattr(fd, &tio) != 0)
        return "tcgetattr failed";
    std::string problems;
    auto note = [&problems](bool bad, const char* what) {
        if (bad)
            problems += std::string(problems.empty() ? "" : ", ") + what;
    };
    note(::cfgetospeed(&tio) != B115200, "output speed is not 115200");
    // An input speed of 0 means "the same as the output speed".
    note(::cfgetispeed(&tio) != B115200 && ::cfgetispeed(&tio) != B0, "input speed is not 115200");
    note((tio.c_cflag & CSIZE) != CS8, "not 8 data bits");
    note((tio.c_cflag & PARENB) != 0, "parity on");
    note((tio.c_cflag & CSTOPB) != 0, "two stop bits");
    note((tio.c_cflag & CRTSCTS) != 0, "RTS/CTS flow control");
    note((tio.c_iflag & (IXON | IXOFF)) != 0, "XON/XOFF flow control");
    note((tio.c_iflag & (ISTRIP | INLCR | IGNCR | ICRNL | PARMRK)) != 0, "input bytes altered");
    note((tio.c_oflag & OPOST) != 0, "output bytes altered");
    note((tio.c_lflag & (ICANON | ECHO | ISIG)) != 0, "line discipline not raw");
    return problems;
}

// Plays the device for win32-checks.exe at the master end of the pseudo-terminal, answering the
// commands of WineLink.h until BYE or until the program has ended.
class CLinePeer {
public:
    explicit CLinePeer(PseudoTerminal& pty) : m_pty(pty) {}

    void Serve(const std::atomic<bool>& programEnded) {
        while (std::optional<std::string> command = ReadLine(programEnded)) {
            m_commands.push_back(*command);
            if (*command + "\n" == WineLink::kBye)
                return;
            Answer(*command);
        }
    }

    const std::vector<std::string>& Commands() const { return m_commands; }

private:
    std::optional<std::string> ReadLine(const std::atomic<bool>& programEnded) {
        std::string line;
        for (;;) {
            const bool bEnded = programEnded.load();
            const std::vector<std::uint8_t> byte = m_pty.Receive(1, kPeerPoll);
            if (byte.empty()) {
                if (bEnded)
                    return std::nullopt; // nothing more will come
                continue;
            }
            if (byte[0] == '\n')
                return line;
            line += static_cast<char>(byte[0]);
        }
    }

    void Answer(const std::string& command) {
        const std::string echo = WineLink::kEcho;
        if (command.rfind(echo, 0) == 0) {
            const std::size_t count = std::stoul(command.substr(echo.size()));
            const std::vector<std::uint8_t> bytes = m_pty.Receive(count, kEchoReceiveLimit);
            EXPECT_EQ(bytes.size(), count) << "ECHO: the bytes after the command did not all come";
            m_pty.Send(bytes);
        } else if (command + "\n" == WineLink::kSendThree) {
            m_pty.Send(WineLink::kThreeBytes, sizeof WineLink::kThreeBytes);
        } else if (command + "\n" == WineLink::kSendOne) {
            m_pty.Send(&WineLink::kOneByte, 1);
        } else if (command + "\n" == WineLink::kHold) {
            Hold();
        } else if (command + "\n" == WineLink::kSpeed) {
            // The master's termios are the terminal's: the speed the Windows side set.
            termios tio{};
            const bool bChanged =
                ::tcgetattr(m_pty.MasterFd(), &tio) == 0 && ::cfgetospeed(&tio) == B921600;
            EXPECT_TRUE(bChanged) << "the line's speed after ChangeBaudRate";
            const char* answer = bChanged ? WineLink::kSettingsGood : WineLink::kSettingsBad;
            m_pty.Send(reinterpret_cast<const std::uint8_t*>(answer), std::strlen(answer));
        } else if (command + "\n" == WineLink::kSettings) {
            const std::string problems = LineSettingProblems(m_pty.MasterFd());
            EXPECT_EQ(problems, "") << "the line settings after Open";
            const char* answer =
                problems.empty() ? WineLink::kSettingsGood : WineLink::kSettingsBad;
            m_pty.Send(reinterpret_cast<const std::uint8_t*>(answer), std::strlen(answer));
        } else {
            ADD_FAILURE() << "unknown command from win32-checks.exe: \"" << command << "\"";
        }
    }

    // Software flow control set through the master stops the far end's output, so its writes
    // wait as on a device that reads nothing; the stop byte itself is swallowed by the terminal.
    void Hold() {
        const int fd = m_pty.MasterFd();
        termios settings{};
        ASSERT_EQ(::tcgetattr(fd, &settings), 0);
        const termios before = settings;
        settings.c_iflag |= IXON;
        ASSERT_EQ(::tcsetattr(fd, TCSANOW, &settings), 0);
        const std::uint8_t stop = before.c_cc[VSTOP];
        m_pty.Send(&stop, 1);
        std::this_thread::sleep_for(std::chrono::seconds(WineLink::kHoldSeconds));
        // Let through what the far end still held, then drop it with the rest.
        ::tcsetattr(fd, TCSANOW, &before);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ::tcflush(fd, TCIFLUSH);
    }

    PseudoTerminal& m_pty;
    std::vector<std::string> m_commands;
};

// The DLLs a Windows program imports, read from its PE import table; nothing when the file is
// no PE32+ program.
std::vector<std::string> ImportedDlls(const std::filesystem::path& program) {
    const std::vector<std::uint8_t> file = ReadFileBytes(program);
    auto u16 = [&file](std::size_t at) -> std::uint32_t {
        return at + 2 <= file.size() ? file[at] | file[at + 1] << 8 : 0;
    };
    auto u32 = [&file](std::size_t at) -> std::uint32_t {
        return at + 4 <= file.size()
                   ? static_cast<std::uint32_t>(file[at]) | file[at + 1] << 8 | file[at + 2] << 16 |
                         static_cast<std::uint32_t>(file[at + 3]) << 24
                   : 0;
    };
    std::vector<std::string> dlls;
    const std::size_t pe = u32(0x3C);
    if (u16(0) != 0x5A4D || u32(pe) != 0x4550 || u16(pe + 24) != 0x20B)
        return dlls;
    const std::size_t sectionCount = u16(pe + 6);
    const std::size_t optional = pe + 24;
    const std::size_t sections = optional + u16(pe + 20);
    // Section table: virtual address and size at +12 and +8, file offset at +20, 40 bytes each.
    auto fileOffset = [&](std::uint32_t rva) -> std::size_t {
        for (std::size_t i = 0; i < sectionCount; ++i) {
            const std::size_t header = sections + 40 * i;
            const std::uint32_t start = u32(header + 12);
            const std::uint32_t size = std::max(u32(header + 8), u32(header + 16));
            if (rva >= start && rva < start + size)
                return u32(header + 20) + (rva - start);
        }
        return file.size();
    };
    // Data directory 1 of a PE32+ optional header: the import descriptors, 20 bytes each, the
    // DLL's name at +12, ended by an empty one.
    for (std::size_t descriptor = fileOffset(u32(optional + 120));
         descriptor + 20 <= file.size() && u32(descriptor + 12) != 0; descriptor += 20) {
        std::string name;
        for (std::size_t at = fileOffset(u32(descriptor + 12)); at < file.size() && file[at] != 0;
             ++at)
            name += static_cast<char>(std::tolower(file[at]));
        dlls.push_back(name);
    }
    return dlls;
}

// Statically linked: a program of ours needs nothing beside it that Windows does not bring.
TEST(WindowsBuild, ProgramsNeedNoDllBeyondWindowsOwn) {
    const std::filesystem::path build = UPGRADE_WINDOWS_BUILD_DIR;
    const std::set<std::string> kWindowsOwn = {
        "kernel32.dll", "user32.dll", "gdi32.dll",  "comctl32.dll", "comdlg32.dll", "advapi32.dll",
        "shell32.dll",  "ole32.dll",  "msvcrt.dll", "ntdll.dll",    "uxtheme.dll",  "shlwapi.dll"};
    int nChecked = 0;
    for (const char* relative :
         {"cli/upgrade-cli.exe", "app/upgrade-utility.exe", "ui/win32-station/upgrade-station.exe",
          "serials-cli/upgrade-serials.exe"}) {
        const auto program = build / relative;
        if (!std::filesystem::exists(program))
            continue;
        ++nChecked;
        const std::vector<std::string> dlls = ImportedDlls(program);
        EXPECT_NE(std::find(dlls.begin(), dlls.end(), "kernel32.dll"), dlls.end())
            << relative << ": no import table read";
        for (const std::string& dll : dlls)
            EXPECT_TRUE(kWindowsOwn.contains(dll)) << relative << " needs " << dll;
    }
    if (nChecked == 0)
        GTEST_SKIP() << "no Windows program in " << build << "; run make windows";
}

TEST_F(WineTest, Win32SerialPortAndImageStreamPassTheirChecks) {
    PseudoTerminal pty;
    LeaveForeignSettings(pty.MasterFd());
    s_session.MapPort(WineLink::kPeerPort, pty.SlavePath());
    s_session.MapPort(WineLink::kPeerPortHigh, pty.SlavePath());
    s_session.MapPort(WineLink::kNotSerialPort, "/dev/null");
    s_session.UnmapPort(WineLink::kGonePort);

    std::atomic<bool> bEnded{false};
    CommandResult result;
    std::thread program([&] {
        result = s_session.Run(s_session.WindowsBuildFile("tests/windows/win32-checks.exe"), {});
        bEnded = true;
    });
    CLinePeer peer(pty);
    peer.Serve(bEnded);
    program.join();

    ExpectAllChecksPassed(result, "win32-checks.exe");
    ASSERT_FALSE(peer.Commands().empty());
    EXPECT_EQ(peer.Commands().back() + "\n", WineLink::kBye) << "the conversation broke off";
}

// The verdicts of upgrade-cli.exe --info, through the Windows image stream and console.
TEST_F(WineTest, CliInfoJudgesImagesAsBrowseDoes) {
    struct Case {
        const char* fileName;
        std::vector<std::uint8_t> bytes; // empty: no file
        int exitCode;
        const char* out;
    };
    std::vector<std::uint8_t> badSignature = MakeImageBytes(100);
    badSignature[0] = 0xD1;
    const Case kCases[] = {
        {"good.bin", MakeImageBytes(1500, 1, 24, 6, 30), 0,
         "File verified!\nVersion: 240630\nPayload: 1500 bytes\n"},
        {"bad.bin", badSignature, 3, "Invalid File!\n"},
        {"missing.bin", {}, 2, "File NOT found!\n"},
        // Cyrillic and Greek together: no ANSI code page holds both, only the wide command
        // line carries the name.
        {"\u043f\u0440\u043e\u0448\u0438\u0432\u043a\u0430-\u03a9.bin",
         MakeImageBytes(1500, 1, 24, 6, 30), 0,
         "File verified!\nVersion: 240630\nPayload: 1500 bytes\n"},
    };
    TempDir dir;
    for (const Case& c : kCases) {
        if (!c.bytes.empty())
            dir.Write(c.fileName, c.bytes);
        const CommandResult result =
            s_session.Run(s_session.WindowsBuildFile("cli/upgrade-cli.exe"),
                          {"--info", CWineSession::WindowsPath(dir / c.fileName)});
        EXPECT_EQ(result.exitCode, c.exitCode) << c.fileName << ": " << result.err;
        EXPECT_EQ(WithoutCarriageReturns(result.out), c.out) << c.fileName;
    }
}

// Under Wine a port whose device has gone opens and then refuses the settings; the operator
// learns the same as for a port that does not open at all.
TEST_F(WineTest, CliExplainsAPortWhoseDeviceHasGone) {
    s_session.UnmapPort(WineLink::kGonePort);
    TempDir dir;
    dir.Write("image.bin", MakeImageBytes(3000));
    const CommandResult result =
        s_session.Run(s_session.WindowsBuildFile("cli/upgrade-cli.exe"),
                      {"--port", "COM" + std::to_string(WineLink::kGonePort),
                       CWineSession::WindowsPath(dir / "image.bin")});
    EXPECT_EQ(result.exitCode, 4) << result.err;
    EXPECT_EQ(WithoutCarriageReturns(result.out), "File verified!\nCannot open COM Port!\n");
    // The system's own reason follows the port (win32-checks.exe checks the texts).
    const std::string err = WithoutCarriageReturns(result.err);
    EXPECT_NE(err.find("upgrade-cli: cannot open "), std::string::npos) << err;
    EXPECT_EQ(err.find("error "), std::string::npos) << "no system text: " << err;
}

// The window's resources and its dialog, built by the Win32 adapter, against the template;
// needs a display, which a virtual X server gives.
TEST_F(WineTest, DialogMatchesItsTemplate) {
    const auto program = s_session.WindowsBuildFile("app/upgrade-utility.exe");
    const auto checks = s_session.WindowsBuildFile("tests/windows/dialog-checks.exe");
    if (!std::filesystem::exists(program) || !std::filesystem::exists(checks))
        GTEST_SKIP() << "the Windows build has no window; run make windows";
    const std::string xvfb = FindProgram("Xvfb");
    if (xvfb.empty())
        GTEST_SKIP()
            << "Xvfb is not installed (Debian: apt-get install xvfb); make test installs it";

    // Xvfb picks a free display and names it on standard output.
    ChildProcess server(xvfb,
                        {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    const std::string display = server.FirstLine();
    ASSERT_FALSE(display.empty()) << "Xvfb did not start";
    ::setenv("DISPLAY", (":" + display).c_str(), 1);
    const CommandResult result = s_session.Run(checks, {CWineSession::WindowsPath(program)});
    ::unsetenv("DISPLAY");

    ExpectAllChecksPassed(result, "dialog-checks.exe");
}

TEST_F(WineTest, CliUpgradesTheDeviceSimulator) {
#ifndef DEVICE_SIM_PATH
    GTEST_SKIP() << "device-sim is not part of this build";
#else
    TempDir dir;
    // Three full blocks and a short one, so the fill of the last block is on the line too.
    const std::vector<std::uint8_t> image = MakeImageBytes(3 * 1024 + 500, 1, 25, 1, 31);
    dir.Write("image.bin", image);
    const auto received = dir / "received.bin";

    // device-sim puts its own link where the prefix expects COM3.
    const auto link = s_session.PortLink(WineLink::kDevicePort);
    LinkedDeviceSim simulator(DEVICE_SIM_PATH, link, received);
    ASSERT_FALSE(simulator.FarEnd().empty()) << "device-sim did not start";

    const CommandResult result =
        s_session.Run(s_session.WindowsBuildFile("cli/upgrade-cli.exe"),
                      {"--port", "COM" + std::to_string(WineLink::kDevicePort),
                       CWineSession::WindowsPath(dir / "image.bin")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WithoutCarriageReturns(result.out),
              "File verified!\nConnecting.... Connected.\nInitializing.... Complete.\n"
              "Upgrading....\nUpgrade successful!\n");

    EXPECT_EQ(simulator.Wait(), 0) << simulator.Err();
    EXPECT_NE(simulator.LastErrLine().find("intact"), std::string::npos) << simulator.Err();
    EXPECT_TRUE(SameBytes(ReadFileBytes(received), PayloadOf(image)));
#endif
}

// The built-in uboot profile through the Win32 port: the countdown stopped and loady typed
// before the transfer, on the same open port, and the device's crc32 proving the image after it.
TEST_F(WineTest, CliRunsTheUbootProfileAroundTheTransfer) {
#ifndef DEVICE_SIM_PATH
    GTEST_SKIP() << "device-sim is not part of this build";
#else
    TempDir dir;
    constexpr std::size_t kPayloadSize = 3 * 1024 + 500;
    const std::vector<std::uint8_t> image = MakeImageBytes(kPayloadSize, 1, 25, 1, 31);
    dir.Write("image.bin", image);
    std::ostringstream crc32Command;
    crc32Command << "Sending \"crc32 0x41000000 0x" << std::hex << kPayloadSize << "\\r\"... Done.";
    LinkedDeviceSim simulator(DEVICE_SIM_PATH, s_session.PortLink(WineLink::kDevicePort),
                              dir / "received.bin", {"--console", "uboot"});
    ASSERT_FALSE(simulator.FarEnd().empty()) << "device-sim did not start";

    const CommandResult result =
        s_session.Run(s_session.WindowsBuildFile("cli/upgrade-cli.exe"),
                      {"--port", "COM" + std::to_string(WineLink::kDevicePort), "--profile",
                       "uboot", CWineSession::WindowsPath(dir / "image.bin")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::vector<std::string> lines = Lines(WithoutCarriageReturns(result.out));
    for (const std::string& line : {std::string("Sending \" \" until \"=> \"... Done."),
                                    std::string("Sending \"loady 0x41000000\\r\"... Done."),
                                    std::string("Upgrade successful!"), crc32Command.str(),
                                    std::string("Verifying.... Verified.")})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
            << "no line " << line << " in:\n"
            << result.out;

    EXPECT_EQ(simulator.Wait(), 0) << simulator.Err();
    // The keys come every 0.1 s from the start, so one may already wait when the countdown shows.
    EXPECT_TRUE(simulator.Err().find("a key stopped the autoboot countdown") != std::string::npos ||
                simulator.Err().find("a key that came before the countdown stopped it") !=
                    std::string::npos)
        << simulator.Err();
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "received.bin"), PayloadOf(image)));
#endif
}

// A match step under Windows' own build of the expression engine: a capture from device-sim's
// U-Boot printenv goes into the record, and an expression with nested repetition against a line
// that almost matches fails its step at the time-out instead of searching on.
TEST_F(WineTest, CliMatchStepsCaptureAndEndAtTheirTimeOut) {
#ifndef DEVICE_SIM_PATH
    GTEST_SKIP() << "device-sim is not part of this build";
#else
    struct Case {
        const char* name;
        std::string serial; // what the console's printenv says serial# is
        std::string match;
        int exitCode;
        std::string line; // a line of the output
    };
    const Case cases[] = {
        {"capture", "VB24-0001", R"(^serial#=(\S+)$)", 0, "Verifying.... Verified."},
        {"nested repetition", std::string(34, 'a'), R"(^serial#=(a+)+b)", 5,
         "Step before 3 failed: waited 3 s for a line matching \"^serial#=(a+)+b\"; the device "
         "last said \"serial#=" +
             std::string(34, 'a') + "\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<std::uint8_t> image = MakeImageBytes(2 * 1024 + 100, 1, 25, 1, 31);
        dir.Write("image.bin", image);
        const std::string profile = "name = \"wine-serial\"\n"
                                    "[[before]]\nsend = \" \"\nevery = 0.1\nuntil = \"=> \"\n"
                                    "timeout = 20\n"
                                    "[[before]]\nsend = \"printenv serial#\\r\"\n"
                                    "[[before]]\nmatch = '" +
                                    c.match +
                                    "'\ninto = [\"serial\"]\ntimeout = 3\n"
                                    "[[before]]\nsend = \"loady 0x41000000\\r\"\n"
                                    "[[after]]\nexpect = \"=> \"\nverify = true\n";
        dir.Write("serial.toml", {profile.begin(), profile.end()});
        LinkedDeviceSim simulator(DEVICE_SIM_PATH, s_session.PortLink(WineLink::kDevicePort),
                                  dir / "received.bin",
                                  {"--console", "uboot", "--env", "serial#=" + c.serial});
        ASSERT_FALSE(simulator.FarEnd().empty()) << "device-sim did not start";

        const CommandResult result =
            s_session.Run(s_session.WindowsBuildFile("cli/upgrade-cli.exe"),
                          {"--port", "COM" + std::to_string(WineLink::kDevicePort), "--profile",
                           CWineSession::WindowsPath(dir / "serial.toml"), "--report",
                           CWineSession::WindowsPath(dir / "units.jsonl"),
                           CWineSession::WindowsPath(dir / "image.bin")});
        EXPECT_EQ(result.exitCode, c.exitCode) << result.out << result.err;
        const std::vector<std::string> lines = Lines(WithoutCarriageReturns(result.out));
        const std::string port = "COM" + std::to_string(WineLink::kDevicePort) + ": ";
        EXPECT_NE(std::find(lines.begin(), lines.end(), port + c.line), lines.end())
            << "no line " << c.line << " in:\n"
            << result.out;
        const std::vector<nlohmann::json> records = ReadJsonLines(dir / "units.jsonl");
        ASSERT_EQ(records.size(), 1u);
        if (c.exitCode == 0)
            EXPECT_EQ(records[0]["captured"]["serial"], c.serial);
        else
            EXPECT_EQ(records[0]["step"], "before 3");
    }
#endif
}

// A profile of the user's own, by its bare name from %APPDATA%\upgrade-utility\profiles: one for
// a menu bootloader, which the built-ins do not know.
TEST_F(WineTest, CliFindsTheUsersProfileInAppData) {
#ifndef DEVICE_SIM_PATH
    GTEST_SKIP() << "device-sim is not part of this build";
#else
    const std::filesystem::path appData = s_session.AppDataFolder();
    ASSERT_FALSE(appData.empty()) << "Wine did not say where %APPDATA% is";
    const std::filesystem::path folder = appData / "upgrade-utility" / "profiles";
    std::filesystem::create_directories(folder);
    const std::filesystem::path profileFile = folder / "wine-menu-board.toml";
    std::ofstream(profileFile)
        << "name = \"menu-board\"\n"
           "[[before]]\nexpect = \"Select: \"\n"
           "[[before]]\nsend = \"1\"\n"
           "[[after]]\nexpect = \"Download complete: ${payload_size} bytes\"\n"
           "fail = [\"Download failed\"]\nverify = true\n";

    TempDir dir;
    const std::vector<std::uint8_t> image = MakeImageBytes(2 * 1024 + 100, 1, 25, 1, 31);
    dir.Write("image.bin", image);
    LinkedDeviceSim simulator(DEVICE_SIM_PATH, s_session.PortLink(WineLink::kDevicePort),
                              dir / "received.bin", {"--console", "menu"});
    ASSERT_FALSE(simulator.FarEnd().empty()) << "device-sim did not start";

    const CommandResult result =
        s_session.Run(s_session.WindowsBuildFile("cli/upgrade-cli.exe"),
                      {"--port", "COM" + std::to_string(WineLink::kDevicePort), "--profile",
                       "wine-menu-board", CWineSession::WindowsPath(dir / "image.bin")});
    std::filesystem::remove(profileFile);
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(WithoutCarriageReturns(result.out),
              "File verified!\nWaiting for \"Select: \"... Done.\nSending \"1\"... Done.\n"
              "Connecting.... Connected.\nInitializing.... Complete.\nUpgrading....\n"
              "Upgrade successful!\nVerifying.... Verified.\n");
    EXPECT_EQ(simulator.Wait(), 0) << simulator.Err();
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "received.bin"), PayloadOf(image)));
#endif
}

// Two mapped COM ports upgraded at once by upgrade-cli.exe: the station's threads on the Win32
// serial backend, each port's lines prefixed, a report line for each unit.
TEST_F(WineTest, CliUpgradesTwoPortsAtOnce) {
#ifndef DEVICE_SIM_PATH
    GTEST_SKIP() << "device-sim is not part of this build";
#else
    TempDir dir;
    const std::vector<std::uint8_t> image = MakeImageBytes(20 * 1024 + 300, 1, 25, 1, 31);
    dir.Write("image.bin", image);
    constexpr int kSecondDevicePort = 4;
    std::vector<std::unique_ptr<LinkedDeviceSim>> simulators;
    for (const int port : {WineLink::kDevicePort, kSecondDevicePort}) {
        simulators.push_back(std::make_unique<LinkedDeviceSim>(
            DEVICE_SIM_PATH, s_session.PortLink(port), dir / ("received" + std::to_string(port))));
        ASSERT_FALSE(simulators.back()->FarEnd().empty()) << "device-sim did not start";
    }

    const CommandResult result = s_session.Run(s_session.WindowsBuildFile("cli/upgrade-cli.exe"),
                                               {"--port", "COM3", "--port", "COM4", "--report",
                                                CWineSession::WindowsPath(dir / "units.jsonl"),
                                                CWineSession::WindowsPath(dir / "image.bin")});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    const std::string out = WithoutCarriageReturns(result.out);
    EXPECT_NE(out.find("COM3: Upgrade successful!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("COM4: Upgrade successful!\n"), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("COM3: passed\nCOM4: passed\n2 passed, 0 failed\n")) << out;

    for (std::size_t i = 0; i < simulators.size(); ++i) {
        EXPECT_EQ(simulators[i]->Wait(), 0) << simulators[i]->Err();
        const int port = i == 0 ? WineLink::kDevicePort : kSecondDevicePort;
        EXPECT_EQ(ReadFileBytes(dir / ("received" + std::to_string(port))), PayloadOf(image));
    }
    std::ifstream report(dir / "units.jsonl");
    int nPassed = 0;
    for (std::string line; std::getline(report, line);)
        nPassed += line.find("\"result\":\"passed\"") != std::string::npos ? 1 : 0;
    EXPECT_EQ(nPassed, 2);
#endif
}

// Ctrl-C at a station of upgrade-cli.exe: the unit in flight is recorded interrupted, the
// port is released and the run ends with 130. The device is paced, so the unit surely runs when
// the Ctrl-C comes; a read that the cancel meets just as it starts must end too.
TEST_F(WineTest, CliStationEndsOnCtrlCWithInterruptedRecords) {
#ifndef DEVICE_SIM_PATH
    GTEST_SKIP() << "device-sim is not part of this build";
#else
    TempDir dir;
    dir.Write("image.bin", MakeImageBytes(200 * 1024, 1, 25, 1, 31));
    DeviceSimProcess simulator(DEVICE_SIM_PATH,
                               {"--link", s_session.PortLink(WineLink::kDevicePort).string(),
                                "--baud", "115200", "--units", "2", "--gap", "30"});
    ASSERT_FALSE(simulator.FarEnd().empty()) << "device-sim did not start";

    const auto report = dir / "units.jsonl";
    auto cli = s_session.Launch(s_session.WindowsBuildFile("cli/upgrade-cli.exe"),
                                {"--port", "COM" + std::to_string(WineLink::kDevicePort),
                                 "--report", CWineSession::WindowsPath(report),
                                 CWineSession::WindowsPath(dir / "image.bin")});
    ASSERT_TRUE(cli->WaitForOut("COM3: Upgrading....", std::chrono::seconds(60)))
        << cli->Out() << cli->Err();
    cli->Signal(SIGINT);
    EXPECT_EQ(cli->Wait(std::chrono::seconds(60)), 130) << cli->Out() << cli->Err();
    EXPECT_NE(WithoutCarriageReturns(cli->Out()).find("0 passed, 0 failed, 1 interrupted\n"),
              std::string::npos)
        << cli->Out();

    std::ifstream in(report);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"result\":\"interrupted\""), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("\"exit_code\":130"), std::string::npos) << lines[0];
#endif
}

} // namespace
