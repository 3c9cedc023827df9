// The report file on Windows: opened for appending under an exclusive lock of the whole file, so
// that each line lands whole at the end even when several processes write to one file, and
// flushed to disk before the append returns.
#include "station/ReportFile.h"

#include "common/TextConversion.h"
#include "serial/SystemMessageWin32.h"

#include <string>

#include <windows.h>

namespace {

HANDLE ToHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::string LastErrorText() {
    return SystemMessage(::GetLastError());
}

// Holds the file's exclusive lock for one append: other stations on the same file wait.
class CFileLock {
public:
    explicit CFileLock(HANDLE hFile) : m_hFile(hFile) {
        OVERLAPPED whole{};
        m_bLocked = ::LockFileEx(m_hFile, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    }
    ~CFileLock() {
        OVERLAPPED whole{};
        if (m_bLocked)
            ::UnlockFileEx(m_hFile, 0, MAXDWORD, MAXDWORD, &whole);
    }
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

private:
    HANDLE m_hFile;
    BOOL m_bLocked = FALSE;
};

// Whether the file ends in the middle of a line.
bool EndsCutShort(HANDLE hFile) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(hFile, &size) || size.QuadPart == 0)
        return false;
    OVERLAPPED at{};
    const ULONGLONG offset = static_cast<ULONGLONG>(size.QuadPart - 1);
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    char last = '\n';
    DWORD dwRead = 0;
    return ::ReadFile(hFile, &last, 1, &dwRead, &at) && dwRead == 1 && last != '\n';
}

} // namespace

std::intptr_t OpenReportFile(const std::string& path, std::string& problem) {
    const std::u16string widePath = Utf8ToUtf16(path);
    const HANDLE hFile = ::CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                                       FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        problem = LastErrorText();
        return kNoReportFile;
    }
    if (::GetFileType(hFile) != FILE_TYPE_DISK) {
        problem = "not a regular file (a device or a pipe)";
        ::CloseHandle(hFile);
        return kNoReportFile;
    }
    return reinterpret_cast<std::intptr_t>(hFile);
}

bool AppendReportLine(std::intptr_t file, const std::string& line, std::string& problem) {
    const HANDLE hFile = ToHandle(file);
    const CFileLock lock(hFile);
    const std::string bytes = (EndsCutShort(hFile) ? "\n" : "") + line;
    DWORD dwWritten = 0;
    if (!::WriteFile(hFile, bytes.data(), static_cast<DWORD>(bytes.size()), &dwWritten, nullptr)) {
        problem = LastErrorText();
        return false;
    }
    if (dwWritten != bytes.size()) {
        problem = "only " + std::to_string(dwWritten) + " of " + std::to_string(bytes.size()) +
                  " bytes were written";
        return false;
    }
    if (!::FlushFileBuffers(hFile)) {
        problem = LastErrorText();
        return false;
    }
    return true;
}

void CloseReportFile(std::intptr_t file) {
    ::CloseHandle(ToHandle(file));
}
