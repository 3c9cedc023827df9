/*
 * Answers each question from a fresh read of /proc/self, keeping nothing between calls.
 */
#include "tests/support/OwnProcess.h"

#include <unistd.h>

#include <fstream>

int CountDirectoryEntries(const std::filesystem::path& dir) {
    std::error_code ec;
    int count = 0;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        ++count;
    // A walk that fails midway gives -1, not the partial count.
    return ec ? -1 : count;
}

int OwnOpenDescriptors() {
    // The directory stream itself holds one while it is read.
    return CountDirectoryEntries("/proc/self/fd") - 1;
}

bool OwnDescriptorRefersTo(const std::string& path) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        // A link that cannot be read gives an empty path; its separate error code keeps the walk
        // going.
        std::error_code linkError;
        if (std::filesystem::read_symlink(it->path(), linkError).string() == path)
            return true;
    }
    return false;
}

long OwnResidentKiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    // statm counts in pages: with 4096-byte pages, 2500 resident pages give 2500 * 4 = 10000 KiB.
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int OwnThreads() {
    return CountDirectoryEntries("/proc/self/task");
}
