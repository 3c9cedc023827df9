// upgrade-cli with a terminal for both standard output and standard error, as an operator runs
// it: the status lines, the progress bar and the verbose stage times meet on one screen.
#include "tests/support/ChildProcess.h"
#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <sys/ioctl.h>

namespace {

using namespace std::chrono_literals;

// Runs upgrade-cli with the terminal's far end as standard output and standard error, and gives
// everything the terminal showed; exitCode is set to the program's exit code, -1 when it did not
// exit by itself in time. columns: the terminal's width as it tells it; 0 for a terminal that
// does not know.
std::string RunOnTerminal(const std::vector<std::string>& arguments, int& exitCode,
                          const std::vector<std::string>& environment = {},
                          unsigned short columns = 0) {
    PseudoTerminal terminal;
    const winsize size{24, columns, 0, 0};
    ::ioctl(terminal.MasterFd(), TIOCSWINSZ, &size);
    ChildOptions options;
    options.environment = environment;
    options.terminal = terminal.HoldSlaveOpen();
    ChildProcess cli(UPGRADE_CLI_PATH, arguments, options);

    // Read while it runs, so that a full terminal never holds it up.
    std::string shown;
    const auto deadline = ChildProcess::Clock::now() + 30s;
    bool bEnded = false;
    while (ChildProcess::Clock::now() < deadline) {
        const std::vector<std::uint8_t> chunk = terminal.Receive(4096, 50ms);
        shown.append(chunk.begin(), chunk.end());
        if (bEnded && chunk.empty())
            break;
        bEnded = cli.Poll(0ms);
    }
    const int status = cli.Wait(0ms); // kills it when it is still running
    exitCode = cli.Hung() || cli.Signalled() ? -1 : status;
    return shown;
}

TEST(CliOnATerminal, VerboseStageTimesKeepEachStatusLineWhole) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(20 * 1024 + 100));
    DeviceSimProcess device(DEVICE_SIM_PATH, {"--quiet"});
    ASSERT_FALSE(device.FarEnd().empty()) << device.Err();

    int exitCode = -1;
    const std::string shown =
        RunOnTerminal({"--verbose", "--port", device.FarEnd(), image.string()}, exitCode);
    EXPECT_EQ(exitCode, 0) << shown;
    EXPECT_EQ(device.Wait(), 0) << device.Err();

    // Every line is a whole status line, a stage time, or the progress bar redrawn in place.
    std::vector<std::string> statusLines;
    int nStageTimes = 0;
    std::istringstream lines(shown);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("upgrade-cli: ")) {
            ++nStageTimes;
        } else if (line.starts_with("\r[")) {
            // Each redraw returns to the line's start and clears what is left of it.
            std::istringstream redraws(line.substr(1));
            for (std::string redraw; std::getline(redraws, redraw, '\r');)
                EXPECT_TRUE(redraw.starts_with("[") && redraw.ends_with("\033[K")) << redraw;
        } else {
            statusLines.push_back(line);
        }
    }
    EXPECT_EQ(statusLines, (std::vector<std::string>{"File verified!", "Connecting.... Connected.",
                                                     "Initializing.... Complete.", "Upgrading....",
                                                     "Upgrade successful!"}))
        << shown;
    // Connecting, Upgrading, Upgrade, the data phase and the total.
    EXPECT_EQ(nStageTimes, 5) << shown;
}

// The station's live board on a terminal: every row fits the terminal's width (80 columns when
// the terminal does not say), so that going up as many lines as it drew rows lands on its first
// row and the board is redrawn in place, however long the ports' names are.
TEST(CliOnATerminal, TheStationBoardFitsTheTerminalAndIsRedrawnInPlace) {
    TempDir dir;
    const auto image = dir.Write("fw.bin", MakeImageBytes(24 * 1024));
    const std::string longName = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
    std::vector<std::unique_ptr<DeviceSimProcess>> devices;
    for (const std::string& name : {std::string("COM1"), longName}) {
        // Paced, so that the board is drawn many times while a unit runs; one unit a case.
        devices.push_back(std::make_unique<DeviceSimProcess>(
            DEVICE_SIM_PATH,
            std::vector<std::string>{"--quiet", "--baud", "115200", "--units", "2", "--gap", "1",
                                     "--link", (dir / name).string()}));
        ASSERT_FALSE(devices.back()->FarEnd().empty()) << devices.back()->Err();
    }
    const std::vector<std::string> args = {"--port", "COM1", "--port", (dir / longName).string(),
                                           image.string()};

    struct Case {
        unsigned short told; // what the terminal says of its width; 0: nothing
        std::size_t width;
    };
    for (const Case c : {Case{0, 80}, Case{60, 60}}) {
        SCOPED_TRACE(c.told);
        int exitCode = -1;
        const std::string shown =
            RunOnTerminal(args, exitCode, {"UPGRADE_PORT_DIR=" + dir.Path().string()}, c.told);
        EXPECT_EQ(exitCode, 0) << shown;

        // Without its escape sequences, no row of the board is wider than the terminal. (The
        // status lines and the summary on standard output may wrap: they scroll away.)
        const std::string plain =
            std::regex_replace(shown, std::regex("\033\\[[0-9]*[A-Za-z]"), "");
        const std::regex notBoard(R"(^(File verified!|\d+ passed.*|\S+: .*)$)");
        std::istringstream lines(plain);
        int nRows = 0;
        for (std::string line; std::getline(lines, line);) {
            if (std::regex_match(line, notBoard))
                continue;
            ++nRows;
            EXPECT_LE(line.size(), c.width) << line;
        }
        EXPECT_GE(nRows, 4) << "the board was drawn at least twice";
        // Each erase goes up exactly the two rows drawn, and the board was drawn many times.
        const std::regex up("\033\\[([0-9]+)F");
        int nErases = 0;
        for (auto it = std::sregex_iterator(shown.begin(), shown.end(), up);
             it != std::sregex_iterator(); ++it, ++nErases)
            EXPECT_EQ((*it)[1].str(), "2");
        EXPECT_GE(nErases, 2) << shown;
    }
    for (const auto& device : devices)
        EXPECT_EQ(device->Wait(), 0) << device->Err();
}

} // namespace
