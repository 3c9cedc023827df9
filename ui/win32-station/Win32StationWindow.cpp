#include "ui/win32-station/Win32StationWindow.h"

#include "profile/ProfileFolder.h"
#include "ui/station-model/PresentPorts.h"
#include "ui/station-model/ProfileChoices.h"
#include "ui/station-model/ReportFolder.h"
#include "ui/win32-station/Win32SetupStore.h"
#include "ui/win32-station/Win32Text.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <filesystem>
#include <initializer_list>

namespace {

constexpr const wchar_t* kWindowClass = L"UpgradeStationWindow";

constexpr WORD kBrowseId = 1003;
constexpr WORD kPortsId = 1004;
constexpr WORD kProfileId = 1005;
constexpr WORD kSpeedId = 1006;
constexpr WORD kReportFolderId = 1007;
constexpr WORD kEventsId = 1008;
constexpr WORD kChooseFolderId = 1009;
constexpr WORD kTilesId = 1010;
constexpr int kFirstTileId = 2000;

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT_PTR kPortScanTimer = 2;

// Room for the longest path the system can give.
constexpr DWORD kPathBufferChars = 32768;

// WM_DPICHANGED is declared only for Windows 8.1 and later; the program runs on 7 too, where it
// simply never comes.
constexpr UINT kDpiChangedMessage = 0x02E0;

// The record banner's colours: a record lost stops the line.
constexpr COLORREF kBannerBack = RGB(0xb0, 0x00, 0x20);
constexpr COLORREF kBannerText = RGB(0xff, 0xff, 0xff);

std::wstring TextOf(HWND control) {
    std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        ::GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

void SetText(HWND control, const std::string& utf8) {
    const std::wstring wide = WideOf(utf8);
    if (TextOf(control) != wide)
        ::SetWindowTextW(control, wide.c_str());
}

int SystemDpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

std::wstring AskForFile(HWND owner, const wchar_t* title, const wchar_t* filter,
                        const std::wstring& start) {
    std::wstring buffer(kPathBufferChars, L'\0');
    std::copy_n(start.begin(), std::min<std::size_t>(start.size(), kPathBufferChars - 1),
                buffer.begin());
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.lpstrFile = buffer.data();
    dialog.nMaxFile = kPathBufferChars;
    dialog.lpstrTitle = title;
    dialog.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER;
    if (!::GetOpenFileNameW(&dialog))
        return {};
    buffer.resize(std::wcslen(buffer.c_str()));
    return buffer;
}

int CALLBACK StartFolderBrowser(HWND browser, UINT message, LPARAM, LPARAM start) {
    if (message == BFFM_INITIALIZED)
        ::SendMessageW(browser, BFFM_SETSELECTIONW, TRUE, start);
    return 0;
}

// A folder from the system's folder picker, starting in start when it exists; empty when the
// operator cancelled.
std::wstring AskForFolder(HWND owner, const wchar_t* title, const std::wstring& start) {
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IFileOpenDialog, reinterpret_cast<void**>(&dialog)))) {
        DWORD options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
        dialog->SetTitle(title);
        IShellItem* folder = nullptr;
        if (!start.empty() &&
            SUCCEEDED(::SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                    reinterpret_cast<void**>(&folder)))) {
            dialog->SetFolder(folder);
            folder->Release();
        }
        std::wstring chosen;
        IShellItem* result = nullptr;
        if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&result))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = path;
                ::CoTaskMemFree(path);
            }
            result->Release();
        }
        dialog->Release();
        return chosen;
    }
    // Without that COM class: the older folder browser, which Windows has always had.
    BROWSEINFOW browse{};
    browse.hwndOwner = owner;
    browse.lpszTitle = title;
    browse.ulFlags = BIF_NEWDIALOGSTYLE | BIF_RETURNONLYFSDIRS;
    browse.lpfn = StartFolderBrowser;
    browse.lParam = reinterpret_cast<LPARAM>(start.c_str());
    PIDLIST_ABSOLUTE chosen = ::SHBrowseForFolderW(&browse);
    if (chosen == nullptr)
        return {};
    std::wstring path(kPathBufferChars, L'\0');
    if (!::SHGetPathFromIDListEx(chosen, path.data(), kPathBufferChars, GPFIDL_DEFAULT))
        path.clear();
    ::CoTaskMemFree(chosen);
    path.resize(std::wcslen(path.c_str()));
    return path;
}

} // namespace

