/*
 * Starts a program with its standard output and standard error on pipes, waits for its first
 * output line, and later gathers its error text and exit status. No thread reads in the
 * background: the constructor pumps only standard output and Wait only standard error, so m_err
 * grows only while Wait runs. Once waitpid has collected the child, m_bExited keeps Wait and the
 * destructor from using the pid again.
 */
#include "tests/support/BackgroundProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

extern char** environ;

using Clock = std::chrono::steady_clock;

BackgroundProcess::BackgroundProcess(const std::string& program,
                                     const std::vector<std::string>& arguments) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, while the original pipe descriptors
    // keep it and vanish in the child.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        m_pid = -1;
    // The parent's own write ends are closed next; with them open, a read would never see the end
    // of the pipe.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    m_hOut = outPipe[0];
    m_hErr = errPipe[0];

    const auto deadline = Clock::now() + kPatience;
    while (m_out.find('\n') == std::string::npos && Clock::now() < deadline)
        if (!Pump(m_hOut, m_out, deadline))
            break;
    if (const std::size_t end = m_out.find('\n'); end != std::string::npos)
        m_firstLine = m_out.substr(0, end);
}

BackgroundProcess::~BackgroundProcess() {
    if (m_pid > 0 && !m_bExited) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_hOut, m_hErr})
        if (fd >= 0)
            ::close(fd);
}

int BackgroundProcess::Wait(std::chrono::milliseconds patience) {
    using namespace std::chrono_literals;
    const auto deadline = Clock::now() + patience;
    while (m_pid > 0 && !m_bExited && Clock::now() < deadline) {
        Pump(m_hErr, m_err, Clock::now() + 20ms);
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_bExited = true;
            m_nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
    }
    // Text written just before the exit may still sit in the pipe, so reading goes on until Pump
    // reports its end.
    while (m_bExited && Pump(m_hErr, m_err, Clock::now() + 100ms)) {
    }
    return m_bExited ? m_nExit : -1;
}

std::string BackgroundProcess::LastErrLine() const {
    std::string text = m_err;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // "a\nb\n\n" has been cut to "a\nb" here, so the result is "b".
    const std::size_t start = text.rfind('\n');
    return text.substr(start == std::string::npos ? 0 : start + 1);
}

// Reads what the pipe has until the deadline; false at its end.
bool BackgroundProcess::Pump(int fd, std::string& sink, Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd entry{fd, POLLIN, 0};
    // A negative timeout would make poll wait without limit, hence the floor of 0. Running out of
    // time returns true, because the pipe has not ended.
    if (::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0)
        return true;
    char buffer[4096];
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0)
        return false;
    sink.append(buffer, static_cast<std::size_t>(count));
    return true;
}
