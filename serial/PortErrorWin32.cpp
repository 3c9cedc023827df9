// Port errors in GetLastError's terms. A COM port opens without sharing, so one in use answers
// "access denied": that is Busy here, and NoPermission is never made.
#include "serial/PortErrorSystem.h"

#include "serial/SystemMessageWin32.h"

#include <windows.h>

namespace PortErrorSystem {

const char* const kNotFoundHint = "no such port; is the adapter plugged in?";

std::string Reason(int osCode) {
    return SystemMessage(static_cast<std::uint32_t>(osCode));
}

// The serial calls are refused by anything that is not a serial device, and SetCommState
// refuses settings the driver cannot make with "the parameter is incorrect".
std::span<const CodeKind> KnownCodes() {
    static constexpr CodeKind kCodes[] = {{ERROR_FILE_NOT_FOUND, PortErrorKind::NotFound},
                                          {ERROR_PATH_NOT_FOUND, PortErrorKind::NotFound},
                                          {ERROR_BAD_UNIT, PortErrorKind::NotFound},
                                          {ERROR_DEV_NOT_EXIST, PortErrorKind::NotFound},
                                          {ERROR_ACCESS_DENIED, PortErrorKind::Busy},
                                          {ERROR_SHARING_VIOLATION, PortErrorKind::Busy},
                                          {ERROR_INVALID_FUNCTION, PortErrorKind::NotASerialPort},
                                          {ERROR_NOT_SUPPORTED, PortErrorKind::NotASerialPort},
                                          {ERROR_INVALID_HANDLE, PortErrorKind::NotASerialPort},
                                          {ERROR_INVALID_PARAMETER, PortErrorKind::SettingRefused}};
    return kCodes;
}

} // namespace PortErrorSystem
