// device-sim's consoles over their pseudo-terminal, driven as a person at a terminal drives them,
// with the transfer after loady made by the upgrade's own code on the same line.
#include "common/Crc32.h"
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "serial/SerialPort.h"
#include "tests/device/ConsoleTerminal.h"
#include "tests/support/ByteChecks.h"
#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/TempDir.h"
#include "transfer/UpgradeTransfer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// How long a reply that must not come is waited for. The device answers within a millisecond.
constexpr auto kQuiet = 300ms;

const std::string kBannerEnd = "Net:   No ethernet found.\r\n";

class ConsoleSim : public DeviceSimProcess {
public:
    explicit ConsoleSim(const std::vector<std::string>& arguments)
        : DeviceSimProcess(DEVICE_SIM_PATH, arguments) {}
};

std::string Hex8(std::uint64_t value, const char* format = "%08llx") {
    char text[24];
    std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(value));
    return text;
}

// A case of a table, named by its name.
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case>& testInfo) {
    return testInfo.param.name;
}

// Stops a U-Boot-like console in its countdown and reads up to its first prompt. As U-Boot does,
// the console ends its count with "\b\b\b 0 " when the key comes while it counts, and with
// "\b\b\b 0" when the key already waits as the count shows: which one depends on how soon the
// key arrives.
void StopAtPrompt(ConsoleTerminal& terminal) {
    ASSERT_FALSE(terminal.ReadThrough("Hit any key to stop autoboot:").empty());
    terminal.Type(" ");
    const std::string stopped = terminal.ReadThrough("\r\n=> ");
    ASSERT_NE(stopped.find("\b\b\b 0"), std::string::npos) << stopped;
}

// An image on disk, judged as Browse judges it, sent by the upgrade's own transfer on a port
// opened beside the terminal: the device sees one sender all along.
class ImageSender {
public:
    explicit ImageSender(std::uint32_t payloadSize) : m_bytes(MakeImageBytes(payloadSize)) {
        m_bOpened = m_image.Open(Utf8ToUtf16(m_dir.Write("fw.bin", m_bytes).string()));
        m_image.ReadHeader();
    }
    Bytes Payload() const { return PayloadOf(m_bytes); }

    CUpgradeTransfer::Outcome SendTo(const std::string& farEnd,
                                     std::uint32_t baudRate = CSerialPort::kBaudRate) {
        if (!m_bOpened || !m_image.CheckHeader())
            return CUpgradeTransfer::Outcome::NotRun;
        CSerialPort port;
        port.SetBaudRate(baudRate);
        if (port.Open(PortAddress::Device(farEnd)) != OpenResult::Opened)
            return CUpgradeTransfer::Outcome::PortNotOpened;
        CUpgradeTransfer transfer(m_image, m_observer.Events());
        transfer.RunOn(port, CUpgradeTransfer::Request::NotSeen);
        return transfer.LastOutcome();
    }

private:
    TempDir m_dir;
    Bytes m_bytes;
    CFirmwareImage m_image;
    bool m_bOpened = false;
    RecordingObserver m_observer;
};

// --- the autoboot countdown ---

