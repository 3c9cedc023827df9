// upgrade-cli with a match step whose expression nests repetition, against a device on a real
// pseudo-terminal that answers with a line that almost matches: the unit ends at the step's
// time-out, and a terminate request during the step ends it as an interruption, with its record.
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/JsonLines.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextLines.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Longer than any run here needs; a unit still running then is killed and reported as hung.
constexpr std::chrono::seconds kGuard{40};

// A console that answers the first command it is sent ("id\r") with one line of 34 'a's: what a
// backtracking engine needs exponential time for against "(a+)+b".
class AlmostMatchingDevice {
public:
    explicit AlmostMatchingDevice(PseudoTerminal& pty) : m_pty(pty) {
        m_pty.HoldSlaveOpen();
        m_thread = std::thread([this] { Loop(); });
    }
    ~AlmostMatchingDevice() {
        m_bStop = true;
        m_thread.join();
    }

    // When the line went out; none before.
    std::optional<Clock::time_point> AnsweredAt() const {
        if (!m_bAnswered)
            return std::nullopt;
        return m_answeredAt;
    }
    bool WaitForAnswer(std::chrono::milliseconds timeout) const {
        for (const auto end = Clock::now() + timeout; Clock::now() < end && !m_bAnswered;)
            std::this_thread::sleep_for(10ms);
        return m_bAnswered;
    }

private:
    void Loop() {
        while (!m_bStop) {
            const auto got = m_pty.Receive(1, 50ms);
            if (got.empty() || got[0] != '\r')
                continue;
            const std::string line = std::string(34, 'a') + "\r\n";
            m_pty.Send(reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
            m_answeredAt = Clock::now();
            m_bAnswered = true;
            return;
        }
    }

    PseudoTerminal& m_pty;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bAnswered{false};
    Clock::time_point m_answeredAt;
    std::thread m_thread;
};

std::string NestedProfile(int timeoutSeconds) {
    return "name = \"nested\"\n[[before]]\nsend = \"id\\r\"\n[[before]]\nmatch = '(a+)+b'\n"
           "into = [\"run\"]\ntimeout = " +
           std::to_string(timeoutSeconds) + "\n";
}

struct NestedMatchRun {
    TempDir dir;
    PseudoTerminal pty;
    std::optional<AlmostMatchingDevice> device;
    std::optional<ChildProcess> cli;

    explicit NestedMatchRun(int timeoutSeconds) {
        const std::string profile = NestedProfile(timeoutSeconds);
        const auto profilePath = dir.Write("nested.toml", {profile.begin(), profile.end()});
        const auto image = dir.Write("fw.bin", MakeImageBytes(3000));
        device.emplace(pty);
        cli.emplace(UPGRADE_CLI_PATH,
                    std::vector<std::string>{"--port", pty.SlavePath(), "--profile",
                                             profilePath.string(), "--report",
                                             (dir / "units.jsonl").string(), image.string()});
    }
    std::vector<nlohmann::json> Records() const { return ReadJsonLines(dir / "units.jsonl"); }
};

// The step waits its time-out for a line the expression matches, and the unit fails then, as for
// a device that never answered; the line came long before.
TEST(CliMatchTime, NestedRepetitionEndsTheUnitAtTheStepsTimeOut) {
    constexpr int kTimeout = 3;
    NestedMatchRun run(kTimeout);
    // The send step's end is the match step's start (whose own line is printed when it ends).
    ASSERT_TRUE(run.cli->WaitForOut("Sending \"id\\r\"... Done.", 20s))
        << run.cli->Out() << run.cli->Err();
    const Clock::time_point stepStarted = Clock::now();
    ASSERT_TRUE(run.device->WaitForAnswer(10s)) << "upgrade-cli sent no command";
    const int exitCode = run.cli->Wait(kGuard);
    ASSERT_FALSE(run.cli->Hung()) << "still matching " << kGuard.count() << " s later";
    EXPECT_EQ(exitCode, 5) << run.cli->Out() << run.cli->Err();
    // The answer, then the step's time-out, then the end: within the time-out and a second.
    EXPECT_LT(*run.device->AnsweredAt(), run.cli->EndTime());
    EXPECT_LE(run.cli->EndTime() - stepStarted, std::chrono::seconds(kTimeout + 1));
    const std::string port = run.pty.SlavePath() + ": ";
    EXPECT_TRUE(
        HasLinesInOrder(run.cli->Out(), {port + "Waiting for a line matching \"(a+)+b\"... Failed.",
                                         port +
                                             "Step before 2 failed: waited 3 s for a line matching "
                                             "\"(a+)+b\"; the device last said \"" +
                                             std::string(34, 'a') + "\""}))
        << run.cli->Out();
    const auto records = run.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "failed");
    EXPECT_EQ(records[0]["exit_code"], 5);
    EXPECT_EQ(records[0]["step"], "before 2");
}

// A terminate request while the step searches ends the unit at once as an interruption does:
// exit 130 and an interrupted record, long before the step's time-out.
TEST(CliMatchTime, TerminateDuringTheMatchWritesAnInterruptedRecord) {
    constexpr int kTimeout = 30;
    NestedMatchRun run(kTimeout);
    // The send step's end is the match step's start (whose own line is printed when it ends).
    ASSERT_TRUE(run.cli->WaitForOut("Sending \"id\\r\"... Done.", 20s))
        << run.cli->Out() << run.cli->Err();
    ASSERT_TRUE(run.device->WaitForAnswer(10s)) << "upgrade-cli sent no command";
    std::this_thread::sleep_for(500ms); // the line has arrived and is being judged
    run.cli->Signal(SIGTERM);
    const int exitCode = run.cli->Wait(kGuard);
    ASSERT_FALSE(run.cli->Hung()) << "the terminate request went unheard";
    EXPECT_EQ(exitCode, 130) << run.cli->Out() << run.cli->Err();
    EXPECT_NE(run.cli->Err().find("interrupted"), std::string::npos) << run.cli->Err();
    EXPECT_LT(run.cli->EndTime() - run.cli->SignalTime(), std::chrono::seconds(kTimeout / 2));
    const auto records = run.Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "interrupted");
    EXPECT_EQ(records[0]["exit_code"], 130);
}

} // namespace
