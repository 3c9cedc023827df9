#include "linedb/ProcessFileLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ProcessFileLock::~ProcessFileLock() {
    Release();
}

// flock, not fcntl's record locks: those vanish when any descriptor of the file in the process is
// closed, and do not keep out a second claim from the same process.
ProcessFileLock::Outcome ProcessFileLock::Take(const std::string& path, std::string& problem) {
    Release();
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        problem = "cannot open " + path + ": " + std::strerror(errno);
        return Outcome::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Outcome::HeldElsewhere;
        problem = "cannot lock " + path + ": " + std::strerror(error);
        return Outcome::Failed;
    }
    m_handle = fd;
    return Outcome::Taken;
}

void ProcessFileLock::Release() {
    if (m_handle >= 0)
        ::close(static_cast<int>(m_handle));
    m_handle = -1;
}
