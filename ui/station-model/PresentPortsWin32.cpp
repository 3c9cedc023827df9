/*
 * Reads port names from the registry's serial device map, keeps those numbered above the COM ports
 * of the list, and returns them in numeric order as device names.
 */
#include "ui/station-model/PresentPorts.h"

#include "common/TextConversion.h"
#include "serial/PortAddress.h"

#include <windows.h>

#include <algorithm>
#include <string>

namespace {

// A value name or data of the device map is short: "\Device\Serial0", "COM3".
constexpr DWORD kMaxNameChars = 256;

// The number of a port named "COM<n>", or 0.
int ComNumberOf(const std::wstring& name) {
    if (name.size() < 4 || name.compare(0, 3, L"COM") != 0)
        return 0;
    int number = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < L'0' || name[i] > L'9')
            return 0;
        number = number * 10 + (name[i] - L'0');
    }
    return number;
}

} // namespace

std::vector<PresentPort> ListPresentSerialPorts() {
    // The number comes first in the pair so that sorting puts COM20 before COM100; sorting by name
    // would reverse them.
    std::vector<std::pair<int, std::wstring>> found;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ,
                        &key) != ERROR_SUCCESS)
        return {};
    for (DWORD index = 0;; ++index) {
        wchar_t valueName[kMaxNameChars];
        // The call overwrites both sizes with the lengths it returned, so they are set anew for
        // each value.
        DWORD valueChars = kMaxNameChars;
        wchar_t data[kMaxNameChars] = {};
        // Holding back one character of the zeroed buffer keeps the text terminated even when the
        // stored string has no ending null.
        DWORD dataBytes = sizeof data - sizeof(wchar_t);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, index, valueName, &valueChars, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const std::wstring name(data);
        // A name not of the form "COM<n>" gives 0 and drops out together with the low ports.
        const int number = ComNumberOf(name);
        if (number > PortAddress::kLastComPort)
            found.emplace_back(number, name);
    }
    ::RegCloseKey(key);
    std::sort(found.begin(), found.end());
    std::vector<PresentPort> present;
    for (const auto& [number, name] : found)
        present.push_back({"\\\\.\\" + Utf16ToUtf8(std::u16string(name.begin(), name.end())), {}});
    return present;
}
