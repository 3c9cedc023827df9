// The POSIX (termios) half of CSerialPort.

#include "serial/SerialPortBackend.h"

#include "serial/PortAddress.h"
#include "serial/TermiosSpeed.h"

#include <atomic>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace SerialBackend {

namespace {

int ToFd(Handle handle) {
    return static_cast<int>(handle);
}

// The ports that are open, for ReleaseForExit: a signal handler cannot reach the CSerialPort
// objects, so Open and Close keep their descriptors in a fixed table that a handler can walk
// with atomic loads alone. A port beyond the table's size still closes with the process; only
// a pseudo-terminal's exclusive flag would outlive it.
constexpr int kOpenPortSlots = 512;
std::atomic<int> g_openPortFds[kOpenPortSlots];

void RememberOpenPort(int fd) {
    for (std::atomic<int>& slot : g_openPortFds) {
        int expected = 0; // zero-initialised: 0 marks a free slot, descriptors are stored + 1
        if (slot.compare_exchange_strong(expected, fd + 1))
            return;
    }
}

void ForgetOpenPort(int fd) {
    for (std::atomic<int>& slot : g_openPortFds) {
        int expected = fd + 1;
        if (slot.compare_exchange_strong(expected, 0))
            return;
    }
}

// Opening without waiting: a port with modem control would otherwise block in open() until
// carrier detect rises, which a device that only talks on RX/TX never raises. The descriptor
// stays non-blocking; Read and Write wait in poll().
Handle OpenExclusive(const char* path, PortError& error) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = PortErrorOf(errno);
        return kInvalidHandle;
    }
    // No sharing. The advisory lock is what serial programs agree on, and it sits on this open
    // file description, so a second Open of the same port by this very program fails too.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = PortErrorOf(errno == EWOULDBLOCK ? EBUSY : errno);
        ::close(fd);
        return kInvalidHandle;
    }
    // Keeps out programs that take no lock (the superuser passes regardless). Fails on anything
    // that is not a terminal; that is caught by the line settings, so it is not an error here.
    (void)::ioctl(fd, TIOCEXCL);
    RememberOpenPort(fd);
    return fd;
}

// poll() in milliseconds, rounded up so that the wait never ends just short of the deadline.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto remaining = deadline - std::chrono::steady_clock::now();
    if (remaining <= std::chrono::steady_clock::duration::zero())
        return 0;
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(remaining).count());
}

// The CSIZE flag for a number of data bits; 0 for none.
tcflag_t CharacterSizeFlag(std::uint8_t byteSize) {
    constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    return (byteSize >= 5 && byteSize <= 8) ? kSizes[byteSize - 5] : 0;
}

} // namespace

Handle OpenPort(const PortAddress& address, PortError& error) {
    const std::string path = ResolvePortPath(address);
    if (path.empty()) {
        error = PortErrorOf(ENOENT);
        return kInvalidHandle;
    }
    return OpenExclusive(path.c_str(), error);
}

// termios has no queue sizes to recommend (the kernel's tty buffers are fixed by the driver) and
// no total read time-out: VTIME counts tenths of a second between bytes, so Read keeps its limit
// itself with poll() and a monotonic deadline. What is left to set is the line.
PortError Configure(Handle handle, const CSerialPort::LineSettings& settings,
                    std::chrono::milliseconds /*readTimeout*/) {
    const int fd = ToFd(handle);

    // Built from zero rather than from the port's current state, so that nothing of earlier
    // settings survives. Zero input, output and local flags is raw mode: no byte is special, no
    // CR/NL translation, no echo, no signals, no XON/XOFF, parity not checked, zero bytes and
    // breaks read as 0x00.
    termios tio;
    std::memset(&tio, 0, sizeof tio);
    tio.c_cflag = CREAD | CLOCAL; // receiver on; modem status lines ignored
    const tcflag_t size = CharacterSizeFlag(settings.byteSize);
    const speed_t speed = TermiosSpeed(settings.baudRate);
    // Mark and space parity have no termios flag; the port never asks for them.
    if (size == 0 || speed == 0 || settings.parity > 2)
        return PortErrorOf(EINVAL);
    tio.c_cflag |= size;
    if (settings.parity == 1)
        tio.c_cflag |= PARENB | PARODD;
    else if (settings.parity == 2)
        tio.c_cflag |= PARENB;
    if (settings.stopBits != 0)
        tio.c_cflag |= CSTOPB;
    // VMIN 1, VTIME 0: read() on the non-blocking descriptor says EAGAIN when nothing is there
    // and 0 only at a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;

    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return PortErrorOf(errno);

    // TCSANOW: TCSAFLUSH would throw away bytes the device already sent.
    if (::tcsetattr(fd, TCSANOW, &tio) != 0)
        return PortErrorOf(errno);

    // tcsetattr() succeeds when any part of the request was taken, so read back what counts.
    termios applied;
    if (::tcgetattr(fd, &applied) != 0)
        return PortErrorOf(errno);
    const tcflag_t kChecked = CSIZE | PARENB | CSTOPB | CRTSCTS | CREAD | CLOCAL;
    if ((applied.c_cflag & kChecked) != (tio.c_cflag & kChecked) ||
        ::cfgetispeed(&applied) != speed || ::cfgetospeed(&applied) != speed ||
        (applied.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP)) != 0 ||
        (applied.c_oflag & OPOST) != 0 || (applied.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) != 0)
        return PortErrorOf(EINVAL);

    // DTR and RTS held off. A pseudo-terminal or an adapter without modem lines refuses the
    // call; the line works all the same, so that is no failure.
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)::ioctl(fd, TIOCMBIC, &lines);
    return {};
}

