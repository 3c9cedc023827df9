// upgrade-cli with a terminal for both standard output and standard error, as an operator runs
// it: the status lines, the progress bar and the verbose stage times meet on one screen.
#include "tests/support/DeviceSimProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

extern char** environ;

namespace {

using namespace std::chrono_literals;

// Runs program with the terminal's far end as standard output and standard error, and gives
// everything the terminal showed; exitCode is set to the program's exit code.
std::string RunOnTerminal(const std::vector<std::string>& arguments, int& exitCode) {
    PseudoTerminal terminal;
    const int slave = terminal.HoldSlaveOpen();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(UPGRADE_CLI_PATH));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, UPGRADE_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    exitCode = -1;
    if (spawned != 0)
        return {};

    // Read while it runs, so that a full terminal never holds it up.
    std::string shown;
    int status = 0;
    bool bEnded = false;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<std::uint8_t> chunk = terminal.Receive(4096, 50ms);
        shown.append(chunk.begin(), chunk.end());
        if (bEnded && chunk.empty())
            break;
        if (!bEnded && ::waitpid(pid, &status, WNOHANG) == pid)
            bEnded = true;
    }
    if (!bEnded) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return shown;
    }
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