TEST(DeviceConsoleUBoot, CountsDownAsUBootAndAKeyGivesThePrompt) {
    ConsoleSim sim({"--console", "uboot", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    ASSERT_TRUE(terminal.IsOpen());

    const std::string banner = terminal.ReadThrough(kBannerEnd);
    EXPECT_NE(banner.find("U-Boot"), std::string::npos) << banner;
    // The default two seconds, the number redrawn over itself once a second.
    const std::string start = "Hit any key to stop autoboot:  2 ";
    EXPECT_EQ(terminal.Read(start.size()), start);
    const std::string redrawn = "\b\b\b 1 ";
    EXPECT_EQ(terminal.Read(redrawn.size(), 3s), redrawn);
    terminal.Type("x"); // taken by the countdown, not echoed
    const std::string stopped = "\b\b\b 0 \r\n=> ";
    EXPECT_EQ(terminal.Read(stopped.size()), stopped);
    EXPECT_EQ(terminal.ReadFor(kQuiet), "");
    terminal.Close();

    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_EQ(sim.Verdict(), "device-sim: FAILED: no image received");
}

TEST(DeviceConsoleUBoot, WithoutAKeyItBootsAndFallsSilent) {
    ConsoleSim sim({"--console", "uboot", "--countdown", "0.2", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    ASSERT_FALSE(terminal.ReadThrough(kBannerEnd).empty());

    EXPECT_EQ(terminal.ReadThrough("Booting kernel...\r\n"),
              "Hit any key to stop autoboot:  1 \b\b\b 0 \r\nBooting kernel...\r\n");
    terminal.Type(" \rloady\r");
    EXPECT_EQ(terminal.ReadFor(kQuiet), ""); // no echo, no prompt, no 'C'
    terminal.Close();

    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_EQ(sim.Verdict(), "device-sim: FAILED: booted past the countdown: no key within 0.2 s");
}

// --- the prompt ---

struct PromptCase {
    const char* name;
    const char* typed;
    const char* shown; // the echo and the answer, up to and including the next prompt
    friend void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceConsolePrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(DeviceConsolePrompt, EchoesAndAnswersAsUBoot) {
    const PromptCase& c = GetParam();
    ConsoleSim sim({"--console", "uboot", "--countdown", "0.5", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    StopAtPrompt(terminal);

    terminal.Type(c.typed);
    const std::string shown = c.shown;
    EXPECT_EQ(terminal.Read(shown.size()), shown);
    EXPECT_EQ(terminal.ReadFor(kQuiet / 3), "");
    terminal.Close();
    EXPECT_EQ(sim.Wait(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, DeviceConsolePrompt,
    ::testing::Values(
        PromptCase{"UnknownCommand", "bootm 0x40000000\r",
                   "bootm 0x40000000\r\nUnknown command 'bootm' - try 'help'\r\n=> "},
        PromptCase{"LineFeedEndsALine", "foo\n",
                   "foo\r\nUnknown command 'foo' - try 'help'\r\n=> "},
        PromptCase{"CrLfIsOneLineEnd", "foo\r\n",
                   "foo\r\nUnknown command 'foo' - try 'help'\r\n=> "},
        PromptCase{"EmptyLineGivesThePromptAgain", "\r", "\r\n=> "},
        PromptCase{"BackspaceErases", "fox\bo\r",
                   "fox\b \bo\r\nUnknown command 'foo' - try 'help'\r\n=> "},
        PromptCase{"CtrlCDropsTheLine", "loady\x03", "loady<INTERRUPT>\r\n=> "},
        PromptCase{"Crc32WithoutASizeShowsItsUsage", "crc32 41000000\r",
                   "crc32 41000000\r\ncrc32 - checksum calculation\r\n\r\nUsage:\r\n"
                   "crc32 address count [addr]\r\n    - compute CRC32 checksum [save at "
                   "addr]\r\n=> "},
        PromptCase{"Crc32OfMemoryNeverLoaded", "crc32 0x41000000 4\r",
                   "crc32 0x41000000 4\r\ncrc32 for 41000000 ... 41000003 ==> 2144df1c\r\n=> "}),
    CaseName<PromptCase>);

// --- loady and crc32 ---

struct LoadCase {
    const char* name;
    const char* loady;     // the command typed
    std::uint32_t address; // where the image lands
    std::uint32_t size;    // payload bytes
    bool crcWrong;         // the device lies about the CRC
    friend void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }
};

class DeviceConsoleLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(DeviceConsoleLoad, TakesTheImageAndItsCrc32TellsWhatArrived) {
    const LoadCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> arguments{"--console", "uboot", "--countdown",
                                       "0.5",       "--out", (dir / "received").string()};
    if (c.crcWrong)
        arguments.insert(arguments.end(), {"--fault", "crc-wrong"});
    ConsoleSim sim(arguments);
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    StopAtPrompt(terminal);

    ImageSender sender(c.size);
    terminal.Type(std::string(c.loady) + "\r");
    EXPECT_EQ(terminal.ReadThrough("bps...\r\n", 2s),
              std::string(c.loady) + "\r\n## Ready for binary (ymodem) download to 0x" +
                  Hex8(c.address, "%08llX") + " at 115200 bps...\r\n");
    ASSERT_EQ(sender.SendTo(sim.FarEnd()), CUpgradeTransfer::Outcome::Succeeded) << sim.Err();
    EXPECT_EQ(terminal.ReadThrough("=> "),
              "## Total Size      = 0x" + Hex8(c.size) + " = " + std::to_string(c.size) +
                  " Bytes\r\n## Start Addr      = 0x" + Hex8(c.address, "%08llX") + "\r\n=> ");

    const Bytes payload = sender.Payload();
    CCrc32 crc;
    crc.Update(payload.data(), payload.size());
    const std::string command = "crc32 " + Hex8(c.address, "0x%llx") + " " + Hex8(c.size, "%llx");
    terminal.Type(command + "\r");
    const std::string answer = terminal.ReadThrough("\r\n=> ");
    const std::string truthful = command + "\r\ncrc32 for " + Hex8(c.address) + " ... " +
                                 Hex8(c.address + c.size - 1) + " ==> " +
                                 CCrc32::ToHex(crc.Value()) + "\r\n=> ";
    if (c.crcWrong) {
        EXPECT_NE(answer, truthful);
        EXPECT_EQ(answer.substr(0, answer.find("==> ")), truthful.substr(0, truthful.find("==> ")));
    } else {
        EXPECT_EQ(answer, truthful);
    }

    // Around the image, memory where nothing was loaded reads as zeros.
    Bytes around(4, 0);
    around.insert(around.end(), payload.begin(), payload.end());
    around.insert(around.end(), 4, 0);
    CCrc32 aroundCrc;
    aroundCrc.Update(around.data(), around.size());
    terminal.Type("crc32 " + Hex8(c.address - 4, "%llx") + " " + Hex8(c.size + 8, "%llx") + "\r");
    EXPECT_NE(terminal.ReadThrough("\r\n=> ").find("crc32 for " + Hex8(c.address - 4) + " ... " +
                                                   Hex8(c.address + c.size + 3) + " ==> " +
                                                   CCrc32::ToHex(aroundCrc.Value()) + "\r\n"),
              std::string::npos);
    terminal.Close();

    // The image arrived intact either way; only the device's word about it differs.
    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    EXPECT_EQ(sim.Verdict(), "device-sim: received " + std::to_string(c.size) + " bytes at 0x" +
                                 Hex8(c.address, "%08llX") + ", intact");
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "received"), payload));
}

INSTANTIATE_TEST_SUITE_P(
    Loads, DeviceConsoleLoad,
    ::testing::Values(LoadCase{"AtAnAddress", "loady 0x41000000", 0x41000000, 1500, false},
                      LoadCase{"AtTheDefaultAddress", "loady", 0x40200000, 2048, false},
                      LoadCase{"CrcWrongLies", "loady 41000000", 0x41000000, 1500, true}),
    CaseName<LoadCase>);

// The device's own wait for the sender ends the transfer that the sender gave up, as U-Boot's
// does, and the console comes back.
TEST(DeviceConsoleUBoot, AFailedTransferIsAbortedAndTheVerdictSaysSo) {
    ConsoleSim sim({"--console", "uboot", "--countdown", "0.5", "--fault", "nak-block:1",
                    "--idle-timeout", "0.5", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    StopAtPrompt(terminal);

    ImageSender sender(1500);
    terminal.Type("loady\r");
    ASSERT_FALSE(terminal.ReadThrough("bps...\r\n").empty());
    EXPECT_EQ(sender.SendTo(sim.FarEnd()), CUpgradeTransfer::Outcome::Failed);
    EXPECT_NE(terminal.ReadThrough("## Binary (ymodem) download aborted\r\n=> "), "");
    terminal.Close();

    EXPECT_EQ(sim.Wait(), 1);
    const std::string verdict = "device-sim: FAILED: loady: nothing from the sender for 0.5 s";
    EXPECT_EQ(sim.Verdict().substr(0, verdict.size()), verdict) << sim.Err();
}

// --- loady at another line speed ---

// Stops the console and asks for the transfer at 921600 bit/s; the switch line is read at the
// console's speed.
void AskForTheSwitch(ConsoleTerminal& terminal) {
    StopAtPrompt(terminal);
    terminal.Type("loady 0x41000000 921600\r");
    EXPECT_EQ(
        terminal.ReadThrough("ENTER ...\r\n"),
        "loady 0x41000000 921600\r\n## Switch baudrate to 921600 bps and press ENTER ...\r\n");
}

TEST(DeviceConsoleSpeed, ASenderThatSwitchesGetsTheFileThroughAndComesBackWithEsc) {
    TempDir dir;
    ConsoleSim sim({"--console", "uboot", "--countdown", "0.5", "--baud", "115200", "--out",
                    (dir / "received").string(), "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    AskForTheSwitch(terminal);

    ASSERT_TRUE(terminal.SetSpeed(921600));
    terminal.Type("\r");
    EXPECT_EQ(terminal.ReadThrough("bps...\r\n"),
              "## Ready for binary (ymodem) download to 0x41000000 at 921600 bps...\r\n");
    ImageSender sender(3000);
    ASSERT_EQ(sender.SendTo(sim.FarEnd(), 921600), CUpgradeTransfer::Outcome::Succeeded)
        << sim.Err();
    EXPECT_EQ(terminal.ReadThrough("ESC ...\r\n"),
              "## Total Size      = 0x00000bb8 = 3000 Bytes\r\n## Start Addr      = 0x41000000\r\n"
              "## Switch baudrate to 115200 bps and press ESC ...\r\n");
    // The board now reads at 115200: an ESC still sent at 921600 is no ESC to it.
    terminal.Type("\x1b");
    EXPECT_EQ(terminal.ReadFor(kQuiet), "");
    ASSERT_TRUE(terminal.SetSpeed(115200));
    terminal.Type("\x1b");
    EXPECT_EQ(terminal.Read(3), "=> ");

    CCrc32 crc;
    crc.Update(sender.Payload().data(), sender.Payload().size());
    terminal.Type("crc32 41000000 bb8\r");
    EXPECT_NE(terminal.ReadThrough("\r\n=> ").find("==> " + CCrc32::ToHex(crc.Value())),
              std::string::npos);
    terminal.Close();

    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
    EXPECT_EQ(sim.Verdict(), "device-sim: received 3000 bytes at 0x41000000, intact");
    EXPECT_TRUE(SameBytes(ReadFileBytes(dir / "received"), sender.Payload()));
}

// The ENTER typed at the old speed is garbage at the new one: the board waits on, and nothing it
// says reaches the sender readably.
TEST(DeviceConsoleSpeed, ASenderThatDoesNotSwitchNeverGetsThePromptForTheFile) {
    ConsoleSim sim({"--console", "uboot", "--countdown", "0.5", "--idle-timeout", "1", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    AskForTheSwitch(terminal);

    terminal.Type("\r");
    EXPECT_EQ(terminal.ReadFor(kQuiet), "");
    ImageSender sender(1500);
    EXPECT_NE(sender.SendTo(sim.FarEnd()), CUpgradeTransfer::Outcome::Succeeded);
    terminal.Close();

    EXPECT_EQ(sim.Wait(), 1);
    const std::string verdict = "device-sim: FAILED: loady: no ENTER at 921600 bps; the sender's "
                                "line was at 115200 bps";
    EXPECT_EQ(sim.Verdict().substr(0, verdict.size()), verdict) << sim.Err();
}

// A sender that switches for ENTER but sends the file at its old speed: the blocks arrive as
// garbage and the transfer fails; the ESC exchange still brings the prompt back.
TEST(DeviceConsoleSpeed, ATransferAtTheOldSpeedFailsAndTheVerdictSaysWhy) {
    ConsoleSim sim({"--console", "uboot", "--countdown", "0.5", "--idle-timeout", "1", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    AskForTheSwitch(terminal);
    ASSERT_TRUE(terminal.SetSpeed(921600));
    terminal.Type("\r");
    ASSERT_NE(terminal.ReadThrough("bps...\r\n"), "");

    ImageSender sender(1500);
    EXPECT_NE(sender.SendTo(sim.FarEnd(), 115200), CUpgradeTransfer::Outcome::Succeeded);
    // The ESC line goes out at 921600 while the line is at 115200, unreadable: the sender
    // presses ESC at 115200 until the prompt comes.
    std::string seen;
    for (int sent = 0; sent < 50 && seen.find("=> ") == std::string::npos; ++sent) {
        terminal.Type("\x1b");
        seen += terminal.ReadFor(100ms);
    }
    EXPECT_NE(seen.find("=> "), std::string::npos) << seen;
    EXPECT_EQ(seen.find("ESC"), std::string::npos) << seen;
    terminal.Close();

    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_NE(sim.Verdict().find("device-sim: FAILED: loady: "), std::string::npos) << sim.Err();
    EXPECT_NE(sim.Verdict().find("the sender's line was at 115200 bps"), std::string::npos)
        << sim.Err();
}

TEST(DeviceConsoleSpeed, ARateNoPortTakesIsRefusedAsUBootRefusesIt) {
    ConsoleSim sim({"--console", "uboot", "--countdown", "0.5", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    StopAtPrompt(terminal);
    terminal.Type("loady 0x41000000 100000\r");
    EXPECT_EQ(terminal.ReadThrough("\r\n=> "),
              "loady 0x41000000 100000\r\n## Baudrate 100000 bps not supported\r\n=> ");
    terminal.Close();
    EXPECT_EQ(sim.Wait(), 1);
}

// --- a board that must be caught at power-on (bootdelay 0) ---

TEST(DeviceConsoleBootDelayZero, AKeySentOnceTheCountdownShowsIsTooLate) {
    ConsoleSim sim({"--console", "uboot", "--bootdelay", "0", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    ASSERT_FALSE(terminal.ReadThrough(kBannerEnd).empty());
    const std::string countdown = "Hit any key to stop autoboot:  0 ";
    EXPECT_EQ(terminal.Read(countdown.size()), countdown);
    // The line ends only after the board's one look for a key: a key typed once it shows comes
    // too late however slowly the board ran, which typing at the countdown did not make sure of.
    EXPECT_EQ(terminal.Read(2), "\r\n");
    terminal.Type(" ");
    EXPECT_EQ("\r\n" + terminal.ReadThrough("Booting kernel...\r\n"), "\r\nBooting kernel...\r\n");
    terminal.Close();

    EXPECT_EQ(sim.Wait(), 1);
    EXPECT_EQ(sim.Verdict(), "device-sim: FAILED: booted past the countdown: no key within its "
                             "first 1 s (bootdelay 0)");
}

TEST(DeviceConsoleBootDelayZero, AKeyEveryTenthOfASecondCatchesItAndItsEnvironmentShows) {
    ConsoleSim sim({"--console", "uboot", "--bootdelay", "0", "--env", "serial#=VB123", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    std::string seen;
    for (int sent = 0; sent < 50 && seen.find("=> ") == std::string::npos; ++sent) {
        terminal.Type(" ");
        seen += terminal.ReadFor(100ms);
    }
    // U-Boot looks once, finds a key waiting and takes it; the count never runs.
    EXPECT_NE(seen.find(kBannerEnd + "Hit any key to stop autoboot:  0 \b\b\b 0\r\n=> "),
              std::string::npos)
        << seen;
    // The keys sent after the one taken reach the prompt as typed; Ctrl-C drops them.
    terminal.Type("\x03");
    ASSERT_FALSE(terminal.ReadThrough("<INTERRUPT>\r\n=> ").empty());

    const std::pair<const char*, const char*> exchanges[] = {
        {"printenv serial#\r", "printenv serial#\r\nserial#=VB123\r\n=> "},
        {"printenv board\r", "printenv board\r\n## Error: \"board\" not defined\r\n=> "},
        {"printenv bootdelay baudrate\r",
         "printenv bootdelay baudrate\r\nbootdelay=0\r\nbaudrate=115200\r\n=> "},
        {"setenv serial# VB999\r", "setenv serial# VB999\r\n## Error: Can't overwrite "
                                   "\"serial#\"\r\n## Error inserting \"serial#\" variable, "
                                   "errno=1\r\n=> "},
        {"setenv board rev B\r", "setenv board rev B\r\n=> "},
        {"printenv board\r", "printenv board\r\nboard=rev B\r\n=> "},
        {"saveenv\r", "saveenv\r\nSaving Environment to Flash... OK\r\n=> "},
    };
    for (const auto& [typed, shown] : exchanges) {
        terminal.Type(typed);
        EXPECT_EQ(terminal.Read(std::string(shown).size()), shown);
    }
    EXPECT_EQ(terminal.ReadFor(kQuiet / 3), "");
    terminal.Close();
    EXPECT_EQ(sim.Wait(), 1); // no image
}

// --- several devices, each from power-on ---

TEST(DeviceConsoleUBoot, EachNewDeviceStartsWithItsBanner) {
    ConsoleSim sim(
        {"--console", "uboot", "--countdown", "0.2", "--units", "2", "--gap", "0.2", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    // The first boots past; once quiet it goes, and the next powers on.
    EXPECT_NE(terminal.ReadThrough("Booting kernel...\r\n"), "");
    const std::string next = terminal.ReadThrough("Hit any key to stop autoboot:");
    EXPECT_NE(next.find(kBannerEnd), std::string::npos) << next;
    terminal.Type(" ");
    EXPECT_NE(terminal.ReadThrough("=> "), "");
    terminal.Close();
    EXPECT_EQ(sim.Wait(), 1); // neither received an image
}

// --- the menu ---

TEST(DeviceConsoleMenu, OneStartsTheDownload) {
    ConsoleSim sim({"--console", "menu", "-q"});
    ASSERT_FALSE(sim.FarEnd().empty()) << sim.Err();
    ConsoleTerminal terminal(sim.FarEnd());
    const std::string menu = terminal.ReadThrough("Select: ");
    EXPECT_NE(menu.find("1 = Download"), std::string::npos) << menu;

    terminal.Type("9");
    EXPECT_NE(terminal.ReadThrough("Unknown choice\r\n"), "");
    EXPECT_NE(terminal.ReadThrough("Select: "), "");
    EXPECT_EQ(terminal.ReadFor(kQuiet / 3), ""); // no 'C' before "1"

    ImageSender sender(3000);
    terminal.Type("1");
    ASSERT_FALSE(terminal.ReadThrough("now\r\n").empty());
    ASSERT_EQ(sender.SendTo(sim.FarEnd()), CUpgradeTransfer::Outcome::Succeeded) << sim.Err();
    EXPECT_NE(terminal.ReadThrough("Download complete: 3000 bytes\r\n"), "");
    EXPECT_NE(terminal.ReadThrough("Select: "), "");
    terminal.Close();

    EXPECT_EQ(sim.Wait(), 0) << sim.Err();
}

} // namespace
