#include "tests/support/PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// How long Receive sleeps while nobody has the slave open; poll() would report a hang-up at
// once and spin.
constexpr std::chrono::milliseconds kNoSlaveRetry{5};

[[noreturn]] void Fail(const char* what) {
    throw std::runtime_error(std::string("PseudoTerminal: ") + what + " failed, errno " +
                             std::to_string(errno));
}

} // namespace

PseudoTerminal::PseudoTerminal() {
    m_nMasterFd = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_nMasterFd < 0)
        Fail("posix_openpt");
    if (::grantpt(m_nMasterFd) != 0 || ::unlockpt(m_nMasterFd) != 0) {
        ::close(m_nMasterFd);
        Fail("grantpt/unlockpt");
    }
    char name[128];
    if (::ptsname_r(m_nMasterFd, name, sizeof name) != 0) {
        ::close(m_nMasterFd);
        Fail("ptsname_r");
    }
    m_slavePath = name;

    // On Linux the terminal settings of a pair live with the slave, and the master's descriptor
    // reaches them. Raw from the start, so that nothing the test sends before the code under
    // test opens the slave is echoed back or translated.
    termios tio;
    if (::tcgetattr(m_nMasterFd, &tio) != 0) {
        ::close(m_nMasterFd);
        Fail("tcgetattr");
    }
    ::cfmakeraw(&tio);
    if (::tcsetattr(m_nMasterFd, TCSANOW, &tio) != 0) {
        ::close(m_nMasterFd);
        Fail("tcsetattr");
    }
}

PseudoTerminal::~PseudoTerminal() {
    if (m_nSlaveFd >= 0)
        ::close(m_nSlaveFd);
    CloseMaster();
}

std::filesystem::path PseudoTerminal::LinkAsComPort(const std::filesystem::path& dir,
                                                    int portNumber) const {
    const auto link = dir / ("COM" + std::to_string(portNumber));
    std::filesystem::create_symlink(m_slavePath, link);
    return link;
}

int PseudoTerminal::HoldSlaveOpen() {
    if (m_nSlaveFd < 0) {
        m_nSlaveFd = ::open(m_slavePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_nSlaveFd < 0)
            Fail("open slave");
    }
    return m_nSlaveFd;
}

bool PseudoTerminal::Send(const std::uint8_t* bytes, std::size_t count) {
    std::size_t nDone = 0;
    while (nDone < count) {
        if (m_nMasterFd < 0)
            return false;
        const ssize_t n = ::write(m_nMasterFd, bytes + nDone, count - nDone);
        if (n > 0) {
            nDone += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pfd{m_nMasterFd, POLLOUT, 0};
            ::poll(&pfd, 1, 100);
        } else {
            return false;
        }
    }
    return true;
}

std::vector<std::uint8_t> PseudoTerminal::Receive(std::size_t count,
                                                  std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> received;
    received.reserve(count);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::uint8_t chunk[4096];
    while (received.size() < count && m_nMasterFd >= 0) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        pollfd pfd{m_nMasterFd, POLLIN, 0};
        const int nReady = ::poll(&pfd, 1, static_cast<int>(wait.count()));
        if (nReady <= 0)
            continue;
        std::size_t nWant = count - received.size();
        if (nWant > sizeof chunk)
            nWant = sizeof chunk;
        const ssize_t n = ::read(m_nMasterFd, chunk, nWant);
        if (n > 0) {
            received.insert(received.end(), chunk, chunk + n);
        } else if (n < 0 && errno == EIO) {
            // Nobody has the slave open (yet, or any more): wait for the code under test.
            std::this_thread::sleep_for(kNoSlaveRetry);
        }
    }
    return received;
}

void PseudoTerminal::CloseMaster() {
    if (m_nMasterFd >= 0) {
        ::close(m_nMasterFd);
        m_nMasterFd = -1;
    }
}
