#include "station/PortIdentity.h"

#include <climits>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// More hops than any sane chain of links; a loop stops here.
constexpr int kMaxLinkHops = 40;

// Follows the links from path as far as they go: to the device when it is there, else to the
// last name in the chain, which is what the device will appear as (an adapter plugged in later).
std::string FollowLinks(const std::string& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) != nullptr)
        return resolved;
    std::error_code error;
    fs::path current = fs::absolute(path, error).lexically_normal();
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        const fs::path target = fs::read_symlink(current, error);
        if (error)
            break;
        current =
            (target.is_absolute() ? target : current.parent_path() / target).lexically_normal();
    }
    // The folder part may hold links of its own; the name that is missing cannot.
    if (::realpath(current.parent_path().c_str(), resolved) != nullptr)
        return (fs::path(resolved) / current.filename()).string();
    return current.string();
}

} // namespace

std::string StationDevicePath(const StationPort& port) {
    return ResolvePortPath(port.address);
}

std::string StationDeviceKey(const StationPort& port) {
    const std::string path = StationDevicePath(port);
    return path.empty() ? path : FollowLinks(path);
}
