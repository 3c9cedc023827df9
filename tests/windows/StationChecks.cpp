// Reads the station window of a running upgrade-station.exe through the Win32 API, as a screen
// reader or an operator's script would: every child window's class and text, one a line, the
// tiles' texts being their accessible names ("COM1: Passed; passed 1, failed 0") and the port
// list's and event list's entries after them. Exits 1 when no station window is open.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <string>

namespace {

constexpr const wchar_t* kStationClass = L"UpgradeStationWindow";

void Print(const std::wstring& text) {
    std::string utf8(static_cast<std::size_t>(::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1,
                                                                    nullptr, 0, nullptr, nullptr)),
                     '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, utf8.data(), static_cast<int>(utf8.size()),
                          nullptr, nullptr);
    std::printf("%s\n", utf8.c_str());
}

// A list view's items live in the station's process: each is read there, one message at a time,
// through a buffer in that process.
void PrintListItems(HWND list, const std::wstring& prefix) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(list, &processId);
    HANDLE process =
        ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (process == nullptr)
        return;
    constexpr int kTextChars = 512;
    void* remote = ::VirtualAllocEx(process, nullptr, sizeof(LVITEMW) + kTextChars * 2, MEM_COMMIT,
                                    PAGE_READWRITE);
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    const int columns = static_cast<int>(::SendMessageW(
        reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring line = prefix;
        for (int column = 0; column < (columns > 0 ? columns : 1); ++column) {
            LVITEMW item{};
            item.iSubItem = column;
            item.cchTextMax = kTextChars;
            item.pszText = reinterpret_cast<wchar_t*>(static_cast<char*>(remote) + sizeof item);
            ::WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
            ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i),
                           reinterpret_cast<LPARAM>(remote));
            wchar_t text[kTextChars] = {};
            ::ReadProcessMemory(process, item.pszText, text, sizeof text - 2, nullptr);
            line += (column > 0 ? L" | " : L"") + std::wstring(text);
        }
        const auto checked =
            ::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_STATEIMAGEMASK);
        if ((checked >> 12) == 2)
            line += L" [x]";
        Print(line);
    }
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    ::CloseHandle(process);
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
    wchar_t className[64] = {};
    ::GetClassNameW(child, className, 64);
    // WM_GETTEXT, not GetWindowText, which gives another process's edit boxes as empty.
    const auto length = static_cast<int>(::SendMessageW(child, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(::SendMessageW(child, WM_GETTEXT, static_cast<WPARAM>(length + 1),
                                                reinterpret_cast<LPARAM>(text.data()))));
    Print(std::wstring(className) + L": " + text);
    if (std::wstring(className) == WC_LISTVIEWW)
        PrintListItems(child, L"  ");
    return TRUE;
}

} // namespace

int wmain() {
    HWND station = ::FindWindowW(kStationClass, nullptr);
    if (station == nullptr) {
        std::fprintf(stderr, "station-checks: no station window\n");
        return 1;
    }
    ::EnumChildWindows(station, PrintChild, 0);
    return 0;
}
