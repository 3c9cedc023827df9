// Reads the station window of a running upgrade-station.exe through the Win32 API, as a screen
// reader or an operator's script would. Exits 1 when no station window is open.
//
//   station-checks.exe          every child window's class and text, one a line, the tiles' texts
//                               being their accessible names ("COM1: Passed; passed 1, failed 0")
//                               and the port list's, the event list's and the choosers' entries
//                               after them
//   station-checks.exe tabs     the windows Tab goes through, from the first, as the dialog
//                               manager finds them (GetNextDlgTabItem), one "class: text" a line
//   station-checks.exe dpi N    makes the window small, tells it the monitor's DPI became N (as
//                               Windows does when it moves to another monitor), and prints the
//                               sizes of the Start button, the first tile and the tiles' pane
//                               before and after, and any window that overlaps the event list
//   station-checks.exe focus N  gives the keyboard focus to the N-th tile (from 1), as Tab
//                               would, and prints where that tile lies in its pane before and
//                               after: the pane scrolls it into view
//   station-checks.exe choose   presses the report folder's Choose button and prints the class
//                               and title of the window it opens and its child windows (the
//                               folders it shows among them), and then cancels it
//   station-checks.exe ports N  chooses COM1 to COMN in the port list, and no other port
//   station-checks.exe layout W H
//                               makes the window W by H pixels and prints the tiles' pane (its
//                               size, whether it scrolls) and each tile's place in it, in port
//                               order: "tile NAME LEFT TOP WIDTH HEIGHT"
//   station-checks.exe type speed|folder|database|pool TEXT
//                               puts TEXT in the line speed's, the report folder's, the line
//                               database's or the serial number pool's box, as if typed there
//   station-checks.exe names    the window's caption and the description and product name of
//                               the program's version record, one "what: text" a line
#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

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

// A buffer in the process of a window of another program, for the messages whose parameters
// point at memory: the system does not carry those across processes.
class CRemoteBuffer {
public:
    CRemoteBuffer(HWND window, std::size_t bytes) {
        DWORD processId = 0;
        ::GetWindowThreadProcessId(window, &processId);
        m_hProcess = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE,
                                   processId);
        if (m_hProcess != nullptr)
            m_pRemote = ::VirtualAllocEx(m_hProcess, nullptr, bytes, MEM_COMMIT, PAGE_READWRITE);
    }
    ~CRemoteBuffer() {
        if (m_pRemote != nullptr)
            ::VirtualFreeEx(m_hProcess, m_pRemote, 0, MEM_RELEASE);
        if (m_hProcess != nullptr)
            ::CloseHandle(m_hProcess);
    }
    CRemoteBuffer(const CRemoteBuffer&) = delete;
    CRemoteBuffer& operator=(const CRemoteBuffer&) = delete;

    bool Valid() const { return m_pRemote != nullptr; }
    // The buffer's address at offset, as the other process sees it.
    LPARAM At(std::size_t offset = 0) const {
        return reinterpret_cast<LPARAM>(static_cast<char*>(m_pRemote) + offset);
    }
    void Write(const void* data, std::size_t bytes, std::size_t offset = 0) {
        ::WriteProcessMemory(m_hProcess, reinterpret_cast<void*>(At(offset)), data, bytes, nullptr);
    }
    void Read(void* data, std::size_t bytes, std::size_t offset = 0) const {
        ::ReadProcessMemory(m_hProcess, reinterpret_cast<void*>(At(offset)), data, bytes, nullptr);
    }

private:
    HANDLE m_hProcess = nullptr;
    void* m_pRemote = nullptr;
};

constexpr int kListTextChars = 512;

// One cell of a list view of the station's process, read through buffer (an LVITEMW and room for
// kListTextChars characters after it).
std::wstring ListItemText(HWND list, CRemoteBuffer& buffer, int row, int column) {
    LVITEMW item{};
    item.iSubItem = column;
    item.cchTextMax = kListTextChars;
    item.pszText = reinterpret_cast<wchar_t*>(buffer.At(sizeof item));
    buffer.Write(&item, sizeof item);
    ::SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), buffer.At());
    wchar_t text[kListTextChars] = {};
    buffer.Read(text, sizeof text - sizeof(wchar_t), sizeof item);
    return text;
}

