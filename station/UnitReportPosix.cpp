// The report file on POSIX: appended with O_APPEND, so that each line lands whole at the end even
// when several processes write to one file, and made durable with fsync before Append returns.
#include "station/UnitRecord.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::mutex g_appendMutex;

} // namespace

CUnitReport::~CUnitReport() {
    Close();
}

bool CUnitReport::Open(const std::string& path, std::string& problem) {
    Close();
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        problem = std::strerror(errno);
        return false;
    }
    m_hFile = fd;
    return true;
}

bool CUnitReport::IsOpen() const {
    return m_hFile >= 0;
}

bool CUnitReport::Append(const UnitRecord& record) {
    const std::string line = FormatUnitRecord(record);
    const std::lock_guard lock(g_appendMutex);
    if (m_hFile < 0)
        return false;
    const int fd = static_cast<int>(m_hFile);
    // One write for the whole line: O_APPEND puts it at the end in one piece.
    ssize_t n;
    do {
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    const bool bWhole = n == static_cast<ssize_t>(line.size());
    return ::fsync(fd) == 0 && bWhole;
}

void CUnitReport::Close() {
    const std::lock_guard lock(g_appendMutex);
    if (m_hFile >= 0) {
        ::close(static_cast<int>(m_hFile));
        m_hFile = -1;
    }
}
