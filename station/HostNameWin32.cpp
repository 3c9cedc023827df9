/*
 * Asks GetComputerNameW, which on success sets size to the length without the final zero, and
 * converts that many characters to UTF-8.
 */
#include "station/HostName.h"

#include "common/TextConversion.h"

#include <windows.h>

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size) || size == 0)
        return std::string("station");
    return Utf16ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name), size));
}
