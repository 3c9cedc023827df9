/*
 * Resolves an existing file's path with realpath, reporting errno's text on failure.
 */
#include "linedb/RealFilePath.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool RealFilePath(const std::string& path, std::string& real, std::string& problem) {
    // Given a null buffer, realpath allocates the result, hence the free below.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        problem = "cannot find " + path + ": " + std::strerror(errno);
        return false;
    }
    real = resolved;
    std::free(resolved);
    return true;
}