PortError SetLineSpeed(Handle handle, std::uint32_t baudRate) {
    const int fd = ToFd(handle);
    const speed_t speed = TermiosSpeed(baudRate);
    termios tio;
    if (speed == 0)
        return PortErrorOf(EINVAL);
    if (::tcgetattr(fd, &tio) != 0)
        return PortErrorOf(errno);
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0)
        return PortErrorOf(errno);
    // TCSADRAIN: what was written before goes out at the old speed, as the device reads it.
    if (::tcsetattr(fd, TCSADRAIN, &tio) != 0)
        return PortErrorOf(errno);
    termios applied;
    if (::tcgetattr(fd, &applied) != 0)
        return PortErrorOf(errno);
    if (::cfgetispeed(&applied) != speed || ::cfgetospeed(&applied) != speed)
        return PortErrorOf(EINVAL);
    return {};
}

namespace {

// Waits for events on the port and, beside it, for the canceller. Gives poll()'s result, with 0
// also when the canceller fired (the caller ends as on a time-out, with what it has).
int PollPort(int fd, short events, Handle canceller, int timeoutMs, short& revents) {
    pollfd pfds[2] = {{fd, events, 0}, {static_cast<int>(canceller), POLLIN, 0}};
    const nfds_t nCount = canceller != kInvalidHandle ? 2 : 1;
    const int nReady = ::poll(pfds, nCount, timeoutMs);
    revents = pfds[0].revents;
    if (nReady > 0 && nCount == 2 && (pfds[1].revents & POLLIN) != 0)
        return 0;
    return nReady;
}

} // namespace

Handle CreateCanceller() {
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return fd >= 0 ? fd : kInvalidHandle;
}

void DestroyCanceller(Handle canceller) {
    ::close(static_cast<int>(canceller));
}

void SignalCanceller(Handle canceller) {
    const std::uint64_t one = 1;
    (void)!::write(static_cast<int>(canceller), &one, sizeof one);
}

void ResetCanceller(Handle canceller) {
    std::uint64_t value = 0;
    (void)!::read(static_cast<int>(canceller), &value, sizeof value);
}

