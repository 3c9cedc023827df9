// The XDG base directory rules for the user's profiles folder.
#include "profile/ProfileFolder.h"

#include <cstdlib>

std::filesystem::path UserProfileFolder() {
    // The rules ignore a relative XDG_CONFIG_HOME, as they do an empty one.
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    if (configHome != nullptr && configHome[0] == '/') {
        base = configHome;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        return {};
    }
    return base / "upgrade-utility" / "profiles";
}
