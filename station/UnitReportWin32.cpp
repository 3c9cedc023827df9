// The report file on Windows: opened for appending only, so that each write lands whole at the
// end even when several processes write to one file, and flushed to disk before Append returns.
#include "station/UnitRecord.h"

#include "common/TextConversion.h"
#include "station/PortIdentity.h"

#include <mutex>
#include <string>

#include <windows.h>

namespace {

std::mutex g_appendMutex;

HANDLE ToHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

CUnitReport::~CUnitReport() {
    Close();
}

bool CUnitReport::Open(const std::string& path, std::string& problem) {
    Close();
    const std::u16string widePath = Utf8ToUtf16(path);
    const HANDLE hFile = ::CreateFileW(reinterpret_cast<const wchar_t*>(widePath.c_str()),
                                       FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        problem = StationErrorText(static_cast<int>(::GetLastError()));
        return false;
    }
    m_hFile = reinterpret_cast<std::intptr_t>(hFile);
    return true;
}

bool CUnitReport::IsOpen() const {
    return m_hFile != -1;
}

bool CUnitReport::Append(const UnitRecord& record) {
    const std::string line = FormatUnitRecord(record);
    const std::lock_guard lock(g_appendMutex);
    if (m_hFile == -1)
        return false;
    DWORD dwWritten = 0;
    const BOOL bWritten = ::WriteFile(ToHandle(m_hFile), line.data(),
                                      static_cast<DWORD>(line.size()), &dwWritten, nullptr);
    const bool bFlushed = ::FlushFileBuffers(ToHandle(m_hFile)) != 0;
    return bWritten && dwWritten == line.size() && bFlushed;
}

void CUnitReport::Close() {
    const std::lock_guard lock(g_appendMutex);
    if (m_hFile != -1) {
        ::CloseHandle(ToHandle(m_hFile));
        m_hFile = -1;
    }
}
