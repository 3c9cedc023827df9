#include "cli/Platform.h"

#include "common/TextConversion.h"
#include "transfer/ExitCode.h"

#include <atomic>

#include <windows.h>

namespace {

// Runs on a thread of its own that the console starts. The main thread may sit in ReadFile on
// the port or inside the C runtime's stdio, so the process ends without running any of the
// runtime's exit code, which could wait for a lock that thread holds; the system closes the
// port as the process goes.
BOOL WINAPI OnConsoleControl(DWORD dwCtrlType) {
    switch (dwCtrlType) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: {
        static const char kMessage[] = "\r\nupgrade-cli: interrupted\r\n";
        DWORD dwWritten = 0;
        (void)::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kMessage, sizeof kMessage - 1,
                          &dwWritten, nullptr);
        ::TerminateProcess(::GetCurrentProcess(),
                           static_cast<UINT>(ExitStatus(ExitCode::Interrupted)));
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// The system's text for a code, in US English where the system has it, else in the user's
// language; without the trailing full stop and line break that the system puts at its end.
std::string SystemMessage(DWORD dwError) {
    const DWORD kFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    wchar_t szText[512];
    DWORD nLength =
        ::FormatMessageW(kFlags, nullptr, dwError, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                         szText, sizeof szText / sizeof szText[0], nullptr);
    if (nLength == 0)
        nLength = ::FormatMessageW(kFlags, nullptr, dwError, 0, szText,
                                   sizeof szText / sizeof szText[0], nullptr);
    while (nLength > 0 && (szText[nLength - 1] == L'\r' || szText[nLength - 1] == L'\n' ||
                           szText[nLength - 1] == L' ' || szText[nLength - 1] == L'.'))
        --nLength;
    if (nLength == 0)
        return "error " + std::to_string(dwError);
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(szText), nLength));
}

} // namespace

bool StandardErrorIsTerminal() {
    // A pipe or a file has no console mode. The bar clears the rest of its line with an escape
    // sequence, which a console shows as text unless it interprets such sequences, so a console
    // that cannot be switched to that (before Windows 10) gets no bar either.
    const HANDLE hError = ::GetStdHandle(STD_ERROR_HANDLE);
    DWORD dwMode = 0;
    if (hError == nullptr || hError == INVALID_HANDLE_VALUE || !::GetConsoleMode(hError, &dwMode))
        return false;
    if ((dwMode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0)
        return true;
    return ::SetConsoleMode(hError, dwMode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info) &&
        info.srWindow.Right >= info.srWindow.Left)
        return info.srWindow.Right - info.srWindow.Left + 1;
    return 80;
}

void InstallInterruptHandler() {
    ::SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

void EndForLostOutput() {
    OnConsoleControl(CTRL_CLOSE_EVENT);
    ::ExitProcess(130); // not reached: the handler ends the process
}

namespace {

std::atomic<int> g_nStopSignals{0};

// The first request only raises the flag that the station's main loop reads; a second one, or
// the console going away, ends the process at once as a single upgrade does.
BOOL WINAPI OnStationConsoleControl(DWORD dwCtrlType) {
    if ((dwCtrlType == CTRL_C_EVENT || dwCtrlType == CTRL_BREAK_EVENT) &&
        g_nStopSignals.fetch_add(1) == 0)
        return TRUE;
    return OnConsoleControl(dwCtrlType);
}

} // namespace

void InstallStopHandler() {
    ::SetConsoleCtrlHandler(OnStationConsoleControl, TRUE);
}

bool StopSignalled() {
    return g_nStopSignals.load() != 0;
}

std::string DescribePortError(int error) {
    const DWORD dwError = static_cast<DWORD>(error);
    std::string text = SystemMessage(dwError);
    switch (dwError) {
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        // A COM port is opened without sharing, so a port in use answers "access denied".
        text += " (another program is using it)";
        break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
        text += " (no such port; is the adapter plugged in?)";
        break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_HANDLE:
        // The serial calls are refused by anything that is not a serial device.
        text += " (not a serial device)";
        break;
    default:
        break;
    }
    return text;
}