CWin32StationWindow::CWin32StationWindow(HINSTANCE instance)
    : m_hInstance(instance), m_model(MakeUpgradeStationEngine) {}

CWin32StationWindow::~CWin32StationWindow() {
    if (m_hWindow != nullptr)
        ::DestroyWindow(m_hWindow);
}

bool CWin32StationWindow::Create(int showCommand) {
    win32_tile::Register(m_hInstance);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CWin32StationWindow::WindowProc;
    windowClass.hInstance = m_hInstance;
    windowClass.hIcon = ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(128));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);

    m_fonts.Make(SystemDpi());
    const std::wstring caption = WideOf(CStationModel::kWindowTitle);
    m_hWindow = ::CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, caption.c_str(),
                                  WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, CW_USEDEFAULT,
                                  CW_USEDEFAULT, m_fonts.Scale(1440), m_fonts.Scale(900), nullptr,
                                  nullptr, m_hInstance, this);
    if (m_hWindow == nullptr)
        return false;
    ::ShowWindow(m_hWindow, showCommand);
    ::UpdateWindow(m_hWindow);
    return true;
}

LRESULT CALLBACK CWin32StationWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* pThis = static_cast<CWin32StationWindow*>(
            reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        pThis->m_hWindow = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pThis));
    }
    auto* pThis =
        reinterpret_cast<CWin32StationWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (pThis == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return pThis->Handle(message, wParam, lParam);
}

LRESULT CWin32StationWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        MakeControls();
        LoadSetup();
        ShowTotals();
        ShowLines();
        UpdateControls();
        ::SetTimer(
            m_hWindow, kPortScanTimer,
            static_cast<UINT>(std::chrono::milliseconds(CStationModel::kPortScanInterval).count()),
            nullptr);
        return 0;
    case WM_SIZE:
        Layout();
        return 0;
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam));
        return 0;
    case WM_NOTIFY: {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header->idFrom == kPortsId && header->code == LVN_ITEMCHANGED && !m_bFilling) {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            if ((change->uChanged & LVIF_STATE) != 0 &&
                ((change->uNewState ^ change->uOldState) & LVIS_STATEIMAGEMASK) != 0) {
                TakeSetupFromControls();
                UpdateControls();
            }
        }
        return 0;
    }
    case WM_TIMER:
        if (wParam == kRefreshTimer)
            OnRefreshTimer();
        else if (wParam == kPortScanTimer)
            OnPortScanTimer();
        return 0;
    case WM_CTLCOLORSTATIC:
        if (reinterpret_cast<HWND>(lParam) == m_hRecordBanner) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, kBannerText);
            ::SetBkColor(dc, kBannerBack);
            static HBRUSH banner = ::CreateSolidBrush(kBannerBack);
            return reinterpret_cast<LRESULT>(banner);
        }
        break;
    case kDpiChangedMessage: {
        m_fonts.Make(HIWORD(wParam));
        ApplyFonts();
        m_fonts.ReleaseOld();
        SizeEventColumns();
        if (const RECT* suggested = reinterpret_cast<const RECT*>(lParam); suggested != nullptr)
            ::SetWindowPos(m_hWindow, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        Layout();
        return 0;
    }
    case WM_CLOSE:
        if (OnClose())
            ::DestroyWindow(m_hWindow);
        return 0;
    case WM_DESTROY:
        m_hWindow = nullptr;
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(m_hWindow, message, wParam, lParam);
}

