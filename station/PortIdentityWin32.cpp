#include "station/PortIdentity.h"

#include "common/TextConversion.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <windows.h>

std::string StationDevicePath(const StationPort& port) {
    return ResolvePortPath(port.address);
}

std::string StationDeviceKey(const StationPort& port) {
    // Device names are case-blind, and "\\.\COM3" names the same port as "COM3".
    std::string key = StationDevicePath(port);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (key.rfind("\\\\.\\", 0) == 0)
        key.erase(0, 4);
    return key;
}

std::string StationErrorText(int error) {
    wchar_t szText[256];
    DWORD nLength = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, static_cast<DWORD>(error), 0, szText, 256, nullptr);
    while (nLength > 0 && (szText[nLength - 1] == L'\r' || szText[nLength - 1] == L'\n' ||
                           szText[nLength - 1] == L'.'))
        --nLength;
    if (nLength == 0)
        return "error " + std::to_string(error);
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(szText), nLength));
}
