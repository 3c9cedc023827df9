/*
 * Opens a terminal line raw and non-blocking, then moves bytes through it with poll setting the
 * limits on waiting. Send is bounded by how long the line stays full without a break, Receive by
 * one deadline for the whole call. Both return what they managed, so callers must compare the
 * count with what they asked for.
 */
#include "tests/support/SenderLine.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// How long a full line may stay full before Send gives up.
constexpr std::chrono::milliseconds kFullLinePatience{1000};

} // namespace

SenderLine::SenderLine(const std::string& path)
    : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios settings{};
    if (m_fd >= 0 && ::tcgetattr(m_fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(m_fd, TCSANOW, &settings);
    }
}

SenderLine::~SenderLine() {
    Close();
}

std::size_t SenderLine::Send(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t count = ::write(m_fd, bytes.data() + done, bytes.size() - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EAGAIN) {
            // The patience starts afresh each time the line fills up, so a slow reader that keeps
            // taking bytes never ends the call.
            pollfd entry{m_fd, POLLOUT, 0};
            if (::poll(&entry, 1, static_cast<int>(kFullLinePatience.count())) <= 0)
                break;
        } else {
            break;
        }
    }
    return done;
}

Bytes SenderLine::Receive(std::size_t count, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    Bytes received;
    const auto deadline = Clock::now() + timeout;
    while (received.size() < count) {
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms rather than an early end.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry{m_fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        std::uint8_t buffer[64];
        const ssize_t n = ::read(m_fd, buffer, std::min(sizeof buffer, count - received.size()));
        if (n <= 0) {
            // A read of zero bytes or EIO means that the other end has gone. Other errors, such as
            // EAGAIN, clear the flag and the read is tried again within the same deadline.
            m_bHungUp = (n == 0 || errno == EIO);
            if (m_bHungUp)
                break;
            continue;
        }
        received.insert(received.end(), buffer, buffer + n);
    }
    return received;
}

void SenderLine::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    // Makes a second Close, such as the destructor's after an explicit one, do nothing.
    m_fd = -1;
}