HWND CWin32StationWindow::MakeControl(const wchar_t* className, const wchar_t* text, DWORD style,
                                      int id, DWORD exStyle) {
    return ::CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                             m_hWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                             m_hInstance, nullptr);
}

void CWin32StationWindow::MakeControls() {
    // In this order, which is also the order of the keyboard focus.
    m_labels.push_back(MakeControl(L"STATIC", L"&Image", SS_LEFT));
    m_hImagePath =
        MakeControl(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, 0, WS_EX_CLIENTEDGE);
    m_hBrowse = MakeControl(L"BUTTON", L"&Browse...", WS_TABSTOP | BS_PUSHBUTTON, kBrowseId);
    m_hImageInfo = MakeControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX);
    m_labels.push_back(MakeControl(L"STATIC", L"&Ports", SS_LEFT));
    m_hPorts = MakeControl(WC_LISTVIEWW, L"Ports to serve",
                           WS_TABSTOP | LVS_LIST | LVS_SHOWSELALWAYS | LVS_SINGLESEL, kPortsId,
                           WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(m_hPorts, LVS_EX_CHECKBOXES);
    m_labels.push_back(MakeControl(L"STATIC", L"Pro&file", SS_LEFT));
    m_hProfile =
        MakeControl(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kProfileId);
    m_labels.push_back(MakeControl(L"STATIC", L"&Line speed", SS_LEFT));
    m_hSpeed = MakeControl(WC_COMBOBOXW, L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN, kSpeedId);
    for (std::string_view speed : kLineSpeeds)
        ::SendMessageW(m_hSpeed, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(WideOf(std::string(speed)).c_str()));
    m_labels.push_back(MakeControl(L"STATIC", L"&Report folder", SS_LEFT));
    m_hReportFolder =
        MakeControl(L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kReportFolderId, WS_EX_CLIENTEDGE);
    m_hChooseFolder =
        MakeControl(L"BUTTON", L"C&hoose...", WS_TABSTOP | BS_PUSHBUTTON, kChooseFolderId);
    m_hStart = MakeControl(L"BUTTON", L"&Start", WS_TABSTOP | BS_PUSHBUTTON, kStartCommand);
    m_hStop = MakeControl(L"BUTTON", L"S&top", WS_TABSTOP | BS_PUSHBUTTON, kStopCommand);
    m_hMessage = MakeControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX);
    m_hRecordBanner = MakeControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX);
    ::ShowWindow(m_hRecordBanner, SW_HIDE);
    // The tiles come between Stop and the event list in the focus order, in their pane.
    m_tileArea.Create(m_hWindow, kTilesId, &m_fonts);
    m_hEvents = MakeControl(WC_LISTVIEWW, L"Last units",
                            WS_TABSTOP | LVS_REPORT | LVS_NOSORTHEADER | LVS_SHOWSELALWAYS,
                            kEventsId, WS_EX_CLIENTEDGE);
    ListView_SetExtendedListViewStyle(m_hEvents, LVS_EX_FULLROWSELECT);
    const wchar_t* columns[] = {L"Time", L"Port", L"Unit", L"Result"};
    for (int i = 0; i < 4; ++i) {
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = const_cast<wchar_t*>(columns[i]);
        ListView_InsertColumn(m_hEvents, i, &column);
    }
    SizeEventColumns();
    for (HWND& total : m_hTotals)
        total = MakeControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX);
    ApplyFonts();
}

void CWin32StationWindow::SizeEventColumns() {
    for (int i = 0; i < 4; ++i)
        ListView_SetColumnWidth(m_hEvents, i, m_fonts.Scale(i == 3 ? 200 : 70));
}

