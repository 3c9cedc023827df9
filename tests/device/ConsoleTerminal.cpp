#include "tests/device/ConsoleTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

ConsoleTerminal::ConsoleTerminal(const std::string& path)
    : m_fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios settings{};
    if (m_fd >= 0 && ::tcgetattr(m_fd, &settings) == 0) {
        ::cfmakeraw(&settings);
        ::tcsetattr(m_fd, TCSANOW, &settings);
    }
}

ConsoleTerminal::~ConsoleTerminal() {
    Close();
}

void ConsoleTerminal::Type(const std::string& keys) {
    std::size_t done = 0;
    while (done < keys.size() && m_fd >= 0) {
        const ssize_t count = ::write(m_fd, keys.data() + done, keys.size() - done);
        if (count > 0) {
            done += static_cast<std::size_t>(count);
            continue;
        }
        pollfd entry{m_fd, POLLOUT, 0};
        if (::poll(&entry, 1, 1000) <= 0)
            return;
    }
}

bool ConsoleTerminal::Fill(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_fd < 0)
        return false;
    pollfd entry{m_fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
        return false;
    // One byte at a time, so that nothing past the text a test waits for is taken off the
    // line: the device's 'C' after "Ready for binary" belongs to the transfer.
    char byte = 0;
    if (::read(m_fd, &byte, 1) != 1)
        return false;
    m_unread += byte;
    return true;
}

std::string ConsoleTerminal::ReadThrough(const std::string& text,
                                         std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (const std::size_t at = m_unread.find(text); at != std::string::npos) {
            std::string taken = m_unread.substr(0, at + text.size());
            m_unread.erase(0, at + text.size());
            return taken;
        }
        if (!Fill(deadline))
            return {};
    }
}

std::string ConsoleTerminal::Read(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_unread.size() < count && Fill(deadline)) {
    }
    std::string taken = m_unread.substr(0, count);
    m_unread.erase(0, taken.size());
    return taken;
}

std::string ConsoleTerminal::ReadFor(std::chrono::milliseconds time) {
    const auto deadline = std::chrono::steady_clock::now() + time;
    while (Fill(deadline)) {
    }
    std::string taken;
    taken.swap(m_unread);
    return taken;
}

void ConsoleTerminal::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}
