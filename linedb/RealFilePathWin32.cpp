#include "linedb/RealFilePath.h"

#include "common/TextConversion.h"
#include "serial/SystemMessageWin32.h"

#include <windows.h>

#include <vector>

// The name of the file the system opened, not of the path: GetFinalPathNameByHandle follows
// links and junctions and gives the name's own case. Its "\\?\" prefix is dropped, so that a
// database named the plain way keeps the name it always had.
bool RealFilePath(const std::string& path, std::string& real, std::string& problem) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    const std::u16string widePath = Utf8ToUtf16(path);
    const HANDLE hFile = ::CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()), 0,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        problem = "cannot find " + path + ": " + SystemMessage(::GetLastError());
        return false;
    }
    std::vector<wchar_t> name(MAX_PATH);
    DWORD length = ::GetFinalPathNameByHandleW(hFile, name.data(), static_cast<DWORD>(name.size()),
                                               FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= name.size()) {
        name.resize(length + 1);
        length = ::GetFinalPathNameByHandleW(hFile, name.data(), static_cast<DWORD>(name.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    const DWORD error = ::GetLastError();
    ::CloseHandle(hFile);
    if (length == 0 || length >= name.size()) {
        problem = "cannot find " + path + ": " + SystemMessage(error);
        return false;
    }
    std::u16string wide(reinterpret_cast<const char16_t*>(name.data()), length);
    if (wide.starts_with(u"\\\\?\\UNC\\"))
        wide = u"\\\\" + wide.substr(8);
    else if (wide.starts_with(u"\\\\?\\"))
        wide = wide.substr(4);
    real = Utf16ToUtf8(wide);
    return true;
}