void CWin32StationWindow::ApplyFonts() {
    auto setFont = [](HWND control, HFONT font) {
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    };
    for (HWND control :
         {m_hImagePath, m_hBrowse, m_hImageInfo, m_hPorts, m_hProfile, m_hSpeed, m_hReportFolder,
          m_hChooseFolder, m_hStart, m_hStop, m_hMessage, m_hRecordBanner, m_hEvents})
        setFont(control, m_fonts.ui);
    for (HWND label : m_labels)
        setFont(label, m_fonts.ui);
    for (HWND total : m_hTotals)
        setFont(total, m_fonts.totals);
    for (HWND tile : m_tiles)
        ::InvalidateRect(tile, nullptr, FALSE);
}

void CWin32StationWindow::Layout() {
    RECT client{};
    ::GetClientRect(m_hWindow, &client);
    const int margin = m_fonts.Scale(8);
    const int width = client.right - 2 * margin;
    int top = LayoutSetup(width);
    if (::IsWindowVisible(m_hRecordBanner)) {
        ::MoveWindow(m_hRecordBanner, margin, top, width, m_fonts.Scale(30), TRUE);
        top += m_fonts.Scale(36);
    }
    const int totalsHeight = m_fonts.Scale(36);
    const int bottom = client.bottom - margin - totalsHeight;
    const int eventsWidth = m_fonts.Scale(380);
    ::MoveWindow(m_hEvents, client.right - margin - eventsWidth, top, eventsWidth,
                 std::max(0, bottom - top - margin), TRUE);
    m_tileArea.Place(RECT{margin, top, client.right - 2 * margin - eventsWidth, bottom - margin});
    int left = margin;
    for (HWND total : m_hTotals) {
        const int totalWidth = m_fonts.Scale(total == m_hTotals[3] ? 260 : 190);
        ::MoveWindow(total, left, bottom, totalWidth, totalsHeight, TRUE);
        left += totalWidth + m_fonts.Scale(16);
    }
}

int CWin32StationWindow::LayoutSetup(int width) {
    const int margin = m_fonts.Scale(8);
    const int row = m_fonts.Scale(26);
    const int labelWidth = m_fonts.Scale(90);
    const int buttonWidth = m_fonts.Scale(110);
    const int controlsLeft = margin + labelWidth;
    int top = margin;
    ::MoveWindow(m_labels[0], margin, top + m_fonts.Scale(4), labelWidth, row, TRUE);
    ::MoveWindow(m_hImagePath, controlsLeft, top, width - labelWidth - buttonWidth - margin, row,
                 TRUE);
    ::MoveWindow(m_hBrowse, margin + width - buttonWidth, top, buttonWidth, row, TRUE);
    top += row + m_fonts.Scale(4);
    ::MoveWindow(m_hImageInfo, controlsLeft, top, width - labelWidth, row, TRUE);
    top += row;
    const int portsHeight = m_fonts.Scale(64);
    ::MoveWindow(m_labels[1], margin, top + m_fonts.Scale(4), labelWidth, row, TRUE);
    ::MoveWindow(m_hPorts, controlsLeft, top, width - labelWidth, portsHeight, TRUE);
    top += portsHeight + m_fonts.Scale(6);

    int left = margin;
    auto place = [&](HWND control, int controlWidth, int height) {
        ::MoveWindow(control, left, top, controlWidth, height, TRUE);
        left += controlWidth + m_fonts.Scale(6);
    };
    const int dropHeight = m_fonts.Scale(200); // a combo box's height includes its list
    place(m_labels[2], m_fonts.Scale(60), row);
    place(m_hProfile, m_fonts.Scale(200), dropHeight);
    place(m_labels[3], m_fonts.Scale(80), row);
    place(m_hSpeed, m_fonts.Scale(110), dropHeight);
    place(m_labels[4], m_fonts.Scale(100), row);
    const int chooseWidth = m_fonts.Scale(90);
    place(m_hReportFolder,
          std::max(m_fonts.Scale(120), margin + width - left - chooseWidth - m_fonts.Scale(6)),
          row);
    place(m_hChooseFolder, chooseWidth, row);
    top += row + m_fonts.Scale(8);

    const int buttonHeight = m_fonts.Scale(40);
    left = margin;
    place(m_hStart, m_fonts.Scale(120), buttonHeight);
    place(m_hStop, m_fonts.Scale(120), buttonHeight);
    ::MoveWindow(m_hMessage, left + m_fonts.Scale(10), top + m_fonts.Scale(10),
                 std::max(0, margin + width - left - m_fonts.Scale(10)), row, TRUE);
    return top + buttonHeight + m_fonts.Scale(8);
}

