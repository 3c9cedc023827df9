/*
 * Runs a program as a child process, collects its standard output and error through two pipes, and
 * measures its exit, CPU time and peak memory. The waits all alternate between Pump, which moves
 * pipe data into the two strings, and Reap, which collects the exit status once. After that the
 * pid is no longer used, because the system may give it to another process. The free functions at
 * the end read the same kind of figures from /proc for the calling process.
 */
#include "tests/hardening/MonitoredProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

// How often a wait without output looks whether the program has ended.
constexpr std::chrono::milliseconds kReapInterval{10};

int MillisecondsUntil(MonitoredProcess::Clock::time_point deadline) {
    // Rounded up, so that 0.4 ms left becomes a poll of 1 ms and not a busy loop of zero waits. A
    // deadline already past gives 0, because poll takes a negative timeout as endless.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - MonitoredProcess::Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

// Gives -1 when the directory cannot be read, for instance because the process has gone.
int CountEntries(const std::filesystem::path& dir) {
    std::error_code ec;
    int count = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return ec ? -1 : count;
}

} // namespace

MonitoredProcess::MonitoredProcess(const std::string& program,
                                   const std::vector<std::string>& arguments,
                                   const std::vector<std::string>& environment,
                                   const std::vector<std::string>& prefix) {
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        return;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return;
    }
    // The prefix comes first, so its first word is what gets started and the program becomes one
    // of its arguments. posix_spawn does not search PATH.
    std::vector<std::string> words = prefix;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    // These pointers lead into the strings of words, which must not change until the spawn is
    // done.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry)
        envp.push_back(*entry);
    std::vector<std::string> extra = environment;
    for (std::string& entry : extra)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicates lose the close-on-exec flag while the originals keep it, so the child holds
    // the write ends only as its descriptors 1 and 2.
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    m_start = Clock::now();
    if (::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        m_pid = -1;
    // The parent must also give up its write ends, or its reads would never see the end of the
    // output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    m_hOut = outPipe[0];
    m_hErr = errPipe[0];
    // A failed spawn counts as ended at once, so that no wait looks for a child and the run time
    // is zero.
    if (m_pid <= 0) {
        m_bEnded = true;
        m_end = m_start;
    }
}

MonitoredProcess::~MonitoredProcess() {
    if (m_pid > 0 && !m_bEnded) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    for (const int fd : {m_hOut, m_hErr}) {
        if (fd >= 0)
            ::close(fd);
    }
}

// Reads at most one buffer from each ready pipe and returns whether a pipe is still open. A
// timeout without data therefore also returns true.
bool MonitoredProcess::Pump(Clock::time_point deadline) {
    // poll skips negative descriptors, so a pipe already closed can stay in the array.
    pollfd entries[2] = {{m_hOut, POLLIN, 0}, {m_hErr, POLLIN, 0}};
    if (m_hOut < 0 && m_hErr < 0)
        return false;
    if (::poll(entries, 2, MillisecondsUntil(deadline)) <= 0)
        return true;
    int* handles[2] = {&m_hOut, &m_hErr};
    std::string* sinks[2] = {&m_out, &m_err};
    for (int i = 0; i < 2; ++i) {
        // A hang-up sets revents even without data; the read then returns 0 and the pipe is
        // closed.
        if (entries[i].fd < 0 || entries[i].revents == 0)
            continue;
        char buffer[4096];
        const ssize_t count = ::read(entries[i].fd, buffer, sizeof buffer);
        if (count > 0) {
            sinks[i]->append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            ::close(*handles[i]);
            *handles[i] = -1;
        }
    }
    return m_hOut >= 0 || m_hErr >= 0;
}

// Returns true once the child has ended. With WNOHANG it only looks, with 0 it blocks until the
// end.
bool MonitoredProcess::Reap(int options) {
    if (m_bEnded)
        return true;
    int status = 0;
    rusage usage{};
    const pid_t reaped = ::wait4(m_pid, &status, options, &usage);
    if (reaped != m_pid)
        return false;
    m_end = Clock::now();
    m_bEnded = true;
    // A death by signal is reported as shells do: SIGKILL, signal 9, gives 137.
    m_nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    m_cpu = std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    return true;
}

