#include "tools/PseudoTerminalHost.h"

#include "tools/LineSpeedMismatch.h"
#include "tools/TerminalBaudRate.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

std::string Describe(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Software flow control's bytes, as the far end takes them while its writes are held.
constexpr unsigned char kStopByte = 0x13;  // DC3, XOFF
constexpr unsigned char kStartByte = 0x11; // DC1, XON

} // namespace

CPseudoTerminalHost::~CPseudoTerminalHost() {
    Close();
}

bool CPseudoTerminalHost::Open(std::string& error) {
    m_hMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (m_hMaster < 0) {
        error = Describe("posix_openpt");
        return false;
    }
    char name[128];
    if (::grantpt(m_hMaster) != 0 || ::unlockpt(m_hMaster) != 0 ||
        ::ptsname_r(m_hMaster, name, sizeof name) != 0) {
        error = Describe("preparing the pseudo-terminal");
        Close();
        return false;
    }
    m_farEndPath = name;

    // The far end starts as a cooked terminal that echoes. Raw mode set now stays with it, and
    // closing this descriptor again leaves the far end in the "nobody has it open" state that
    // Check reports.
    const int hFarEnd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (hFarEnd < 0) {
        error = Describe(name);
        Close();
        return false;
    }
    termios settings{};
    bool configured = ::tcgetattr(hFarEnd, &settings) == 0;
    if (configured) {
        ::cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        ::cfsetispeed(&settings, B115200);
        ::cfsetospeed(&settings, B115200);
        configured = ::tcsetattr(hFarEnd, TCSANOW, &settings) == 0;
    }
    if (!configured)
        error = Describe("setting the far end to raw mode");
    ::close(hFarEnd);
    if (!configured)
        Close();
    return configured;
}

bool CPseudoTerminalHost::Link(const std::string& path, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (fs::exists(status) && !fs::is_symlink(status)) {
        error = path + " exists and is not a symlink; it is left alone";
        return false;
    }
    // Made under a temporary name and renamed over the old link, so the path never disappears
    // for a sender that looks at it meanwhile.
    const std::string temporary = path + ".device-sim-" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(m_farEndPath.c_str(), temporary.c_str()) != 0) {
        error = Describe(path.c_str());
        return false;
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        error = Describe(path.c_str());
        ::unlink(temporary.c_str());
        return false;
    }
    m_linkPath = path;
    return true;
}

CPseudoTerminalHost::Status CPseudoTerminalHost::Check() const {
    Status status;
    if (m_hMaster < 0)
        return status;
    pollfd entry{m_hMaster, POLLIN, 0};
    if (::poll(&entry, 1, 0) < 0)
        return status;
    status.farEndOpen = (entry.revents & POLLHUP) == 0;
    status.readable = (entry.revents & POLLIN) != 0 || !m_misread.empty();
    return status;
}

std::uint32_t CPseudoTerminalHost::SenderBaudRate() const {
    return TerminalBaudRate(m_hMaster);
}

std::uint32_t CPseudoTerminalHost::MismatchedSenderRate() const {
    if (m_nDeviceBaudRate == 0)
        return 0;
    const std::uint32_t sender = SenderBaudRate();
    return sender != m_nDeviceBaudRate ? sender : 0;
}

std::size_t CPseudoTerminalHost::Read(std::uint8_t* buffer, std::size_t capacity) {
    for (;;) {
        if (!m_misread.empty()) {
            const std::size_t count = std::min(capacity, m_misread.size());
            std::copy_n(m_misread.begin(), count, buffer);
            m_misread.erase(m_misread.begin(),
                            m_misread.begin() + static_cast<std::ptrdiff_t>(count));
            return count;
        }
        const std::size_t count = ReadLine(buffer, capacity);
        const std::uint32_t sender = count > 0 ? MismatchedSenderRate() : 0;
        if (sender == 0)
            return count;
        // What came at the wrong speed may shrink to nothing; then the next bytes are tried.
        m_misread = ReadAtOtherSpeed(buffer, count, sender, m_nDeviceBaudRate);
    }
}