void CWin32StationWindow::OnCommand(WORD id, WORD notification) {
    switch (id) {
    case kStartCommand:
        Start();
        break;
    case kStopCommand:
        Stop();
        break;
    case kBrowseId:
        Browse();
        break;
    case kChooseFolderId:
        ChooseReportFolder();
        break;
    case kProfileId:
        if (notification == CBN_SELCHANGE && !m_bFilling) {
            const auto index =
                static_cast<std::size_t>(::SendMessageW(m_hProfile, CB_GETCURSEL, 0, 0));
            if (index == m_profileChoices.size()) {
                const std::wstring file =
                    AskForFile(m_hWindow, L"Device profile",
                               L"Profiles (*.toml)\0*.toml\0All files\0*.*\0", {});
                if (!file.empty())
                    m_model.SetProfile(FileProfileChoice(std::filesystem::path(file)).key);
                FillProfileChoices();
            }
            TakeSetupFromControls();
        }
        break;
    case kSpeedId:
        if ((notification == CBN_EDITCHANGE || notification == CBN_SELCHANGE) && !m_bFilling)
            TakeSetupFromControls();
        break;
    case kReportFolderId:
        if (notification == EN_CHANGE && !m_bFilling)
            TakeSetupFromControls();
        break;
    default:
        break;
    }
}

void CWin32StationWindow::Browse() {
    const std::wstring path = AskForFile(m_hWindow, L"Firmware image", L"All files\0*.*\0",
                                         WideOf(m_model.Setup().imagePath));
    if (path.empty())
        return;
    m_model.SetImagePath(Utf8Of(path));
    SetText(m_hImagePath, m_model.Setup().imagePath);
    SetText(m_hImageInfo, m_model.ImageLine());
    SaveStationSetup(m_model.Setup());
    UpdateControls();
}

void CWin32StationWindow::ChooseReportFolder() {
    const std::wstring folder = AskForFolder(m_hWindow, L"Report folder", TextOf(m_hReportFolder));
    if (folder.empty())
        return;
    ::SetWindowTextW(m_hReportFolder, folder.c_str()); // EN_CHANGE takes it into the set-up
}

void CWin32StationWindow::Start() {
    if (m_model.Running())
        return;
    TakeSetupFromControls();
    if (!m_model.Start(std::chrono::steady_clock::now())) {
        ShowLines();
        return;
    }
    MakeTiles();
    ShowEvents();
    ShowTotals();
    ShowLines();
    UpdateControls();
    ::SetTimer(m_hWindow, kRefreshTimer, static_cast<UINT>(CStationModel::kRefreshInterval.count()),
               nullptr);
    if (!m_tiles.empty())
        ::SetFocus(m_hStop);
}

void CWin32StationWindow::Stop() {
    if (!m_model.CanStop())
        return;
    m_model.Stop();
    ShowLines();
    UpdateControls();
}

void CWin32StationWindow::OnRefreshTimer() {
    const StationTick tick = m_model.Tick(std::chrono::steady_clock::now());
    for (std::size_t index : tick.changedTiles)
        if (index < m_tiles.size())
            win32_tile::Update(m_tiles[index]);
    if (tick.bEventsChanged)
        ShowEvents();
    ShowTotals();
    ShowLines();
    if (tick.bRunEnded) {
        ::KillTimer(m_hWindow, kRefreshTimer);
        UpdateControls();
    }
}

void CWin32StationWindow::OnPortScanTimer() {
    // The list stands still while a run goes: its ports are the run's.
    if (!m_model.Running())
        FillPortList();
}

