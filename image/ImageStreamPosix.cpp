// Linux has no share modes on open. The nearest thing to "read sharing only" is an advisory
// lock: the image holds a shared flock while it is open, so a program holding an exclusive lock
// makes the open fail, as a sharing conflict does on Windows, while readers go on undisturbed.
// Only a lock held by another program (EWOULDBLOCK) is such a conflict: a file system without
// locks (NFS without its lock daemon answers ENOLCK) still gives the readable file, unlocked.
// The file is opened non-blocking and checked to be a regular file before anything reads it, so
// a FIFO or a device chosen in the file dialog can never hang the window.
#include "image/ImageStream.h"

#include "common/TextConversion.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Takes the shared lock; true only when another program holds the file exclusively.
bool IsSharingConflict(int fd) {
    return ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

} // namespace

std::FILE* OpenImageStream(std::u16string_view path) {
    if (path.empty())
        return nullptr;
    const std::string nativePath = Utf16ToUtf8(path);
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return nullptr;

    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || IsSharingConflict(fd)) {
        ::close(fd);
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    std::FILE* stream = ::fdopen(fd, "rb");
    if (stream == nullptr)
        ::close(fd);
    return stream;
}