bool CancellerSignalled(Handle canceller) {
    pollfd pfd{static_cast<int>(canceller), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0;
}

WriteResult Write(Handle handle, Handle canceller, const std::uint8_t* bytes, std::uint32_t count,
                  std::chrono::milliseconds limit) {
    const int fd = ToFd(handle);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::uint32_t nDone = 0;
    // A write that the driver takes at once ends at once anyway; the canceller is watched only
    // while the write has to wait, so a block costs no extra system call.
    while (nDone < count) {
        const ssize_t n = ::write(fd, bytes + nDone, count - nDone);
        if (n > 0) {
            nDone += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Output buffer full: wait until the driver takes more, but not past the limit: a
            // device that stopped reading would hold the sender here for ever.
            const int nWait = MillisecondsUntil(deadline);
            if (nWait == 0)
                return WriteResult::StoppedReading;
            short revents = 0;
            const int nReady = PollPort(fd, POLLOUT, canceller, nWait, revents);
            if (nReady < 0 && errno != EINTR)
                return WriteResult::Failed;
            if (nReady == 0)
                return CancellerSignalled(canceller) ? WriteResult::Failed
                                                     : WriteResult::StoppedReading;
            if ((revents & POLLOUT) == 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return WriteResult::Failed; // the device is gone and will take nothing more
            continue;
        }
        // Hung up (EIO) or failed.
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

void DiscardInput(Handle handle) {
    (void)::tcflush(ToFd(handle), TCIFLUSH);
}

void DiscardOutput(Handle handle) {
    (void)::tcflush(ToFd(handle), TCOFLUSH);
}

std::uint32_t Read(Handle handle, Handle canceller, std::chrono::milliseconds timeout,
                   std::uint8_t* buffer, std::uint32_t count) {
    const int fd = ToFd(handle);
    // The limit counts from the start of the call, not from the last byte; none for a time-out
    // of 0.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool bNoLimit = timeout.count() == 0;
    std::uint32_t nDone = 0;
    while (nDone < count) {
        // On a line the answer is hardly ever waiting already, so wait first and then read once:
        // a read that found nothing would cost one more system call for every reply.
        const int nWait = bNoLimit ? -1 : MillisecondsUntil(deadline);
        short revents = 0;
        const int nReady = PollPort(fd, POLLIN, canceller, nWait, revents);
        if (nReady < 0) {
            if (errno == EINTR)
                continue;
            return nDone;
        }
        if (nReady == 0)
            return nDone; // the time-out ran out, or the read was cancelled
        if ((revents & POLLIN) == 0)
            return nDone; // hung up with nothing left to read: waiting on would only spin

        const ssize_t n = ::read(fd, buffer + nDone, count - nDone);
        if (n > 0) {
            nDone += static_cast<std::uint32_t>(n);
            continue;
        }
        if (n == 0)
            return nDone; // end of file: the line hung up
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
            return nDone; // EIO and the like: the device is gone
    }
    return nDone;
}

std::uint32_t ReadSome(Handle handle, Handle canceller, std::chrono::milliseconds timeout,
                       std::uint8_t* buffer, std::uint32_t capacity) {
    const int fd = ToFd(handle);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        short revents = 0;
        const int nReady = PollPort(fd, POLLIN, canceller, MillisecondsUntil(deadline), revents);
        if (nReady < 0 && errno == EINTR)
            continue;
        if (nReady <= 0 || (revents & POLLIN) == 0)
            return 0; // the time-out ran out, the read was cancelled, or the line hung up
        const ssize_t n = ::read(fd, buffer, capacity);
        if (n > 0)
            return static_cast<std::uint32_t>(n);
        if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            return 0; // end of file or EIO: the device is gone
    }
}

ModemLinesResult SetModemLines(Handle handle, std::optional<bool> dtr, std::optional<bool> rts) {
    const int fd = ToFd(handle);
    int raise = 0;
    int drop = 0;
    if (dtr)
        (*dtr ? raise : drop) |= TIOCM_DTR;
    if (rts)
        (*rts ? raise : drop) |= TIOCM_RTS;
    for (const auto& [request, lines] : {std::pair{TIOCMBIS, raise}, std::pair{TIOCMBIC, drop}}) {
        if (lines == 0 || ::ioctl(fd, request, &lines) == 0)
            continue;
        // A pseudo-terminal has no modem lines and says so with ENOTTY or EINVAL.
        return errno == ENOTTY || errno == EINVAL ? ModemLinesResult::NotSupported
                                                  : ModemLinesResult::Failed;
    }
    return ModemLinesResult::Set;
}

bool LineHungUp(Handle handle) {
    pollfd pfd{ToFd(handle), POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

bool DeviceNumber(Handle handle, std::uint64_t& number) {
    struct stat info {};
    if (::fstat(ToFd(handle), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    number = static_cast<std::uint64_t>(info.st_rdev);
    return true;
}

bool DeviceNumberOf(const PortAddress& address, std::uint64_t& number) {
    const std::string path = ResolvePortPath(address);
    struct stat info {};
    // stat follows the links: a mapping entry and the device it leads to give one number.
    if (path.empty() || ::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode))
        return false;
    number = static_cast<std::uint64_t>(info.st_rdev);
    return true;
}

void ReleaseForExit() {
    for (std::atomic<int>& slot : g_openPortFds) {
        const int stored = slot.exchange(0);
        if (stored > 0) {
            (void)::ioctl(stored - 1, TIOCNXCL);
            ::close(stored - 1);
        }
    }
}

void Close(Handle handle) {
    const int fd = ToFd(handle);
    ForgetOpenPort(fd);
    // The exclusive flag belongs to the terminal, not to this descriptor, and a pseudo-terminal
    // keeps it after we close; clear it so the port can be opened again at once.
    (void)::ioctl(fd, TIOCNXCL);
    ::close(fd); // also drops the flock
}

} // namespace SerialBackend
