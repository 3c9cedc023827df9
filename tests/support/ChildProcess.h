#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How a ChildProcess is started.
struct ChildOptions {
    std::vector<std::string> environment; // "NAME=value" entries added to this process's,
                                          // replacing its own of the same name
    std::vector<std::string> prefix;      // words run before the program, e.g. setpriv ...
    // Every standard stream on /dev/null, nothing gathered: for programs such as wineserver
    // that leave a daemon behind, which must not hold a pipe of the test's.
    bool bQuiet = false;
    // The slave of a pseudo-terminal, or -1: standard output and standard error both go to it,
    // as on an operator's screen. The test reads the master itself; Out and Err stay empty.
    int terminal = -1;
};

// A program started beside the test (device-sim, upgrade-cli, socat, Wine's loader), watched
// while it runs: its standard output and standard error as they come, gathered by a thread of
// its own so that a talkative program never stalls on a full pipe; how many descriptors it
// holds; and, once it has ended, how long it ran, how much processor time it used and how much
// memory it held at most. Every wait has a deadline: a program still running at it is killed and
// reported as hung instead of hanging the test. Killed when the object goes, if still running.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Long enough for a loaded machine under the sanitizers; a passing test never waits it out.
    static constexpr std::chrono::seconds kPatience{60};

    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 ChildOptions options = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // Waits until text has appeared on standard output (or standard error), the program has
    // ended without it, or timeout has passed; true when it appeared.
    bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout);
    bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout);
    // The first line of standard output, without its newline, once it is complete (device-sim
    // names its far end there, Xvfb its display); empty when none came in time.
    std::string FirstLine(std::chrono::milliseconds timeout = kPatience);

    // Sends a signal, and notes when.
    void Signal(int signal);
    Clock::time_point SignalTime() const { return m_signalTime; }

    // The program's open descriptors now, from /proc; -1 once it has ended.
    int OpenDescriptors() const;

    // Waits up to slice for output or the end, and looks whether the program has ended; true
    // once it has. For watching it while it runs.
    bool Poll(std::chrono::milliseconds slice);

    // Waits for the end. A program still running at timeout is killed and marked as hung.
    // Returns the exit status, 128 + signal when a signal ended it.
    int Wait(std::chrono::milliseconds timeout = kPatience);

    bool Ended() const { return m_bEnded; }
    bool Hung() const { return m_bHung; }
    // Whether a signal ended it (Wait's status is then 128 + the signal).
    bool Signalled() const { return m_bSignalled; }
    // The output so far; complete once Wait returned.
    std::string Out() const;
    std::string Err() const;
    // The last line of standard error (device-sim's verdict).
    std::string LastErrLine() const;
    Clock::time_point StartTime() const { return m_start; }
    Clock::time_point EndTime() const { return m_end; }
    std::chrono::duration<double> WallTime() const { return m_end - m_start; }
    std::chrono::duration<double> CpuTime() const { return m_cpu; }
    // The program's peak resident memory as last seen while it ran (each Poll looks). Not the
    // peak that wait4 reports: that also counts the parent's memory, which the child shared
    // until it started the program.
    long PeakResidentKiB() const { return m_nPeakRssKiB; }

private:
    bool WaitFor(std::string ChildProcess::*sink, const std::string& text,
                 Clock::time_point deadline);
    // The gathering thread: reads both pipes until they end or the wake pipe is written.
    void Gather(int outFd, int errFd, int wakeFd);
    // Waits until the output has ended, at the latest until deadline.
    void AwaitOutputEnd(Clock::time_point deadline);
    bool Reap(int options);
    void NotePeakResident();

    pid_t m_pid = -1;
    int m_hWake = -1;     // written to stop the gathering thread
    int m_hWakeRead = -1; // open until the thread has been joined, so the write never fails
    std::thread m_gatherer;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out;          // guarded by m_mutex
    std::string m_err;          // guarded by m_mutex
    bool m_bOutputEnded = true; // guarded by m_mutex
    bool m_bEnded = false;
    bool m_bHung = false;
    int m_nExit = -1;
    bool m_bSignalled = false;
    Clock::time_point m_start;
    Clock::time_point m_end;
    Clock::time_point m_signalTime;
    std::chrono::duration<double> m_cpu{0};
    long m_nPeakRssKiB = 0;
};

// What a finished program left behind.
struct CommandResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;
    std::string err; // ends with a note of the deadline when the program was killed at it
};

// Runs program with arguments (no shell involved), extra environment entries "NAME=value" added
// to ours (replacing ours of the same name), and waits for it to end, killing it at timeout.
CommandResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment = {},
                         std::chrono::milliseconds timeout = ChildProcess::kPatience);

// Runs program with every standard stream on /dev/null and waits for it, killing it at timeout.
// Gives the exit code, or -1.
int RunQuietly(const std::string& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds timeout = ChildProcess::kPatience);

// The path of program when it is an absolute path to an executable, or the first executable of
// that name on $PATH; empty when there is none.
std::string FindProgram(const std::string& program);
