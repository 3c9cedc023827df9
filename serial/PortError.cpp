/*
 * Sorts a system error code into a PortErrorKind and words it for the operator. The table of
 * codes, the reason text and the hint for a missing port come from PortErrorSystem. The code
 * travels along with the kind because DescribePortError looks the reason up from it.
 */
#include "serial/PortError.h"

#include "serial/PortErrorSystem.h"

namespace {

// What the operator can do about it; nullptr where the system's reason says all there is.
const char* HintFor(PortErrorKind kind) {
    switch (kind) {
    case PortErrorKind::NotFound:
        return PortErrorSystem::kNotFoundHint;
    case PortErrorKind::Busy:
        return "another program is using it";
    case PortErrorKind::NoPermission:
        return "add yourself to the dialout group, then log in again";
    case PortErrorKind::NotASerialPort:
        return "not a serial device";
    case PortErrorKind::SettingRefused:
        return "the port refuses these line settings, such as the line speed";
    case PortErrorKind::None:
    case PortErrorKind::Other:
        break;
    }
    return nullptr;
}

} // namespace

PortError PortErrorOf(int osCode) {
    if (osCode == 0)
        return {};
    for (const auto& [code, kind] : PortErrorSystem::KnownCodes()) {
        if (code == osCode)
            return {kind, osCode};
    }
    // An unlisted code is kept, so that DescribePortError can still give the system's reason,
    // though without a hint.
    return {PortErrorKind::Other, osCode};
}

std::string DescribePortError(const PortError& error) {
    std::string text = PortErrorSystem::Reason(error.osCode);
    if (const char* hint = HintFor(error.kind))
        text.append(" (").append(hint).append(")");
    return text;
}
