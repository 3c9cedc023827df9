#pragma once

// How the Windows check programs report, one line per check, for WineTests.cpp to read:
// "ok <n> - <what>", "ok <n> - <what> # SKIP <why>" or "not ok <n> - <what>: <detail>", and at
// the end "checks <n> failed <m>". The exit code is the number of failed checks.

#include <cstdarg>
#include <cstdio>
#include <string>

#include <windows.h>

namespace CheckReport {

inline int g_nChecks = 0;
inline int g_nFailed = 0;

__attribute__((format(gnu_printf, 3, 4))) inline void
Check(bool passed, const char* what, const char* detailFormat = "failed", ...) {
    ++g_nChecks;
    if (passed) {
        std::printf("ok %d - %s\n", g_nChecks, what);
    } else {
        ++g_nFailed;
        char detail[1024];
        va_list args;
        va_start(args, detailFormat);
        std::vsnprintf(detail, sizeof detail, detailFormat, args);
        va_end(args);
        std::printf("not ok %d - %s: %s\n", g_nChecks, what, detail);
    }
    std::fflush(stdout);
}

inline void Skip(const char* what, const char* reason) {
    ++g_nChecks;
    std::printf("ok %d - %s # SKIP %s\n", g_nChecks, what, reason);
    std::fflush(stdout);
}

// The summary line; gives the exit code.
inline int Finish() {
    std::printf("checks %d failed %d\n", g_nChecks, g_nFailed);
    std::fflush(stdout);
    return g_nFailed;
}

// Wine's ntdll has an export that Windows' lacks.
inline bool IsWine() {
    const HMODULE hNtdll = ::GetModuleHandleW(L"ntdll.dll");
    return hNtdll != nullptr && ::GetProcAddress(hNtdll, "wine_get_version") != nullptr;
}

// ASCII for the report; anything else shows as '?'.
inline std::string Narrow(std::wstring_view text) {
    std::string narrow;
    for (wchar_t c : text)
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    return narrow;
}

} // namespace CheckReport