std::size_t CPseudoTerminalHost::Write(const std::uint8_t* bytes, std::size_t count) {
    const std::uint32_t sender = MismatchedSenderRate();
    if (sender == 0)
        return WriteLine(bytes, count);
    // The sender's UART makes what it can of them; all of them have left the device.
    const std::vector<std::uint8_t> misread =
        ReadAtOtherSpeed(bytes, count, m_nDeviceBaudRate, sender);
    WriteLine(misread.data(), misread.size());
    return count;
}

std::size_t CPseudoTerminalHost::ReadLine(std::uint8_t* buffer, std::size_t capacity) {
    if (m_hMaster < 0)
        return 0;
    for (;;) {
        const ssize_t count = ::read(m_hMaster, buffer, capacity);
        if (count > 0)
            return static_cast<std::size_t>(count);
        // EAGAIN: nothing waits; EIO: the far end is closed and what it wrote has been read.
        if (count < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

std::size_t CPseudoTerminalHost::WriteLine(const std::uint8_t* bytes, std::size_t count) {
    if (m_hMaster < 0)
        return 0;
    std::size_t written = 0;
    while (written < count) {
        const ssize_t result = ::write(m_hMaster, bytes + written, count - written);
        if (result > 0) {
            written += static_cast<std::size_t>(result);
            continue;
        }
        if (result < 0 && errno == EINTR)
            continue;
        break;
    }
    return written;
}

// The master's terminal calls act on the far end's settings, so the far end (held open and
// exclusively by the sender) need not be opened here. With IXON on, the far end takes the stop
// byte as flow control and stops its output; the sender's settings are put back at release.
bool CPseudoTerminalHost::HoldSenderWrites() {
    if (m_hMaster < 0 || m_bHolding)
        return m_bHolding;
    termios settings{};
    if (::tcgetattr(m_hMaster, &settings) != 0)
        return false;
    m_nHeldInputFlags = settings.c_iflag & IXON;
    m_heldStopByte = settings.c_cc[VSTOP];
    m_heldStartByte = settings.c_cc[VSTART];
    settings.c_iflag |= IXON;
    settings.c_cc[VSTOP] = kStopByte;
    settings.c_cc[VSTART] = kStartByte;
    if (::tcsetattr(m_hMaster, TCSANOW, &settings) != 0)
        return false;
    m_bHolding = true;
    return Write(&kStopByte, 1) == 1;
}

bool CPseudoTerminalHost::HoldLifted() const {
    termios settings{};
    return m_bHolding && m_hMaster >= 0 && ::tcgetattr(m_hMaster, &settings) == 0 &&
           (settings.c_iflag & IXON) == 0;
}

void CPseudoTerminalHost::ReleaseSenderWrites() {
    if (!m_bHolding)
        return;
    m_bHolding = false;
    termios settings{};
    if (m_hMaster < 0 || ::tcgetattr(m_hMaster, &settings) != 0)
        return;
    // Turning IXON off starts the far end's output again. A sender that set its own settings
    // meanwhile (a new one opened the line) has done so already; those are left alone.
    if ((settings.c_iflag & IXON) != 0 && settings.c_cc[VSTOP] == kStopByte) {
        settings.c_iflag = (settings.c_iflag & ~static_cast<tcflag_t>(IXON)) | m_nHeldInputFlags;
        settings.c_cc[VSTOP] = m_heldStopByte;
        settings.c_cc[VSTART] = m_heldStartByte;
        ::tcsetattr(m_hMaster, TCSANOW, &settings);
    }
    std::uint8_t unread[4096];
    while (Read(unread, sizeof unread) > 0) {
    }
}

void CPseudoTerminalHost::Close() {
    m_bHolding = false;
    m_nDeviceBaudRate = 0;
    m_misread.clear();
    if (m_hMaster >= 0) {
        ::close(m_hMaster);
        m_hMaster = -1;
    }
    if (!m_linkPath.empty()) {
        char target[256];
        const ssize_t length = ::readlink(m_linkPath.c_str(), target, sizeof target - 1);
        if (length > 0 && std::string(target, static_cast<std::size_t>(length)) == m_farEndPath)
            ::unlink(m_linkPath.c_str());
        m_linkPath.clear();
    }
}
