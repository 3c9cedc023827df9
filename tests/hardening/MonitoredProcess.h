#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A program started beside the test and watched while it runs: its output as it comes, how many
// descriptors it holds, and, once it has ended, how long it ran, how much processor time it
// used and how much memory it held at most. Bounded everywhere: a program that hangs is killed
// at its deadline and reported as such, instead of hanging the test. Killed when the object
// goes, if it is still running.
class MonitoredProcess {
public:
    using Clock = std::chrono::steady_clock;

    // prefix (for example setpriv and its arguments) runs the program as another user.
    MonitoredProcess(const std::string& program, const std::vector<std::string>& arguments,
                     const std::vector<std::string>& environment = {},
                     const std::vector<std::string>& prefix = {});
    ~MonitoredProcess();
    MonitoredProcess(const MonitoredProcess&) = delete;
    MonitoredProcess& operator=(const MonitoredProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // Reads output until text has appeared on standard output (or standard error) or timeout
    // has passed; true when it appeared. Also gives up when the program ends without it.
    bool WaitForOut(const std::string& text, std::chrono::milliseconds timeout);
    bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout);
    // The first line of standard output once it is complete (device-sim's far end).
    std::string FirstLine(std::chrono::milliseconds timeout);

    // Sends a signal, and notes when.
    void Signal(int signal);
    Clock::time_point SignalTime() const { return m_signalTime; }

    // The program's open descriptors now, from /proc; -1 once it has ended.
    int OpenDescriptors() const;

    // Gathers output for up to `slice` and looks whether the program has ended; true once it
    // has. For watching it while it runs.
    bool Poll(std::chrono::milliseconds slice);

    // Waits for the end, gathering output meanwhile. A program still running at timeout is
    // killed and marked as hung. Returns the exit status, 128 + signal when a signal ended it.
    int Wait(std::chrono::milliseconds timeout);

    bool Hung() const { return m_bHung; }
    const std::string& Out() const { return m_out; }
    const std::string& Err() const { return m_err; }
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
    bool WaitFor(const std::string& stream, const std::string& text, Clock::time_point deadline);
    // Reads whatever the pipes have, waiting until the deadline for something; false when both
    // pipes have ended.
    bool Pump(Clock::time_point deadline);
    bool Reap(int options);
    void NotePeakResident();

    pid_t m_pid = -1;
    int m_hOut = -1;
    int m_hErr = -1;
    std::string m_out;
    std::string m_err;
    bool m_bEnded = false;
    bool m_bHung = false;
    int m_nExit = -1;
    Clock::time_point m_start;
    Clock::time_point m_end;
    Clock::time_point m_signalTime;
    std::chrono::duration<double> m_cpu{0};
    long m_nPeakRssKiB = 0;
};

// The number of descriptors this process has open.
int OwnOpenDescriptors();
// Whether any descriptor of this process refers to path (a terminal, a file).
bool OwnDescriptorRefersTo(const std::string& path);
// This process's resident memory in KiB, from /proc/self/statm.
long OwnResidentKiB();
// The threads of this process.
int OwnThreads();
