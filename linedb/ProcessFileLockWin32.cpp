#include "linedb/ProcessFileLock.h"

#include "common/TextConversion.h"
#include "serial/SystemMessageWin32.h"

#include <windows.h>

namespace {

HANDLE ToHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

ProcessFileLock::~ProcessFileLock() {
    Release();
}

// LockFileEx on the whole file, not a handle without sharing: a lock keeps out only another
// claim, never a backup or a virus scanner that merely opens the file. A lock belongs to its
// handle, so a second claim from the same process is refused too; the system drops it with the
// handle when the process ends, however it ends.
ProcessFileLock::Outcome ProcessFileLock::Take(const std::string& path, std::string& problem) {
    Release();
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    const std::u16string widePath = Utf8ToUtf16(path);
    const HANDLE hFile = ::CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                                       GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        problem = "cannot open " + path + ": " + SystemMessage(::GetLastError());
        return Outcome::Failed;
    }
    OVERLAPPED whole{};
    if (!::LockFileEx(hFile, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                      MAXDWORD, &whole)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(hFile);
        if (error == ERROR_LOCK_VIOLATION)
            return Outcome::HeldElsewhere;
        problem = "cannot lock " + path + ": " + SystemMessage(error);
        return Outcome::Failed;
    }
    m_handle = reinterpret_cast<std::intptr_t>(hFile);
    return Outcome::Taken;
}

void ProcessFileLock::Release() {
    if (m_handle != -1)
        ::CloseHandle(ToHandle(m_handle));
    m_handle = -1;
}
