#include "cli/Platform.h"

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
