// %LOCALAPPDATA%: reports belong to this machine's line, not to a roaming profile.
#include "ui/station-model/ReportFolder.h"

#include "common/TextConversion.h"

#include <windows.h>

#include <string>

std::string DefaultReportFolder() {
    const wchar_t* name = L"LOCALAPPDATA";
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return {};
    std::wstring folder(size, L'\0');
    folder.resize(GetEnvironmentVariableW(name, folder.data(), size));
    const std::u16string utf16(folder.begin(), folder.end());
    return Utf16ToUtf8(utf16) + "\\upgrade-utility\\reports";
}
