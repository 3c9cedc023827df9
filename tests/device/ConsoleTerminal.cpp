#include "tests/device/ConsoleTerminal.h"

#include "serial/TermiosSpeed.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

ConsoleTerminal::ConsoleTerminal(const std::string& path) : m_path(path), m_line(path) {}

ConsoleTerminal::~ConsoleTerminal() {
    Close();
}

void ConsoleTerminal::Type(const std::string& keys) {
    m_line.Send(Bytes(keys.begin(), keys.end()));
}

// A terminal's settings belong to the terminal, not to a descriptor: a second one sets them for
// the line the terminal reads.
bool ConsoleTerminal::SetSpeed(std::uint32_t baudRate) {
    const int fd = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    termios settings{};
    const speed_t speed = TermiosSpeed(baudRate);
    const bool set = speed != 0 && ::tcgetattr(fd, &settings) == 0 &&
                     ::cfsetispeed(&settings, speed) == 0 && ::cfsetospeed(&settings, speed) == 0 &&
                     ::tcsetattr(fd, TCSANOW, &settings) == 0;
    ::close(fd);
    return set;
}

bool ConsoleTerminal::Fill(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !m_line.IsOpen())
        return false;
    // One byte at a time, so that nothing past the text a test waits for is taken off the
    // line: the device's 'C' after "Ready for binary" belongs to the transfer.
    const Bytes byte = m_line.Receive(1, left);
    if (byte.empty())
        return false;
    m_unread += static_cast<char>(byte[0]);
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
    m_line.Close();
}