// A list view's items live in the station's process: each is read there, one message at a time,
// through a buffer in that process.
void PrintListItems(HWND list, const std::wstring& prefix) {
    CRemoteBuffer buffer(list, sizeof(LVITEMW) + kListTextChars * sizeof(wchar_t));
    if (!buffer.Valid())
        return;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    const int columns = static_cast<int>(::SendMessageW(
        reinterpret_cast<HWND>(::SendMessageW(list, LVM_GETHEADER, 0, 0)), HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring line = prefix;
        for (int column = 0; column < (columns > 0 ? columns : 1); ++column)
            line += (column > 0 ? L" | " : L"") + ListItemText(list, buffer, i, column);
        const auto checked =
            ::SendMessageW(list, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_STATEIMAGEMASK);
        if ((checked >> 12) == 2)
            line += L" [x]";
        Print(line);
    }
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
    // A standard combo box's strings cross to this process with the message.
    if (std::wstring(className) == WC_COMBOBOXW) {
        const auto count = static_cast<int>(::SendMessageW(child, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            const auto itemLength =
                ::SendMessageW(child, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
            std::wstring item(static_cast<std::size_t>(std::max<LRESULT>(itemLength, 0)) + 1,
                              L'\0');
            item.resize(static_cast<std::size_t>(
                std::max<LRESULT>(::SendMessageW(child, CB_GETLBTEXT, static_cast<WPARAM>(i),
                                                 reinterpret_cast<LPARAM>(item.data())),
                                  0)));
            Print(L"  " + item);
        }
    }
    return TRUE;
}

std::wstring ClassOf(HWND window) {
    wchar_t className[64] = {};
    ::GetClassNameW(window, className, 64);
    return className;
}

// The window's text on one line.
std::wstring TextOf(HWND window) {
    const auto length = static_cast<int>(::SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(::SendMessageW(window, WM_GETTEXT, static_cast<WPARAM>(length + 1),
                                                reinterpret_cast<LPARAM>(text.data()))));
    for (wchar_t& c : text)
        if (c == L'\r' || c == L'\n')
            c = L' ';
    return text;
}

int PrintTabOrder(HWND station) {
    HWND first = ::GetNextDlgTabItem(station, nullptr, FALSE);
    HWND item = first;
    // Bounded: a loop that never comes back to the first is a fault to see, not to hang on.
    for (int i = 0; item != nullptr && i < 200; ++i) {
        Print(ClassOf(item) + L": " + TextOf(item));
        item = ::GetNextDlgTabItem(station, item, FALSE);
        if (item == first)
            return 0;
    }
    std::fprintf(stderr, "station-checks: Tab never came back to the first control\n");
    return 1;
}

// A rectangle in the station window's client coordinates.
RECT PlaceOf(HWND window, HWND station) {
    RECT rect{};
    ::GetWindowRect(window, &rect);
    ::MapWindowPoints(HWND_DESKTOP, station, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void PrintSize(const wchar_t* what, HWND window, HWND station) {
    const RECT rect = PlaceOf(window, station);
    wchar_t line[160];
    std::swprintf(line, 160, L"%ls %ld %ld", what, rect.right - rect.left, rect.bottom - rect.top);
    Print(line);
}

HWND FindChild(HWND parent, const wchar_t* className, const wchar_t* text) {
    return ::FindWindowExW(parent, nullptr, className, text);
}

void PrintSizes(const wchar_t* when, HWND station) {
    HWND pane = FindChild(station, L"UpgradeStationTiles", nullptr);
    HWND tile = pane != nullptr ? FindChild(pane, L"UpgradeStationTile", nullptr) : nullptr;
    Print(std::wstring(when) + L":");
    PrintSize(L"  start", FindChild(station, L"Button", L"&Start"), station);
    if (tile != nullptr)
        PrintSize(L"  tile", tile, station);
    if (pane != nullptr) {
        PrintSize(L"  pane", pane, station);
        const bool bScrolls = (::GetWindowLongW(pane, GWL_STYLE) & WS_VSCROLL) != 0;
        Print(std::wstring(L"  pane scrolls ") + (bScrolls ? L"yes" : L"no"));
    }
}

// Every shown window whose visible part overlaps the event list, the tiles as clipped by their
// pane.
void PrintOverlaps(HWND station) {
    HWND events = FindChild(station, WC_LISTVIEWW, L"Last units");
    const RECT list = PlaceOf(events, station);
    int overlaps = 0;
    auto check = [&](HWND window, RECT rect) {
        RECT common{};
        if (window != events && ::IsWindowVisible(window) &&
            ::IntersectRect(&common, &rect, &list)) {
            Print(L"overlap: " + ClassOf(window) + L": " + TextOf(window));
            ++overlaps;
        }
    };
    for (HWND child = ::GetWindow(station, GW_CHILD); child != nullptr;
         child = ::GetWindow(child, GW_HWNDNEXT)) {
        check(child, PlaceOf(child, station));
        if (ClassOf(child) != L"UpgradeStationTiles")
            continue;
        const RECT pane = PlaceOf(child, station);
        for (HWND tile = ::GetWindow(child, GW_CHILD); tile != nullptr;
             tile = ::GetWindow(tile, GW_HWNDNEXT)) {
            RECT shown{};
            const RECT rect = PlaceOf(tile, station);
            if (::IntersectRect(&shown, &rect, &pane))
                check(tile, shown);
        }
    }
    if (overlaps == 0)
        Print(L"overlap: none");
}

int ChangeDpi(HWND station, int dpi) {
    // Small first, so that the suggested size at the new DPI still fits the screen.
    const int width = 600;
    const int height = 420;
    ::SetWindowPos(station, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(station, WM_NULL, 0, 0);
    PrintSizes(L"before", station);
    // The suggested rectangle goes where the window's process can read it.
    RECT window{};
    ::GetWindowRect(station, &window);
    const RECT suggested{window.left, window.top, window.left + MulDiv(width, dpi, 96),
                         window.top + MulDiv(height, dpi, 96)};
    {
        CRemoteBuffer buffer(station, sizeof suggested);
        if (!buffer.Valid())
            return 1;
        buffer.Write(&suggested, sizeof suggested);
        ::SendMessageW(station, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi), buffer.At());
    }
    PrintSizes(L"after", station);
    PrintOverlaps(station);
    return 0;
}

void PrintPlaceInPane(const wchar_t* when, HWND tile, HWND pane) {
    RECT rect{};
    ::GetWindowRect(tile, &rect);
    ::MapWindowPoints(HWND_DESKTOP, pane, reinterpret_cast<POINT*>(&rect), 2);
    RECT client{};
    ::GetClientRect(pane, &client);
    wchar_t line[160];
    std::swprintf(line, 160, L"%ls: top %ld bottom %ld pane %ld", when, rect.top, rect.bottom,
                  client.bottom);
    Print(line);
}

int FocusTile(HWND station, int number) {
    HWND pane = FindChild(station, L"UpgradeStationTiles", nullptr);
    HWND tile = pane != nullptr ? ::GetWindow(pane, GW_CHILD) : nullptr;
    for (int i = 1; i < number && tile != nullptr; ++i)
        tile = ::GetWindow(tile, GW_HWNDNEXT);
    if (tile == nullptr) {
        std::fprintf(stderr, "station-checks: no tile %d\n", number);
        return 1;
    }
    PrintPlaceInPane(L"before", tile, pane);
    // Only a thread sharing the station's input state may move its focus.
    const DWORD stationThread = ::GetWindowThreadProcessId(station, nullptr);
    ::AttachThreadInput(::GetCurrentThreadId(), stationThread, TRUE);
    ::SetFocus(tile);
    ::AttachThreadInput(::GetCurrentThreadId(), stationThread, FALSE);
    ::SendMessageW(station, WM_NULL, 0, 0);
    GUITHREADINFO input{};
    input.cbSize = sizeof input;
    ::GetGUIThreadInfo(stationThread, &input);
    Print(L"focus " + (input.hwndFocus == tile ? TextOf(tile) : L"elsewhere"));
    PrintPlaceInPane(L"after", tile, pane);
    return 0;
}

// The box an operator would type in: the line speed's is the edit inside the one combo box that
// has one, the report folder's the box just before the Choose button.
int TypeInto(HWND station, const std::wstring& box, const std::wstring& text) {
    HWND edit = nullptr;
    if (box == L"speed") {
        for (HWND combo = FindChild(station, WC_COMBOBOXW, nullptr);
             combo != nullptr && edit == nullptr;
             combo = ::FindWindowExW(station, combo, WC_COMBOBOXW, nullptr))
            edit = FindChild(combo, L"Edit", nullptr);
    } else if (box == L"folder") {
        if (HWND choose = FindChild(station, L"Button", L"C&hoose..."); choose != nullptr)
            edit = ::GetWindow(choose, GW_HWNDPREV);
    } else if (box == L"database" || box == L"pool") {
        // The box follows its label.
        const wchar_t* label = box == L"database" ? L"&Database" : L"Serial p&ool";
        if (HWND named = FindChild(station, L"Static", label); named != nullptr)
            edit = ::GetWindow(named, GW_HWNDNEXT);
    }
    if (edit == nullptr || ClassOf(edit) != L"Edit") {
        std::fprintf(stderr, "station-checks: no such box\n");
        return 1;
    }
    ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    return 0;
}

BOOL CALLBACK FindOwned(HWND window, LPARAM found) {
    auto* pFound = reinterpret_cast<std::pair<HWND, HWND>*>(found);
    if (::GetWindow(window, GW_OWNER) != pFound->first || !::IsWindowVisible(window))
        return TRUE;
    pFound->second = window;
    return FALSE;
}

// A shown window that owner owns, as a dialog it opened.
HWND OwnedWindow(HWND owner) {
    std::pair<HWND, HWND> found{owner, nullptr};
    ::EnumWindows(FindOwned, reinterpret_cast<LPARAM>(&found));
    return found.second;
}

int PressChoose(HWND station) {
    HWND choose = FindChild(station, L"Button", L"C&hoose...");
    if (choose == nullptr)
        return 1;
    // What a click on it tells the window; posted, as the picker is modal and the window answers
    // only when it closes.
    ::PostMessageW(station, WM_COMMAND,
                   MAKEWPARAM(static_cast<WORD>(::GetDlgCtrlID(choose)), BN_CLICKED),
                   reinterpret_cast<LPARAM>(choose));
    HWND picker = nullptr;
    for (int i = 0; i < 100 && picker == nullptr; ++i) {
        ::Sleep(100);
        picker = OwnedWindow(station);
    }
    if (picker == nullptr) {
        Print(L"picker: none");
        return 0;
    }
    Print(L"picker: " + ClassOf(picker) + L": " + TextOf(picker));
    ::EnumChildWindows(picker, PrintChild, 0);
    Print(std::wstring(L"station while it is open: ") +
          (::IsWindowEnabled(station) ? L"enabled" : L"disabled"));
    ::PostMessageW(picker, WM_COMMAND, IDCANCEL, 0);
    for (int i = 0; i < 100 && ::IsWindow(picker); ++i)
        ::Sleep(100);
    Print(std::wstring(L"picker after cancel: ") + (::IsWindow(picker) ? L"open" : L"closed"));
    return 0;
}

// Ticks the list's boxes of COM1 to COMlast and clears the others, one message at a time through
// a buffer in the station's process, as the list's items live there.
int ChoosePorts(HWND station, int last) {
    HWND list = FindChild(station, WC_LISTVIEWW, L"Ports to serve");
    if (list == nullptr)
        return 1;
    CRemoteBuffer buffer(list, sizeof(LVITEMW) + kListTextChars * sizeof(wchar_t));
    if (!buffer.Valid())
        return 1;
    const int count = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    int chosen = 0;
    for (int i = 0; i < count; ++i) {
        const std::wstring text = ListItemText(list, buffer, i, 0);
        int number = 0;
        const bool bChoose = std::swscanf(text.c_str(), L"COM%d", &number) == 1 &&
                             text == L"COM" + std::to_wstring(number) && number >= 1 &&
                             number <= last;
        chosen += bChoose ? 1 : 0;
        LVITEMW state{};
        state.stateMask = LVIS_STATEIMAGEMASK;
        state.state = INDEXTOSTATEIMAGEMASK(bChoose ? 2 : 1);
        buffer.Write(&state, sizeof state);
        ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(i), buffer.At());
    }
    std::printf("chose %d ports\n", chosen);
    return chosen == last ? 0 : 1;
}

int PrintLayout(HWND station, int width, int height) {
    ::SetWindowPos(station, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    ::SendMessageW(station, WM_NULL, 0, 0);
    HWND pane = FindChild(station, L"UpgradeStationTiles", nullptr);
    if (pane == nullptr)
        return 1;
    RECT client{};
    ::GetClientRect(pane, &client);
    wchar_t line[200];
    std::swprintf(line, 200, L"pane %ld %ld scrolls %ls", client.right, client.bottom,
                  (::GetWindowLongW(pane, GWL_STYLE) & WS_VSCROLL) != 0 ? L"yes" : L"no");
    Print(line);
    for (HWND tile = ::GetWindow(pane, GW_CHILD); tile != nullptr;
         tile = ::GetWindow(tile, GW_HWNDNEXT)) {
        RECT rect{};
        ::GetWindowRect(tile, &rect);
        ::MapWindowPoints(HWND_DESKTOP, pane, reinterpret_cast<POINT*>(&rect), 2);
        const std::wstring name = TextOf(tile);
        std::swprintf(line, 200, L"tile %ls %ld %ld %ld %ld",
                      name.substr(0, name.find(L':')).c_str(), rect.left, rect.top,
                      rect.right - rect.left, rect.bottom - rect.top);
        Print(line);
    }
    return 0;
}

} // namespace

// A text of the version record of the program that runs window; empty when it has none.
std::wstring VersionText(HWND window, const wchar_t* name) {
    DWORD processId = 0;
    ::GetWindowThreadProcessId(window, &processId);
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = MAX_PATH;
    const bool bPath = process != nullptr &&
                       ::QueryFullProcessImageNameW(process, 0, path.data(), &length) != FALSE;
    if (process != nullptr)
        ::CloseHandle(process);
    if (!bPath)
        return {};
    path.resize(length);
    DWORD handle = 0;
    std::vector<BYTE> record(::GetFileVersionInfoSizeW(path.c_str(), &handle));
    void* value = nullptr;
    UINT chars = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (record.empty() ||
        !::GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(record.size()), record.data()) ||
        !::VerQueryValueW(record.data(), query.c_str(), &value, &chars) || chars == 0)
        return {};
    return static_cast<const wchar_t*>(value);
}

int PrintNames(HWND station) {
    Print(L"caption: " + TextOf(station));
    Print(L"description: " + VersionText(station, L"FileDescription"));
    Print(L"product: " + VersionText(station, L"ProductName"));
    return 0;
}

int wmain(int argc, wchar_t** argv) {
    HWND station = ::FindWindowW(kStationClass, nullptr);
    if (station == nullptr) {
        std::fprintf(stderr, "station-checks: no station window\n");
        return 1;
    }
    const std::wstring mode = argc > 1 ? argv[1] : L"";
    if (mode == L"tabs")
        return PrintTabOrder(station);
    if (mode == L"dpi" && argc > 2)
        return ChangeDpi(station, static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
    if (mode == L"focus" && argc > 2)
        return FocusTile(station, static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
    if (mode == L"choose")
        return PressChoose(station);
    if (mode == L"ports" && argc > 2)
        return ChoosePorts(station, static_cast<int>(std::wcstol(argv[2], nullptr, 10)));
    if (mode == L"layout" && argc > 3)
        return PrintLayout(station, static_cast<int>(std::wcstol(argv[2], nullptr, 10)),
                           static_cast<int>(std::wcstol(argv[3], nullptr, 10)));
    if (mode == L"type" && argc > 3)
        return TypeInto(station, argv[2], argv[3]);
    if (mode == L"names")
        return PrintNames(station);
    if (!mode.empty()) {
        std::fprintf(
            stderr,
            "usage: station-checks [tabs | dpi N | focus N | choose | ports N | layout W H | "
            "type speed|folder|database|pool TEXT | names]\n");
        return 2;
    }
    ::EnumChildWindows(station, PrintChild, 0);
    return 0;
}
