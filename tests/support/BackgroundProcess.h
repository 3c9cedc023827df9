#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A program running beside the test, such as device-sim: the first line of its standard output
// (device-sim prints the path of its line there once the line is ready), its standard error
// gathered until it exits. Killed when the object goes, if it is still running.
class BackgroundProcess {
public:
    // Long enough for a loaded machine under the sanitizers; a passing test never waits it out.
    static constexpr std::chrono::seconds kPatience{10};

    BackgroundProcess(const std::string& program, const std::vector<std::string>& arguments);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    // The first line of standard output, without its newline; empty if none came in time.
    const std::string& FirstLine() const { return m_firstLine; }
    pid_t Pid() const { return m_pid; }

    // Waits for the exit and returns its status (128 + signal when killed); -1 when it did not
    // end within the patience.
    int Wait(std::chrono::milliseconds patience = kPatience);

    // Standard error; complete once Wait returned.
    const std::string& Err() const { return m_err; }
    // The last line of standard error.
    std::string LastErrLine() const;

private:
    static bool Pump(int fd, std::string& sink, std::chrono::steady_clock::time_point deadline);

    pid_t m_pid = -1;
    int m_hOut = -1;
    int m_hErr = -1;
    std::string m_out;
    std::string m_err;
    std::string m_firstLine;
    bool m_bExited = false;
    int m_nExit = -1;
};
