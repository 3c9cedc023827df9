#include "linedb/LockFileNames.h"

#include <cstdio>

namespace {

std::string FileNamePart(const std::string& name) {
    std::string part;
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
    return ".station." + FileNamePart(station) + ".lock";
}

std::string PoolWriterLockSuffix(const std::string& pool) {
    return ".pool." + FileNamePart(pool) + ".writer.lock";
}
