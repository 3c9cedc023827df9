// Port errors in errno's terms.
#include "serial/PortErrorSystem.h"

#include <cerrno>
#include <cstring>

namespace PortErrorSystem {

std::span<const CodeKind> KnownCodes() {
    // Static, since the returned span only points at the array and would dangle if the array ended
    // with the call.
    static constexpr CodeKind kCodes[] = {
        {ENOENT, PortErrorKind::NotFound},      {ENODEV, PortErrorKind::NotFound},
        {ENXIO, PortErrorKind::NotFound},       {EBUSY, PortErrorKind::Busy},
        {EWOULDBLOCK, PortErrorKind::Busy},     {EACCES, PortErrorKind::NoPermission},
        {EPERM, PortErrorKind::NoPermission},   {ENOTTY, PortErrorKind::NotASerialPort},
        {EINVAL, PortErrorKind::SettingRefused}};
    return kCodes;
}

// strerror may reuse its buffer at a later call; the returned string holds its own copy.
std::string Reason(int osCode) {
    return std::strerror(osCode);
}

const char* const kNotFoundHint = "no such device; is the adapter plugged in?";

} // namespace PortErrorSystem
