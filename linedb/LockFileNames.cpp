#include "linedb/LockFileNames.h"

#include <cstdio>

namespace {

// Appends name to part, each byte a file name cannot hold as %XX. (Appended rather than added to
// a literal: GCC 12 warns wrongly, -Wrestrict, about a literal + a temporary string at -O2.)
std::string FileNamePart(std::string part, const std::string& name) {
    for (const char c : name) {
        const bool bPlain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (bPlain) {
            part += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
            part += escaped;
        }
    }
    return part;
}

} // namespace

std::string StationLockSuffix(const std::string& station) {
    return FileNamePart(".station.", station) + ".lock";
}

std::string PoolWriterLockSuffix(const std::string& pool) {
    return FileNamePart(".pool.", pool) + ".writer.lock";
}