bool CWin32StationWindow::OnClose() {
    if (m_model.Running()) {
        m_model.Tick(std::chrono::steady_clock::now());
        if (m_model.Running() && m_model.UnitsInFlight() &&
            ::MessageBoxW(m_hWindow, WideOf(CStationModel::kCloseQuestion).c_str(),
                          WideOf(CStationModel::kCloseTitle).c_str(),
                          MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES)
            return false;
        m_model.StopAndWait(std::chrono::steady_clock::now());
    }
    TakeSetupFromControls();
    return true;
}

void CWin32StationWindow::LoadSetup() {
    const StationSetup setup = LoadStationSetup();
    m_bFilling = true;
    if (!setup.imagePath.empty()) {
        m_model.SetImagePath(setup.imagePath);
        SetText(m_hImagePath, setup.imagePath);
        SetText(m_hImageInfo, m_model.ImageLine());
    }
    m_model.SetPorts(setup.ports);
    m_model.SetProfile(setup.profile);
    m_model.SetSpeed(setup.speed);
    m_model.SetReportFolder(setup.reportFolder.empty() ? DefaultReportFolder()
                                                       : setup.reportFolder);
    SetText(m_hSpeed, m_model.Setup().speed);
    SetText(m_hReportFolder, m_model.Setup().reportFolder);
    m_bFilling = false;
    FillProfileChoices();
    FillPortList();
}

void CWin32StationWindow::TakeSetupFromControls() {
    std::vector<std::string> ports;
    const int count = ListView_GetItemCount(m_hPorts);
    for (int i = 0; i < count; ++i) {
        if (!ListView_GetCheckState(m_hPorts, i))
            continue;
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        ListView_GetItem(m_hPorts, &item);
        const auto* label = reinterpret_cast<const std::string*>(item.lParam);
        if (label != nullptr)
            ports.push_back(*label);
    }
    m_model.SetPorts(std::move(ports));
    const auto profile = static_cast<std::size_t>(::SendMessageW(m_hProfile, CB_GETCURSEL, 0, 0));
    if (profile < m_profileChoices.size())
        m_model.SetProfile(m_profileChoices[profile].key);
    m_model.SetSpeed(Utf8Of(TextOf(m_hSpeed)));
    m_model.SetReportFolder(Utf8Of(TextOf(m_hReportFolder)));
    SaveStationSetup(m_model.Setup());
}

void CWin32StationWindow::FillPortList() {
    std::vector<std::unique_ptr<std::string>>& labels = m_portLabels;
    const std::vector<PortChoice> choices =
        ListPortChoices(ListPresentSerialPorts(), m_model.Setup().ports);
    // Filled anew only when something differs, so that the operator's place in it stays.
    bool bSame = static_cast<int>(choices.size()) == ListView_GetItemCount(m_hPorts);
    for (std::size_t i = 0; bSame && i < choices.size(); ++i)
        bSame = labels.size() > i && *labels[i] == choices[i].label;
    if (bSame)
        return;
    m_bFilling = true;
    ListView_DeleteAllItems(m_hPorts);
    labels.clear();
    for (const PortChoice& choice : choices) {
        labels.push_back(std::make_unique<std::string>(choice.label));
        std::wstring text = WideOf(choice.text);
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = static_cast<int>(labels.size() - 1);
        item.pszText = text.data();
        item.lParam = reinterpret_cast<LPARAM>(labels.back().get());
        const int index = ListView_InsertItem(m_hPorts, &item);
        ListView_SetCheckState(m_hPorts, index, choice.bChosen);
    }
    m_bFilling = false;
}

void CWin32StationWindow::FillProfileChoices() {
    m_profileChoices = ListProfileChoices(UserProfileFolder());
    const std::string& current = m_model.Setup().profile;
    const auto isCurrent = [&current](const ProfileChoice& choice) {
        return choice.key == current;
    };
    // A file opened earlier stays among the choices.
    if (std::none_of(m_profileChoices.begin(), m_profileChoices.end(), isCurrent))
        m_profileChoices.push_back(IsProfileFileKey(current)
                                       ? FileProfileChoice(std::filesystem::path(WideOf(current)))
                                       : ProfileChoice{current, current});
    m_bFilling = true;
    ::SendMessageW(m_hProfile, CB_RESETCONTENT, 0, 0);
    for (const ProfileChoice& choice : m_profileChoices)
        ::SendMessageW(m_hProfile, CB_ADDSTRING, 0,
                       reinterpret_cast<LPARAM>(WideOf(choice.text).c_str()));
    ::SendMessageW(m_hProfile, CB_ADDSTRING, 0,
                   reinterpret_cast<LPARAM>(WideOf(kOpenProfileText).c_str()));
    const auto selected =
        std::find_if(m_profileChoices.begin(), m_profileChoices.end(), isCurrent) -
        m_profileChoices.begin();
    ::SendMessageW(m_hProfile, CB_SETCURSEL, static_cast<WPARAM>(selected), 0);
    m_bFilling = false;
}

void CWin32StationWindow::MakeTiles() {
    for (HWND tile : m_tiles)
        ::DestroyWindow(tile);
    m_tiles.clear();
    m_tileSources.clear();
    for (std::size_t i = 0; i < m_model.Tiles().size(); ++i) {
        m_tileSources.push_back(std::make_unique<win32_tile::Source>(
            win32_tile::Source{&m_model.Tiles()[i], &m_fonts}));
        m_tiles.push_back(win32_tile::Create(
            m_tileArea.Handle(), kFirstTileId + static_cast<int>(i), m_tileSources.back().get()));
    }
    m_tileArea.SetTiles(m_tiles);
}

void CWin32StationWindow::ShowEvents() {
    ::SendMessageW(m_hEvents, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(m_hEvents);
    int index = 0;
    for (const EventRow& row : m_model.Events().Rows()) {
        std::wstring time = WideOf(row.time);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = time.data();
        ListView_InsertItem(m_hEvents, &item);
        std::wstring cells[] = {WideOf(row.port), std::to_wstring(row.unit), WideOf(row.result)};
        for (int column = 1; column <= 3; ++column)
            ListView_SetItemText(m_hEvents, index, column, cells[column - 1].data());
        ++index;
    }
    ::SendMessageW(m_hEvents, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(m_hEvents, nullptr, TRUE);
}

void CWin32StationWindow::ShowTotals() {
    const StationTotals& totals = m_model.Totals();
    SetText(m_hTotals[0], totals.PassedText());
    SetText(m_hTotals[1], totals.FailedText());
    SetText(m_hTotals[2], totals.VerifiedText());
    ::ShowWindow(m_hTotals[2], m_model.ShowsVerified() ? SW_SHOW : SW_HIDE);
    SetText(m_hTotals[3], totals.UnitsPerHourText());
    SetText(m_hTotals[4], totals.RunningText());
}

void CWin32StationWindow::ShowLines() {
    SetText(m_hMessage, m_model.Message());
    const bool bBanner = !m_model.RecordBanner().empty();
    SetText(m_hRecordBanner, m_model.RecordBanner());
    if (bBanner != (::IsWindowVisible(m_hRecordBanner) != FALSE)) {
        ::ShowWindow(m_hRecordBanner, bBanner ? SW_SHOW : SW_HIDE);
        Layout();
    }
}

void CWin32StationWindow::UpdateControls() {
    const bool bRunning = m_model.Running();
    for (HWND control :
         {m_hBrowse, m_hPorts, m_hProfile, m_hSpeed, m_hReportFolder, m_hChooseFolder})
        ::EnableWindow(control, !bRunning);
    ::EnableWindow(m_hStart, m_model.CanStart());
    ::EnableWindow(m_hStop, m_model.CanStop());
}