bool MonitoredProcess::WaitFor(const std::string& stream, const std::string& text,
                               Clock::time_point deadline) {
    // A reference, so the search sees what Pump appends.
    const std::string& sink = stream == "out" ? m_out : m_err;
    while (sink.find(text) == std::string::npos) {
        if (Clock::now() >= deadline)
            return false;
        // The short slice lets an exit be noticed even while another process keeps the pipes open.
        if (!Pump(std::min(deadline, Clock::now() + kReapInterval)) || Reap(WNOHANG)) {
            // Ended: what it wrote before is all there will be.
            while (Pump(Clock::now() + kReapInterval)) {
            }
            return sink.find(text) != std::string::npos;
        }
    }
    return true;
}

bool MonitoredProcess::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor("out", text, Clock::now() + timeout);
}

bool MonitoredProcess::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor("err", text, Clock::now() + timeout);
}

// Empty if no complete line came in time; the newline is not part of the result.
std::string MonitoredProcess::FirstLine(std::chrono::milliseconds timeout) {
    if (!WaitForOut("\n", timeout))
        return {};
    return m_out.substr(0, m_out.find('\n'));
}

void MonitoredProcess::Signal(int signal) {
    if (m_pid > 0 && !m_bEnded) {
        m_signalTime = Clock::now();
        ::kill(m_pid, signal);
    }
}

int MonitoredProcess::OpenDescriptors() const {
    if (m_pid <= 0 || m_bEnded)
        return -1;
    return CountEntries("/proc/" + std::to_string(m_pid) + "/fd");
}

// VmHWM is the kernel's own high-water mark, so peaks between two samples are not lost. atol
// starts after the six characters of the label and stops at the unit.
void MonitoredProcess::NotePeakResident() {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            m_nPeakRssKiB = std::max(m_nPeakRssKiB, std::atol(line.c_str() + 6));
            return;
        }
    }
}

bool MonitoredProcess::Poll(std::chrono::milliseconds slice) {
    if (m_bEnded)
        return true;
    // Sampled before reaping, since the /proc entry disappears with it.
    NotePeakResident();
    // Output ends when the program does, so the pipes are the quickest sign of the end.
    const bool outputOpen = Pump(Clock::now() + slice);
    if (Reap(WNOHANG))
        return true;
    // With both pipes closed Pump returns at once, and without this sleep the caller's loop would
    // spin.
    if (!outputOpen)
        std::this_thread::sleep_for(std::min(slice, kReapInterval));
    return Reap(WNOHANG);
}

int MonitoredProcess::Wait(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!Poll(kReapInterval)) {
        if (Clock::now() >= deadline) {
            m_bHung = true;
            ::kill(m_pid, SIGKILL);
            // Blocks until the kill has taken effect, so the exit code and times are set before
            // returning.
            Reap(0);
            break;
        }
    }
    // What it wrote last; bounded, as a child it left behind may hold the pipes open.
    const Clock::time_point drained = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < drained && Pump(Clock::now() + kReapInterval)) {
    }
    return m_nExit;
}

// Trailing newlines are dropped first, so "a\nb\n\n" gives "b".
std::string MonitoredProcess::LastErrLine() const {
    std::string text = m_err;
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

int OwnOpenDescriptors() {
    // The directory stream itself holds one while it is read.
    return CountEntries("/proc/self/fd") - 1;
}

// Compares the link text as the kernel gives it, so path must be the real device name and not a
// symlink to it.
bool OwnDescriptorRefersTo(const std::string& path) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path(), linkError).string() == path)
            return true;
    }
    return false;
}

long OwnResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    // statm counts in pages: with pages of 4096 bytes, 100 resident pages are 400 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// The task directory has one entry for each thread.
int OwnThreads() {
    return CountEntries("/proc/self/task");
}
