// upgrade-cli with a terminal for both standard output and standard error, as an operator runs
// it: the status lines, the progress bar and the verbose stage times meet on one screen.
#include "tests/support/ChildProcess.h"
#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace {

using namespace std::chrono_literals;

// Runs upgrade-cli with the terminal's far end as standard output and standard error, and gives
// everything the terminal showed; exitCode is set to the program's exit code, -1 when it did not
// exit by itself in time.
std::string RunOnTerminal(const std::vector<std::string>& arguments, int& exitCode) {
    PseudoTerminal terminal;
    ChildOptions options;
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

} // namespace
