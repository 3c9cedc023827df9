/*
 * Runs a program for a test, gathers its output, measures its run and ends it if it hangs. Unless
 * the output is discarded or goes to a terminal, a thread in Gather moves both pipes into m_out
 * and m_err, while the calling thread waits for text or for the end. The thread shares the two
 * strings and m_bOutputEnded with the caller under m_mutex and announces changes through
 * m_changed. Reap collects the exit status once and sets m_bEnded, after which the pid is no
 * longer signalled. The functions at the end wrap a whole run in one call and look up programs.
 */
#include "tests/support/ChildProcess.h"

#include "tests/support/OwnProcess.h"

#include <string_view>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

// How often a wait looks whether the program has ended.
constexpr std::chrono::milliseconds kReapInterval{10};
// How long output is still gathered after the end: a child the program left behind may hold
// the pipes open.
constexpr std::chrono::seconds kDrainPatience{1};

// Entries at -1 were never opened or are already closed, so this may be called on a pipe in any
// state, and twice.
void CloseBoth(int (&pipe)[2]) {
    for (int& fd : pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           ChildOptions options) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int wakePipe[2] = {-1, -1};
    const bool bGather = !options.bQuiet && options.terminal < 0;
    // The calls stop at the first failure, and the pipes not reached keep their -1 for CloseBoth.
    // Setting m_bEnded makes later waits return at once instead of waiting for a pid that does not
    // exist.
    if (bGather && (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
                    ::pipe2(wakePipe, O_CLOEXEC) != 0)) {
        CloseBoth(outPipe);
        CloseBoth(errPipe);
        CloseBoth(wakePipe);
        m_bEnded = true;
        return;
    }

    // A prefix puts a wrapper in front: its first word becomes the program that is started, and
    // the real program is one of its arguments.
    std::vector<std::string> words = options.prefix;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of words, so words must not change from here until the
    // spawn.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // A given entry replaces ours of the same name: the program's getenv finds whichever comes
    // first, and a test must not reach the tester's own settings through it.
    const auto given = [&options](std::string_view entry) {
        // With "HOME=/tmp" given, an inherited "HOME=/root" is dropped, but "HOMEPAGE=x" stays,
        // since whole names are compared.
        const std::string_view name = entry.substr(0, entry.find('='));
        for (const std::string& e : options.environment) {
            if (std::string_view(e).substr(0, e.find('=')) == name)
                return true;
        }
        return false;
    };
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!given(*entry))
            envp.push_back(*entry);
    }
    for (std::string& entry : options.environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Reading standard input gives end of file at once, so the program cannot wait for the
    // tester's keyboard.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Quiet wins when a terminal is given as well.
    if (options.bQuiet) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (options.terminal >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.terminal, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, options.terminal, STDERR_FILENO);
    } else {
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    }
    m_start = Clock::now();
    // posix_spawn does not search PATH, so the first word must be a usable path. It returns the
    // error number itself, which is why strerror gets the result and not errno.
    const int spawned = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        m_pid = -1;
        m_bEnded = true;
        m_end = m_start;
        m_err = "cannot start " + words.front() + ": " + std::strerror(spawned) + "\n";
        CloseBoth(outPipe);
        CloseBoth(errPipe);
        CloseBoth(wakePipe);
        return;
    }
    // The parent's write ends are closed after this, so that the reading side sees the end of a
    // pipe once the program and its children have let go of it.
    if (!bGather)
        return;
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    m_hWakeRead = wakePipe[0];
    m_hWake = wakePipe[1];
    // Must be set before the thread starts: Gather sets it to true when it finishes, and a later
    // store here could undo that.
    m_bOutputEnded = false;
    const int wakeRead = wakePipe[0];
    m_gatherer = std::thread(
        [this, out = outPipe[0], err = errPipe[0], wakeRead] { Gather(out, err, wakeRead); });
}

