#include "tests/support/PortClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

std::string ClaimPort(const std::string& path, bool bMayBeGone) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return bMayBeGone && (errno == ENOENT || errno == EIO)
                   ? ""
                   : std::string("open: ") + std::strerror(errno);
    std::string problem;
    int exclusive = 0;
    // TIOCEXCL stays on a pseudo-terminal after its holder has gone and keeps out everyone but
    // the superuser, which the tests may well be.
    if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0)
        problem = "the terminal is still marked exclusive (TIOCEXCL)";
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        problem = std::string("flock: ") + std::strerror(errno);
    ::close(fd);
    return problem;
}
