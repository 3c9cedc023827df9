// The report file on POSIX: appended with O_APPEND under an exclusive flock, so that each line
// lands whole at the end even when several processes write to one file and a write comes back
// short, and made durable with fsync before the append returns.
#include "station/ReportFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What a path that is not a regular file is, in the operator's words.
const char* KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "not a regular file";
}

std::string NotARegularFile(mode_t mode) {
    return std::string("not a regular file (") + KindOf(mode) + ")";
}

// Holds the file's exclusive lock for one append: other stations on the same file wait.
class CFileLock {
public:
    explicit CFileLock(int fd) : m_fd(fd) {
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~CFileLock() { ::flock(m_fd, LOCK_UN); }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

private:
    int m_fd;
};

// Whether the file ends in the middle of a line.
bool EndsCutShort(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size == 0)
        return false;
    char last = '\n';
    return ::pread(fd, &last, 1, status.st_size - 1) == 1 && last != '\n';
}

bool WriteAll(int fd, const char* bytes, std::size_t count, std::string& problem) {
    while (count > 0) {
        const ssize_t n = ::write(fd, bytes, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            problem = n < 0 ? std::strerror(errno) : "nothing was written";
            return false;
        }
        bytes += n;
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

std::intptr_t OpenReportFile(const std::string& path, std::string& problem) {
    // Looked at before opening: opening a FIFO for writing would wait for a reader.
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode)) {
        problem = NotARegularFile(status.st_mode);
        return kNoReportFile;
    }
    // Read too, to see whether the last line was cut short. O_NONBLOCK for a path swapped for a
    // FIFO in between; a regular file ignores it.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644);
    if (fd < 0) {
        problem = std::strerror(errno);
        return kNoReportFile;
    }
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = NotARegularFile(status.st_mode);
        ::close(fd);
        return kNoReportFile;
    }
    return fd;
}

bool AppendReportLine(std::intptr_t file, const std::string& line, std::string& problem) {
    const int fd = static_cast<int>(file);
    const CFileLock lock(fd);
    // A line cut short before (by a crash or a full disk) is ended, so that this one parses.
    const std::string lineEnd = EndsCutShort(fd) ? "\n" : "";
    const std::string bytes = lineEnd + line;
    if (!WriteAll(fd, bytes.data(), bytes.size(), problem))
        return false;
    if (::fsync(fd) != 0) {
        problem = std::strerror(errno);
        return false;
    }
    return true;
}

void CloseReportFile(std::intptr_t file) {
    ::close(static_cast<int>(file));
}