ChildProcess::~ChildProcess() {
    if (m_pid > 0 && !m_bEnded) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    // A child left behind by the program can keep the pipes open after the kill, so the thread is
    // woken by a byte on the wake pipe. The join has to come before the wake pipe is closed,
    // because Gather still polls it.
    if (m_gatherer.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_hWake, &stop, 1);
        m_gatherer.join();
    }
    for (const int fd : {m_hWake, m_hWakeRead})
        if (fd >= 0)
            ::close(fd);
}

// Runs on the gathering thread and owns outFd and errFd, closing each at its end or on leaving.
// The wake descriptor stays with the object.
void ChildProcess::Gather(int outFd, int errFd, int wakeFd) {
    int fds[2] = {outFd, errFd};
    std::string* sinks[2] = {&m_out, &m_err};
    while (fds[0] >= 0 || fds[1] >= 0) {
        // A descriptor set to -1 is ignored by poll and reports no events, so one stream can end
        // while the other is still read.
        pollfd entries[3] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (entries[2].revents != 0)
            break;
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe may report only a hang-up,
            // and the read is what shows its end.
            if (fds[i] < 0 || entries[i].revents == 0)
                continue;
            char buffer[4096];
            const ssize_t count = ::read(fds[i], buffer, sizeof buffer);
            if (count < 0 && errno == EINTR)
                continue;
            std::lock_guard lock(m_mutex);
            if (count > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(count));
            } else {
                ::close(fds[i]);
                fds[i] = -1;
            }
            m_changed.notify_all();
        }
    }
    for (const int fd : fds)
        if (fd >= 0)
            ::close(fd);
    std::lock_guard lock(m_mutex);
    m_bOutputEnded = true;
    m_changed.notify_all();
}

// With WNOHANG this only looks; with 0 it blocks until the end. Once it has succeeded, later calls
// return true without another wait4, since the status can be collected only once.
bool ChildProcess::Reap(int options) {
    if (m_bEnded)
        return true;
    int status = 0;
    rusage usage{};
    if (::wait4(m_pid, &status, options, &usage) != m_pid)
        return false;
    m_end = Clock::now();
    m_bEnded = true;
    m_bSignalled = WIFSIGNALED(status);
    // A program killed by SIGKILL, signal 9, gives 137; m_bSignalled tells that apart from a real
    // exit status of 137.
    m_nExit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // 1 s and 500000 µs make 1.5; user and system time are added up.
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    m_cpu = std::chrono::duration<double>(seconds(usage.ru_utime) + seconds(usage.ru_stime));
    return true;
}

void ChildProcess::AwaitOutputEnd(Clock::time_point deadline) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_until(lock, deadline, [this] { return m_bOutputEnded; });
}

bool ChildProcess::WaitFor(std::string ChildProcess::*sink, const std::string& text,
                           Clock::time_point deadline) {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // The wait is cut into slices of kReapInterval because the end of the program does not
            // notify m_changed; only Reap below finds it.
            m_changed.wait_until(lock, std::min(deadline, Clock::now() + kReapInterval), [&] {
                return (this->*sink).find(text) != std::string::npos || m_bOutputEnded;
            });
            if ((this->*sink).find(text) != std::string::npos)
                return true;
        }
        if (Reap(WNOHANG)) {
            // Ended: what it wrote before is all there will be.
            AwaitOutputEnd(Clock::now() + kDrainPatience);
            // Searched once more, since the text may have arrived between the first search and the
            // end of the output.
            std::lock_guard lock(m_mutex);
            return (this->*sink).find(text) != std::string::npos;
        }
        if (Clock::now() >= deadline)
            return false;
    }
}

bool ChildProcess::WaitForOut(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(&ChildProcess::m_out, text, Clock::now() + timeout);
}

bool ChildProcess::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(&ChildProcess::m_err, text, Clock::now() + timeout);
}

std::string ChildProcess::FirstLine(std::chrono::milliseconds timeout) {
    // Output that ends without a newline counts as no line and gives an empty string.
    if (!WaitForOut("\n", timeout))
        return {};
    std::lock_guard lock(m_mutex);
    return m_out.substr(0, m_out.find('\n'));
}

