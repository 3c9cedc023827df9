// upgrade-cli with a device profile: the steps before and after the transfer on one open port,
// against a U-Boot-like console played on a real pseudo-terminal.
#include "common/Crc32.h"
#include "profile/BuiltinProfiles.h"
#include "profile/DeviceProfile.h"
#include "tests/support/ByteChecks.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/ScriptedReceiver.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextLines.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace ymodem;

namespace {

constexpr std::chrono::milliseconds kPoll{50};

// A boot loader's console on the master side of a pseudo-terminal, as U-Boot behaves: a banner
// with its autoboot countdown, then either a "=> " prompt once a key comes (with loady and crc32
// as U-Boot answers them, the typed commands echoed), or, when it boots away, a last line and
// silence.
class ConsoleDevice {
public:
    enum class Kind { Prompt, BootsAway };

    ConsoleDevice(PseudoTerminal& pty, Kind kind) : m_pty(pty), m_kind(kind) {
        m_pty.HoldSlaveOpen(); // the banner waits for the upgrade to open the port
        m_thread = std::thread([this] { Loop(); });
    }
    ~ConsoleDevice() {
        m_bStop = true;
        m_thread.join();
    }

    // The command lines typed at the prompt, each without its "\r".
    std::vector<std::string> Commands() {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    std::vector<std::uint8_t> Loaded() {
        std::lock_guard lock(m_mutex);
        return m_loaded;
    }

private:
    void Say(const std::string& text) {
        m_pty.Send(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }

    // The next byte, or none once the test ends.
    bool NextByte(std::uint8_t& byte) {
        while (!m_bStop) {
            const auto got = m_pty.Receive(1, kPoll);
            if (!got.empty()) {
                byte = got[0];
                return true;
            }
        }
        return false;
    }

    void Loop() {
        Say("\r\nU-Boot 2024.01\r\n\r\nHit any key to stop autoboot:  2 ");
        if (m_kind == Kind::BootsAway) {
            Say("\b\b\b 0 \r\nStarting kernel ...\r\n");
            return;
        }
        std::uint8_t key = 0;
        if (!NextByte(key))
            return;
        Say("\b\b\b 0 \r\n=> ");
        std::string line;
        for (std::uint8_t byte = 0; NextByte(byte);) {
            if (byte != '\r') {
                line += static_cast<char>(byte);
                continue;
            }
            Say(line + "\r\n");
            {
                std::lock_guard lock(m_mutex);
                m_commands.push_back(line);
            }
            Obey(line);
            line.clear();
            Say("=> ");
        }
    }

    void Obey(const std::string& command) {
        if (command.starts_with("loady")) {
            Say("## Ready for binary (ymodem) download to 0x41000000 at 115200 bps...\r\n");
            const std::vector<std::uint8_t> loaded = ReceiveYmodem();
            char total[96];
            std::snprintf(total, sizeof total, "## Total Size      = 0x%08zx = %zu Bytes\r\n",
                          loaded.size(), loaded.size());
            Say(total);
            std::lock_guard lock(m_mutex);
            m_loaded = loaded;
        } else if (command.starts_with("crc32 ")) {
            CCrc32 crc;
            std::lock_guard lock(m_mutex);
            crc.Update(m_loaded.data(), m_loaded.size());
            Say("crc32 for 41000000 ... 41001387 ==> " + CCrc32::ToHex(crc.Value()) + "\r\n");
        } else {
            Say("Unknown command '" + command + "' - try 'help'\r\n");
        }
    }

    // As loady: 'C' each half second until the header block comes, then ACK and 'C' to it, ACK
    // to each data block, ACK and 'C' to EOT, ACK to the end block.
    std::vector<std::uint8_t> ReceiveYmodem() {
        std::vector<LineFrame> frames;
        bool bEotSeen = false;
        while (!m_bStop) {
            auto first = m_pty.Receive(1, std::chrono::milliseconds(500));
            if (first.empty()) {
                if (frames.empty())
                    Say("C");
                continue;
            }
            const std::size_t rest = first[0] == SOH ? 132 : first[0] == STX ? 1028 : 0;
            LineFrame frame{first};
            while (frame.bytes.size() < rest + 1 && !m_bStop) {
                const auto more = m_pty.Receive(rest + 1 - frame.bytes.size(), kPoll);
                frame.bytes.insert(frame.bytes.end(), more.begin(), more.end());
            }
            frames.push_back(frame);
            if (frame.IsEot()) {
                bEotSeen = true;
                Say("\x06"
                    "C");
            } else if (frame.IsHeaderOrEnd() && bEotSeen) {
                Say("\x06");
                break;
            } else if (frame.IsHeaderOrEnd()) {
                Say("\x06"
                    "C");
            } else {
                Say("\x06");
            }
        }
        return PayloadFromFrames(frames);
    }

    PseudoTerminal& m_pty;
    Kind m_kind;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;
    std::vector<std::string> m_commands;
    std::vector<std::uint8_t> m_loaded;
    std::thread m_thread;
};

constexpr std::uint32_t kPayloadSize = 5000; // 0x1388

struct UnitCase {
    const char* name;
    ConsoleDevice::Kind device;
    std::string profileText; // empty: the built-in uboot
    std::vector<std::string> extraArgs;
    int exitCode;
    std::vector<std::string> outLines; // each a whole line of standard output, in order
    friend void PrintTo(const UnitCase& c, std::ostream* os) { *os << c.name; }
};

class CliProfileUnit : public ::testing::TestWithParam<UnitCase> {};

TEST_P(CliProfileUnit, EndsWithTheStepsVerdict) {
    const UnitCase& c = GetParam();
    TempDir dir;
    const auto imageBytes = MakeImageBytes(kPayloadSize);
    const auto image = dir.Write("fw.bin", imageBytes);
    std::string profile = "uboot";
    if (!c.profileText.empty())
        profile = dir.Write("board.toml", {c.profileText.begin(), c.profileText.end()}).string();
    PseudoTerminal pty;
    ConsoleDevice device(pty, c.device);

    std::vector<std::string> args = {"--port", pty.SlavePath(), "--profile", profile};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    args.push_back(image.string());
    const CommandResult cli = RunCommand(UPGRADE_CLI_PATH, args);
    EXPECT_EQ(cli.exitCode, c.exitCode) << cli.out << cli.err;
    EXPECT_TRUE(HasLinesInOrder(cli.out, c.outLines)) << cli.out;
    if (c.exitCode == 8 || c.exitCode == 0) {
        EXPECT_TRUE(SameBytes(device.Loaded(), PayloadOf(imageBytes)));
        EXPECT_EQ(device.Commands(),
                  (std::vector<std::string>{"loady 0x41000000", "crc32 0x41000000 0x1388"}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Units, CliProfileUnit,
    ::testing::Values(
        UnitCase{"Verified",
                 ConsoleDevice::Kind::Prompt,
                 "",
                 {},
                 0,
                 {"File verified!", "Sending \" \" until \"=> \"... Done.",
                  "Sending \"loady 0x41000000\\r\"... Done.", "Connecting.... Connected.",
                  "Upgrade successful!", "Waiting for \"=> \"... Done.",
                  "Sending \"crc32 0x41000000 0x1388\\r\"... Done.", "Verifying.... Verified."}},
        UnitCase{"WrongCrc",
                 ConsoleDevice::Kind::Prompt,
                 "",
                 {"--set", "payload_crc32=00000000"},
                 8,
                 {"Upgrade successful!", "Verifying.... Failed.",
                  "Step after 3 failed: the device said \"crc32 for 41000000 ... 41001387 ==> " +
                      [] {
                          CCrc32 crc;
                          const auto payload = PayloadOf(MakeImageBytes(kPayloadSize));
                          crc.Update(payload.data(), payload.size());
                          return CCrc32::ToHex(crc.Value());
                      }() +
                      "\""}},
        UnitCase{"MissingPrompt",
                 ConsoleDevice::Kind::BootsAway,
                 "name = \"quick\"\n[[before]]\nexpect = \"=> \"\ntimeout = 1\n",
                 {},
                 5,
                 {"File verified!", "Waiting for \"=> \"... Failed.",
                  "Step before 1 failed: waited 1 s for \"=> \"; the device last said "
                  "\"Starting kernel ...\""}},
        UnitCase{"NoModemLinesOnAPseudoTerminal",
                 ConsoleDevice::Kind::Prompt,
                 "name = \"reset\"\n[[before]]\nlines = { dtr = true, rts = false }\n",
                 {},
                 5,
                 {"File verified!", "Setting DTR on, RTS off... Failed.",
                  "Step before 1 failed: this port has no modem control lines (DTR, RTS) to "
                  "set"}}),
    [](const ::testing::TestParamInfo<UnitCase>& testInfo) {
        return std::string(testInfo.param.name);
    });

// The built-in uboot profile against device-sim's U-Boot console from its power-on: the countdown
// stopped, loady, the transfer, crc32 over what arrived. A console that lies about the CRC
// (crc-wrong) took the image but does not confirm it: exit 8, the step named. A load address
// with a 'C' in it is echoed and printed in the "Ready for binary" line before the console's own
// 'C': the header block waits for that one, with either replies.
TEST(CliProfileAgainstDeviceSim, UbootProfileFromPowerOnToProof) {
    struct Case {
        const char* name;
        std::vector<std::string> fault;
        std::vector<std::string> cliArgs;
        int exitCode;
        std::string lastLine;
    };
    const std::string kStrictUboot = "strict-uboot.toml";
    const Case cases[] = {
        {"verified", {}, {}, 0, "Verifying.... Verified."},
        {"crc-wrong", {"--fault", "crc-wrong"}, {}, 8, "Step after 3 failed: the device said"},
        {"address-with-c", {}, {"--set", "load_address=0x4C000000"}, 0, "Verifying.... Verified."},
        {"address-with-c-strict",
         {},
         {"--profile", kStrictUboot, "--set", "load_address=0x4C000000"},
         0,
         "Verifying.... Verified."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto imageBytes = MakeImageBytes(kPayloadSize);
        const auto image = dir.Write("fw.bin", imageBytes);
        std::vector<std::string> extra = {"--console", "uboot"};
        extra.insert(extra.end(), c.fault.begin(), c.fault.end());
        LinkedDeviceSim device(DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(dir.Path(), 1),
                               dir / "received.bin", extra);
        ASSERT_TRUE(device.Ready()) << device.Err();
        // The built-in profile's steps with the strict replies, which fail at once on a header
        // block sent into text.
        std::string strictText(*BuiltinProfileText("uboot"));
        const std::string tolerant = "replies = \"tolerant\"";
        ASSERT_NE(strictText.find(tolerant), std::string::npos);
        strictText.replace(strictText.find(tolerant), tolerant.size(), "replies = \"strict\"");
        const auto strictProfile = dir.Write(kStrictUboot, {strictText.begin(), strictText.end()});
        std::vector<std::string> args = {"--port", device.Link().string()};
        for (const std::string& arg : c.cliArgs)
            args.push_back(arg == kStrictUboot ? strictProfile.string() : arg);
        if (std::find(args.begin(), args.end(), "--profile") == args.end())
            args.insert(args.end(), {"--profile", "uboot"});
        args.push_back(image.string());
        const CommandResult cli = RunCommand(UPGRADE_CLI_PATH, args);
        EXPECT_EQ(cli.exitCode, c.exitCode) << cli.out << cli.err;
        EXPECT_TRUE(
            HasLinesInOrder(cli.out, {"Upgrade successful!", "Waiting for \"=> \"... Done."}))
            << cli.out;
        EXPECT_NE(cli.out.find(c.lastLine), std::string::npos) << cli.out;
        EXPECT_EQ(device.Wait(), 0) << device.Err(); // the image arrived intact either way
        EXPECT_TRUE(SameBytes(ReadFileBytes(device.Received()), PayloadOf(imageBytes)));
    }
}

struct BadProfileCase {
    const char* name;
    std::string text;
    std::vector<std::string> extraArgs;
    std::string complaint; // after the profile's path; an option's fault (--...) stands alone
    std::string path = {}; // the profile given in place of text written to bad.toml
};

// Every fault is told before the port opens: the device hears nothing at all.
TEST(CliBadProfile, ExitsWithUsageNamingFileAndLineBeforeAnyByteGoesOut) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(100));
    const std::string fifo = (dir / "profile.fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = (dir / "folder.toml").string();
    std::filesystem::create_directory(folder);
    const std::string tooLarge =
        dir.Write("large.toml", std::vector<std::uint8_t>(kMaxProfileFileBytes + 1, '#')).string();
    const std::string uses = "name = \"x\"\n[variables]\nload_address = \"0x1\"\n[[before]]\n"
                             "send = \"loady ${load_address}\\r\"\n";
    const std::vector<BadProfileCase> cases = {
        {"NotToml", "name = \"x\"\n[[before]\n", {}, ":2: not TOML"},
        {"UnknownKey", "name = \"x\"\ncolour = \"red\"\n", {}, ":2: unknown key \"colour\""},
        {"TwoActions",
         "name = \"x\"\n[[before]]\nsend = \"a\"\nexpect = \"b\"\n",
         {},
         ":2: step before 1 has 2 actions"},
        {"NoAction", "name = \"x\"\n[[after]]\ntimeout = 3\n", {}, ":2: "},
        {"ZeroTimeout",
         "name = \"x\"\n[[before]]\nexpect = \"a\"\ntimeout = 0\n",
         {},
         ":4: \"timeout\" must be a number of seconds above 0"},
        {"UndefinedVariable",
         "name = \"x\"\n\n[[before]]\nsend = \"${nothing}\"\n",
         {},
         ":3: ${nothing} is not defined"},
        {"UnknownReplies",
         "name = \"x\"\nreplies = \"lenient\"\n",
         {},
         ":2: \"replies\" must be \"strict\" or \"tolerant\""},
        {"SetWithoutEquals",
         "name = \"x\"\n",
         {"--set", "load_address"},
         "--set \"load_address\": give it as NAME=VALUE"},
        // Refused before a byte is read: a FIFO would wait for a writer, /dev/zero never ends.
        {"Fifo", "", {}, ": is not a regular file (a FIFO)", fifo},
        {"DevZero", "", {}, ": is not a regular file (a device)", "/dev/zero"},
        {"Folder", "", {}, ": is a folder, not a profile file", folder},
        {"TooLarge", "", {}, ": is 1048577 bytes; a profile is at most 1048576 (1 MiB)", tooLarge},
        {"SetThatNothingUses",
         uses,
         {"--set", "load_adress=0x2"},
         ": --set load_adress: the profile uses no variable of that name; it uses load_address"},
        {"KeyOfTerminalEscapes",
         "name = \"x\"\n\"\\u001b[2J\" = 1\n",
         {},
         ":2: unknown key \"\\x1b[2J\""},
        {"EchoHoldsTheExpectedText",
         "name = \"x\"\n[variables]\nload_address = \"0x1\"\n[[after]]\n"
         "send = \"crc32 ${load_address} ${payload_size_hex} ${payload_crc32} && echo CRC-OK\\r\"\n"
         "[[after]]\nexpect = \"CRC-OK\"\nfail = [\"==> \"]\nverify = true\n",
         {},
         ":6: step after 2 expects \"CRC-OK\", which step after 1 sends"},
        // A rate no port takes is the operator's slip, not a port that failed to open (exit 4).
        {"BaudNoPortTakes",
         "name = \"x\"\nbaud = 123\n",
         {},
         ":2: \"baud\" = 123: no serial port here can be set to 123 bit/s"},
        {"BaudOptionNoPortTakes",
         "name = \"x\"\n",
         {"--baud", "100000"},
         "--baud 100000: no serial port here can be set to 100000 bit/s"},
    };
    for (const BadProfileCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string profile =
            c.path.empty() ? dir.Write("bad.toml", {c.text.begin(), c.text.end()}).string()
                           : c.path;
        PseudoTerminal pty;
        pty.HoldSlaveOpen();
        std::vector<std::string> args = {"--port", pty.SlavePath(), "--profile", profile};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        args.push_back(image.string());
        const CommandResult cli = RunCommand(UPGRADE_CLI_PATH, args);
        EXPECT_EQ(cli.exitCode, 1);
        EXPECT_EQ(cli.out, "");
        const std::string expected =
            c.complaint.starts_with("--") ? c.complaint : profile + c.complaint;
        EXPECT_NE(cli.err.find(expected), std::string::npos) << cli.err;
        EXPECT_EQ(cli.err.find('\x1b'), std::string::npos)
            << "a profile's bytes reached the terminal";
        EXPECT_TRUE(pty.Receive(1, std::chrono::milliseconds(200)).empty());
    }
}

// What --show-profile prints is a profile of its own, equal to the built-in it shows.
TEST(CliShowProfile, PrintsEveryBuiltinAsTomlThatReadsBack) {
    for (const std::string_view name : BuiltinProfileNames()) {
        SCOPED_TRACE(name);
        const CommandResult cli =
            RunCommand(UPGRADE_CLI_PATH, {"--profile", std::string(name), "--show-profile"});
        ASSERT_EQ(cli.exitCode, 0) << cli.err;
        DeviceProfile shown;
        DeviceProfile builtin;
        ProfileError error;
        ASSERT_TRUE(ParseDeviceProfile(cli.out, "shown", shown, error)) << error.Message();
        ASSERT_TRUE(ParseDeviceProfile(*BuiltinProfileText(name), "shown", builtin, error));
        // Lines count in each text of its own.
        for (DeviceProfile* p : {&shown, &builtin})
            for (auto* steps : {&p->before, &p->after})
                for (ProfileStep& step : *steps)
                    step.line = 0;
        EXPECT_EQ(shown, builtin) << cli.out;
    }
}

} // namespace