void ChildProcess::Signal(int signal) {
    if (m_pid > 0 && !m_bEnded) {
        // Taken before the kill, so that the time the program needs to react is counted in full.
        m_signalTime = Clock::now();
        ::kill(m_pid, signal);
    }
}

int ChildProcess::OpenDescriptors() const {
    // After Reap the system may give the pid to another process, whose descriptors would be
    // counted instead.
    if (m_pid <= 0 || m_bEnded)
        return -1;
    return CountDirectoryEntries("/proc/" + std::to_string(m_pid) + "/fd");
}

// The kernel drops this line from the status file once the program has exited, so Poll samples it
// on each round while the program runs. The offset 6 skips "VmHWM:", and atol stops at the unit
// after the number.
void ChildProcess::NotePeakResident() {
    std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            m_nPeakRssKiB = std::max(m_nPeakRssKiB, std::atol(line.c_str() + 6));
            return;
        }
    }
}

bool ChildProcess::Poll(std::chrono::milliseconds slice) {
    if (m_bEnded)
        return true;
    NotePeakResident();
    const auto until = Clock::now() + slice;
    {
        // Output ends when the program does, so the pipes are the quickest sign of the end.
        std::unique_lock lock(m_mutex);
        m_changed.wait_until(lock, std::min(until, Clock::now() + kReapInterval),
                             [this] { return m_bOutputEnded; });
    }
    // The pipes can close shortly before the program can be reaped, and a run without pipes has
    // none to watch, so the end itself is polled for. The sleep never runs past the slice.
    while (!Reap(WNOHANG)) {
        if (Clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(kReapInterval, until - Clock::now()));
    }
    return true;
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!Poll(kReapInterval)) {
        if (Clock::now() >= deadline) {
            m_bHung = true;
            ::kill(m_pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking call soon returns; it fills m_nExit with
            // 137 and leaves no zombie.
            Reap(0);
            break;
        }
    }
    // The last output may still be on its way through the thread; without this wait, Out and Err
    // could miss it.
    AwaitOutputEnd(Clock::now() + kDrainPatience);
    return m_nExit;
}

std::string ChildProcess::Out() const {
    std::lock_guard lock(m_mutex);
    return m_out;
}

std::string ChildProcess::Err() const {
    std::lock_guard lock(m_mutex);
    return m_err;
}

std::string ChildProcess::LastErrLine() const {
    std::string text = Err();
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    const std::size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

CommandResult RunCommand(const std::string& program, const std::vector<std::string>& arguments,
                         const std::vector<std::string>& environment,
                         std::chrono::milliseconds timeout) {
    ChildOptions options;
    options.environment = environment;
    ChildProcess child(program, arguments, options);
    const int status = child.Wait(timeout);
    CommandResult result;
    // A program that did not start or died by a signal gives -1, so 137 here is a status the
    // program chose itself.
    result.exitCode = child.Started() && !child.Signalled() ? status : -1;
    result.out = child.Out();
    result.err = child.Err();
    // The time is rounded up, so a timeout of 1500 ms is reported as 2 s.
    if (child.Hung())
        result.err += "\n[" + program + " killed after " +
                      std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout).count()) +
                      " s without ending]\n";
    return result;
}

int RunQuietly(const std::string& program, const std::vector<std::string>& arguments,
               std::chrono::milliseconds timeout) {
    ChildOptions options;
    options.bQuiet = true;
    ChildProcess child(program, arguments, options);
    const int status = child.Wait(timeout);
    return child.Started() && !child.Signalled() ? status : -1;
}

// Returns a path that holds a slash, as the spawn needs, or an empty string when nothing
// executable is found. A name that already has a slash is checked as it stands, without PATH.
std::string FindProgram(const std::string& program) {
    if (program.empty())
        return {};
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0 ? program : std::string{};
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current directory: "/a::/b" tries /a, then ., then /b.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}
