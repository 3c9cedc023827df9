/*
 * Connects the Win32 controls with the station model, which holds the set-up and the run. Edits go
 * from the controls through TakeSetupFromControls into the model and on to the registry; results
 * come back through the Show methods. During a run a refresh timer calls the model's Tick and
 * redraws what it reports as changed, while a second timer looks for serial ports between runs.
 * m_bFilling marks the times when the program itself changes the controls, so that their
 * notifications are not taken for the operator's edits.
 */
#include "ui/win32-station/Win32StationWindow.h"

#include "ui/station-model/PresentPorts.h"
#include "ui/station-model/ReportFolder.h"
#include "ui/station-model/StationLook.h"
#include "ui/station-model/StationWindowText.h"
#include "ui/win32-station/Win32Choosers.h"
#include "ui/win32-station/Win32EventList.h"
#include "ui/win32-station/Win32Look.h"
#include "ui/win32-station/Win32SetupStore.h"
#include "ui/win32-station/Win32Text.h"

#include <commctrl.h>

#include <chrono>
#include <initializer_list>
#include <utility>

namespace {

constexpr const wchar_t* kWindowClass = L"UpgradeStationWindow";

// Control ids are WORDs because WM_COMMAND carries them in the low half of wParam.
constexpr WORD kBrowseId = 1003;
constexpr WORD kPortsId = 1004;
constexpr WORD kProfileId = 1005;
constexpr WORD kSpeedId = 1006;
constexpr WORD kReportFolderId = 1007;
constexpr WORD kEventsId = 1008;
constexpr WORD kChooseFolderId = 1009;
constexpr WORD kTilesId = 1010;
constexpr WORD kDatabaseId = 1011;
constexpr WORD kSerialPoolId = 1012;
// Tile i gets the id 2000 + i, above those of the window's other controls here.
constexpr int kFirstTileId = 2000;

constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT_PTR kPortScanTimer = 2;

// WM_DPICHANGED is declared only for Windows 8.1 and later; the program runs on 7 too, where it
// simply never comes.
constexpr UINT kDpiChangedMessage = 0x02E0;

namespace text = station_text;
namespace look = station_look;

// The DPI to start with, before there is a window; a device that reports none counts as 96.
int SystemDpi() {
    HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
    ::ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

} // namespace

CWin32StationWindow::CWin32StationWindow(HINSTANCE instance)
    : m_hInstance(instance), m_model(MakeUpgradeStationEngine) {}

// WM_DESTROY sets m_hWindow to null, so a window that the operator has closed is not destroyed a
// second time.
CWin32StationWindow::~CWin32StationWindow() {
    if (m_hWindow != nullptr)
        ::DestroyWindow(m_hWindow);
}

// Registers the classes, makes the fonts and then the window. CreateWindowExW does not return
// until WM_CREATE has made and filled the controls, so what they need must be ready before it.
bool CWin32StationWindow::Create(int showCommand) {
    win32_tile::Register(m_hInstance);
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CWin32StationWindow::WindowProc;
    windowClass.hInstance = m_hInstance;
    windowClass.hIcon = ::LoadIconW(m_hInstance, MAKEINTRESOURCEW(128));
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A class brush given as a system colour is the colour's index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kWindowClass;
    ::RegisterClassExW(&windowClass);

    // Comes before the window, whose size is scaled with the fonts' DPI and whose controls get
    // these fonts in WM_CREATE.
    m_fonts.Make(SystemDpi());
    const std::wstring caption = WideOf(text::kWindowTitle);
    m_hWindow = ::CreateWindowExW(
        WS_EX_CONTROLPARENT, kWindowClass, caption.c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN,
        CW_USEDEFAULT, CW_USEDEFAULT, m_fonts.Scale(look::kWindowWidth),
        m_fonts.Scale(look::kWindowHeight), nullptr, nullptr, m_hInstance, this);
    if (m_hWindow == nullptr)
        return false;
    ::ShowWindow(m_hWindow, showCommand);
    ::UpdateWindow(m_hWindow);
    return true;
}

// Finds the object of a window. WM_NCCREATE brings the pointer given to CreateWindowExW, and later
// messages read it from GWLP_USERDATA.
LRESULT CALLBACK CWin32StationWindow::WindowProc(HWND window, UINT message, WPARAM wParam,
                                                 LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* pThis = static_cast<CWin32StationWindow*>(
            reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        // Set here because WM_CREATE already uses m_hWindow, before CreateWindowExW returns it.
        pThis->m_hWindow = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pThis));
    }
    auto* pThis =
        reinterpret_cast<CWin32StationWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages, such as WM_GETMINMAXINFO, come before WM_NCCREATE, when there is no object
    // yet.
    if (pThis == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    return pThis->Handle(message, wParam, lParam);
}

LRESULT CWin32StationWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        // The controls must exist before LoadSetup writes into them, and the model must have its
        // set-up before UpdateControls asks whether it can start.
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
        // Changes made while FillPortList fills the list are skipped, as the list is then
        // incomplete.
        if (header->idFrom == kPortsId && header->code == LVN_ITEMCHANGED && !m_bFilling) {
            const auto* change = reinterpret_cast<const NMLISTVIEW*>(lParam);
            // A box's tick is kept in the state image bits, 0x1000 for empty and 0x2000 for
            // ticked, so a tick gives a difference of 0x3000. A change of selection or focus
            // leaves these bits alone and is ignored.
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
        if (reinterpret_cast<HWND>(lParam) == m_hBanner) {
            HDC dc = reinterpret_cast<HDC>(wParam);
            ::SetTextColor(dc, ColourOf(look::kBannerText));
            ::SetBkColor(dc, ColourOf(look::kBannerBack));
            // Made once and kept, since the system paints with the returned brush after this
            // handler has ended.
            static HBRUSH banner = ::CreateSolidBrush(ColourOf(look::kBannerBack));
            return reinterpret_cast<LRESULT>(banner);
        }
        break;
    case kDpiChangedMessage: {
        // The high word holds the new vertical DPI.
        m_fonts.Make(HIWORD(wParam));
        // The controls must have the new fonts before ReleaseOld deletes those they were using.
        ApplyFonts();
        m_fonts.ReleaseOld();
        win32_events::SizeColumns(m_hEvents, m_fonts);
        if (const RECT* suggested = reinterpret_cast<const RECT*>(lParam); suggested != nullptr)
            ::SetWindowPos(m_hWindow, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        // Called here as well as from WM_SIZE, since a suggested rectangle of the same size brings
        // no WM_SIZE although the scale has changed.
        Layout();
        return 0;
    }
    case WM_CLOSE:
        // The window stays open when the operator declines to stop the units under way.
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

// Makes a visible child of no size; Layout gives it its place.
HWND CWin32StationWindow::MakeControl(const wchar_t* className, std::string_view text, DWORD style,
                                      int id, DWORD exStyle) {
    return ::CreateWindowExW(
        exStyle, className, WideOf(text).c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
        m_hWindow, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), m_hInstance, nullptr);
}

// The labels are added to m_labels in the order that LayoutSetup indexes: 0 image, 1 ports, 2
// profile, 3 speed, 4 report folder, 5 database, 6 serial pool. A label put between them shifts
// the ones after it.
void CWin32StationWindow::MakeControls() {
    // In this order, which is also the order of the keyboard focus.
    m_labels.push_back(MakeControl(L"STATIC", text::kImage.label, SS_LEFT));
    // Read-only: the path changes through Browse, which also updates the model and the image's
    // line.
    m_hImagePath =
        MakeControl(L"EDIT", {}, WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, 0, WS_EX_CLIENTEDGE);
    m_hBrowse = MakeControl(L"BUTTON", text::kBrowse.label, WS_TABSTOP | BS_PUSHBUTTON, kBrowseId);
    m_hImageInfo = MakeControl(L"STATIC", {}, SS_LEFT | SS_NOPREFIX);
    m_labels.push_back(MakeControl(L"STATIC", text::kPorts.label, SS_LEFT));
    m_hPorts = m_ports.Create(m_hWindow, kPortsId, text::kPorts.name);
    m_labels.push_back(MakeControl(L"STATIC", text::kProfile.label, SS_LEFT));
    m_hProfile = m_profiles.Create(m_hWindow, kProfileId);
    m_labels.push_back(MakeControl(L"STATIC", text::kSpeed.label, SS_LEFT));
    // CBS_DROPDOWN lets the operator type a speed that the list does not offer.
    m_hSpeed = MakeControl(WC_COMBOBOXW, {}, WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN, kSpeedId);
    for (std::string_view speed : kLineSpeeds)
        ::SendMessageW(m_hSpeed, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(WideOf(speed).c_str()));
    m_labels.push_back(MakeControl(L"STATIC", text::kReportFolder.label, SS_LEFT));
    m_hReportFolder =
        MakeControl(L"EDIT", {}, WS_TABSTOP | ES_AUTOHSCROLL, kReportFolderId, WS_EX_CLIENTEDGE);
    m_hChooseFolder = MakeControl(L"BUTTON", text::kChooseFolder.label, WS_TABSTOP | BS_PUSHBUTTON,
                                  kChooseFolderId);
    m_labels.push_back(MakeControl(L"STATIC", text::kDatabase.label, SS_LEFT));
    m_hDatabase =
        MakeControl(L"EDIT", {}, WS_TABSTOP | ES_AUTOHSCROLL, kDatabaseId, WS_EX_CLIENTEDGE);
    m_labels.push_back(MakeControl(L"STATIC", text::kSerialPool.label, SS_LEFT));
    m_hSerialPool =
        MakeControl(L"EDIT", {}, WS_TABSTOP | ES_AUTOHSCROLL, kSerialPoolId, WS_EX_CLIENTEDGE);
    m_hStart =
        MakeControl(L"BUTTON", text::kStart.label, WS_TABSTOP | BS_PUSHBUTTON, kStartCommand);
    m_hStop = MakeControl(L"BUTTON", text::kStop.label, WS_TABSTOP | BS_PUSHBUTTON, kStopCommand);
    m_hMessage = MakeControl(L"STATIC", {}, SS_LEFT | SS_NOPREFIX);
    m_hBanner = MakeControl(L"STATIC", {}, SS_LEFT | SS_NOPREFIX);
    ::ShowWindow(m_hBanner, SW_HIDE);
    m_hPoolLine = MakeControl(L"STATIC", {}, SS_LEFT | SS_NOPREFIX);
    ::ShowWindow(m_hPoolLine, SW_HIDE);
    // The tiles come between Stop and the event list in the focus order, in their pane.
    m_tileArea.Create(m_hWindow, kTilesId, &m_fonts);
    m_hEvents = win32_events::Create(m_hWindow, kEventsId);
    win32_events::SizeColumns(m_hEvents, m_fonts);
    for (HWND& total : m_hTotals)
        total = MakeControl(L"STATIC", {}, SS_LEFT | SS_NOPREFIX);
    ApplyFonts();
}

// Hands the current fonts to the controls. WM_SETFONT passes no ownership: the handles stay with
// m_fonts.
void CWin32StationWindow::ApplyFonts() {
    auto setFont = [](HWND control, HFONT font) {
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    };
    for (HWND control : {m_hImagePath, m_hBrowse, m_hImageInfo, m_hPorts, m_hProfile, m_hSpeed,
                         m_hReportFolder, m_hChooseFolder, m_hDatabase, m_hSerialPool, m_hStart,
                         m_hStop, m_hMessage, m_hBanner, m_hEvents})
        setFont(control, m_fonts.ui);
    for (HWND label : m_labels)
        setFont(label, m_fonts.ui);
    for (HWND total : m_hTotals)
        setFont(total, m_fonts.totals);
    setFont(m_hPoolLine, m_fonts.totals);
    // The tiles read their fonts from m_fonts when they paint, so a redraw is enough.
    for (HWND tile : m_tiles)
        ::InvalidateRect(tile, nullptr, FALSE);
}

// Buttons act on their id alone; the lists and fields also need the notification that tells of a
// change, as they send others too.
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
            if (m_profiles.OpenProfileChosen()) {
                // OpenProfile refills the list and runs a dialog with its own message loop; the
                // flag keeps notifications from that time out of the set-up.
                m_bFilling = true;
                // The model still has the profile from before "Open profile…" was picked, so a
                // cancel returns to it.
                m_profiles.OpenProfile(m_hWindow, m_model.Setup().profile);
                m_bFilling = false;
            }
            // Runs after OpenProfile, when the list shows a real profile again.
            TakeSetupFromControls();
        }
        break;
    case kSpeedId:
        if ((notification == CBN_EDITCHANGE || notification == CBN_SELCHANGE) && !m_bFilling)
            TakeSetupFromControls();
        break;
    case kReportFolderId:
    case kDatabaseId:
    case kSerialPoolId:
        // EN_CHANGE also comes when the program sets the text, hence the check of m_bFilling.
        if (notification == EN_CHANGE && !m_bFilling)
            TakeSetupFromControls();
        break;
    default:
        break;
    }
}

// Takes a new image into the model, the window and the registry. It saves by itself because
// TakeSetupFromControls does not read the image path.
void CWin32StationWindow::Browse() {
    const std::wstring path = AskForFile(m_hWindow, text::kImageChooserTitle, text::kImageFilters,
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
    const std::wstring folder =
        AskForFolder(m_hWindow, text::kFolderChooserTitle, TextOf(m_hReportFolder));
    if (folder.empty())
        return;
    ::SetWindowTextW(m_hReportFolder, folder.c_str()); // EN_CHANGE takes it into the set-up
}

// Begins a run: reads the controls, starts the model, makes the run's tiles and sets the refresh
// timer. When the model refuses, only its lines are shown and the controls stay open for changes.
void CWin32StationWindow::Start() {
    if (m_model.Running())
        return;
    // Read once more, so that the model starts with what the controls show now.
    TakeSetupFromControls();
    if (!m_model.Start(std::chrono::steady_clock::now())) {
        ShowLines();
        return;
    }
    // Follows the model's start, since the tile windows point to the model's tiles.
    MakeTiles();
    ShowEvents();
    ShowTotals();
    ShowLines();
    UpdateControls();
    ::SetTimer(m_hWindow, kRefreshTimer, static_cast<UINT>(CStationModel::kRefreshInterval.count()),
               nullptr);
    // UpdateControls may have disabled the control that had the focus, and a disabled window gets
    // no keys; Stop takes it over.
    if (!m_tiles.empty())
        ::SetFocus(m_hStop);
}

// Only asks the model to stop. The refresh timer goes on, so that the tiles follow until Tick
// reports the end of the run.
void CWin32StationWindow::Stop() {
    if (!m_model.CanStop())
        return;
    m_model.Stop();
    ShowLines();
    UpdateControls();
}

// One step of the run: the model takes in what has happened, and only the tiles and events that
// changed are drawn again. The totals and lines are set each time.
void CWin32StationWindow::OnRefreshTimer() {
    const StationTick tick = m_model.Tick(std::chrono::steady_clock::now());
    for (std::size_t index : tick.changedTiles)
        if (index < m_tiles.size())
            win32_tile::Update(m_tiles[index]);
    if (tick.bEventsChanged)
        ShowEvents();
    ShowTotals();
    ShowLines();
    // The last results are on show by now, so the timer can end and the set-up controls open
    // again.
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

// Decides whether the window may close, and returns false to keep it open. A run is stopped and
// waited for before the set-up is saved.
bool CWin32StationWindow::OnClose() {
    if (m_model.Running()) {
        // Brings the model up to date first, as units may have finished since the last refresh;
        // the question is then asked only when some are still in flight. No is the default button.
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

// Fills the model from the registry and the controls from the model or the loaded set-up.
void CWin32StationWindow::LoadSetup() {
    const StationSetup setup = LoadStationSetup();
    // Setting a field's text raises EN_CHANGE, and TakeSetupFromControls would then read controls
    // still empty and save them over the stored set-up.
    m_bFilling = true;
    if (!setup.imagePath.empty()) {
        m_model.SetImagePath(setup.imagePath);
        SetText(m_hImagePath, setup.imagePath);
        SetText(m_hImageInfo, m_model.ImageLine());
    }
    m_model.SetPorts(setup.ports);
    m_model.SetProfile(setup.profile);
    m_model.SetSpeed(setup.speed);
    // With no folder stored, the default one is used and shown.
    m_model.SetReportFolder(setup.reportFolder.empty() ? DefaultReportFolder()
                                                       : setup.reportFolder);
    SetText(m_hSpeed, m_model.Setup().speed);
    SetText(m_hReportFolder, m_model.Setup().reportFolder);
    m_model.SetDatabase(setup.database);
    m_model.SetSerialPool(setup.serialPool);
    SetText(m_hDatabase, setup.database);
    SetText(m_hSerialPool, setup.serialPool);
    m_profiles.Show(m_model.Setup().profile);
    m_bFilling = false;
    // Comes after SetPorts, whose ports decide the ticks, and after the flag is cleared, as
    // FillPortList sets and clears it itself.
    FillPortList();
}

// Copies the controls into the model and saves the whole set-up. It runs at each edit, so a typed
// field is stored with every key.
void CWin32StationWindow::TakeSetupFromControls() {
    m_model.SetPorts(m_ports.Chosen());
    // No key comes back while "Open profile…" is chosen; the model then keeps its profile.
    if (const std::optional<std::string> profile = m_profiles.ChosenKey())
        m_model.SetProfile(*profile);
    m_model.SetSpeed(Utf8Of(TextOf(m_hSpeed)));
    m_model.SetReportFolder(Utf8Of(TextOf(m_hReportFolder)));
    m_model.SetDatabase(Utf8Of(TextOf(m_hDatabase)));
    m_model.SetSerialPool(Utf8Of(TextOf(m_hSerialPool)));
    SaveStationSetup(m_model.Setup());
}

void CWin32StationWindow::FillPortList() {
    // Ticking the entries raises LVN_ITEMCHANGED. Without the flag the half-filled list would be
    // read back, and the ports not yet ticked would be lost from the set-up.
    m_bFilling = true;
    m_ports.Show(ListPortChoices(ListPresentSerialPorts(), m_model.Setup().ports));
    m_bFilling = false;
}

// Replaces the tiles of the last run with one window for each of the model's tiles.
void CWin32StationWindow::MakeTiles() {
    // The windows go before their sources, to which they hold plain pointers.
    for (HWND tile : m_tiles)
        ::DestroyWindow(tile);
    m_tiles.clear();
    m_tileSources.clear();
    for (std::size_t i = 0; i < m_model.Tiles().size(); ++i) {
        // Each source is allocated on its own, so that its address holds while the vector grows.
        // It points into the model's tiles, which must stay in place as long as these windows.
        m_tileSources.push_back(std::make_unique<win32_tile::Source>(
            win32_tile::Source{&m_model.Tiles()[i], &m_fonts}));
        m_tiles.push_back(win32_tile::Create(
            m_tileArea.Handle(), kFirstTileId + static_cast<int>(i), m_tileSources.back().get()));
    }
    m_tileArea.SetTiles(m_tiles);
}

void CWin32StationWindow::ShowEvents() {
    win32_events::Show(m_hEvents, m_model.Events());
}

// Puts the texts in the order of m_hTotals, where Layout gives index 3 the wider place. Hiding the
// verified total leaves its room empty, as Layout places the hidden control too.
void CWin32StationWindow::ShowTotals() {
    const TotalsRow& totals = m_model.Totals();
    SetText(m_hTotals[0], totals.PassedText());
    SetText(m_hTotals[1], totals.FailedText());
    SetText(m_hTotals[2], totals.VerifiedText());
    ::ShowWindow(m_hTotals[2], m_model.ShowsVerified() ? SW_SHOW : SW_HIDE);
    SetText(m_hTotals[3], totals.UnitsPerHourText());
    SetText(m_hTotals[4], totals.RunningText());
}

void CWin32StationWindow::ShowLines() {
    SetText(m_hMessage, m_model.Message());
    // The banner and the pool's line show only when they say something; the tiles move for them.
    bool bMoved = false;
    for (const auto& [control, line] :
         {std::pair{m_hBanner, &m_model.Banner()}, std::pair{m_hPoolLine, &m_model.PoolLine()}}) {
        SetText(control, *line);
        // True when the control's state does not fit its line: empty but visible, or with text but
        // hidden. Otherwise nothing moves, which spares a Layout at each refresh.
        if (line->empty() == (::IsWindowVisible(control) != FALSE)) {
            ::ShowWindow(control, line->empty() ? SW_HIDE : SW_SHOW);
            bMoved = true;
        }
    }
    if (bMoved)
        Layout();
}

// Locks the set-up while a run goes, so that the controls keep showing what the run was started
// with. Start and Stop follow the model's own answers rather than bRunning.
void CWin32StationWindow::UpdateControls() {
    const bool bRunning = m_model.Running();
    for (HWND control : {m_hBrowse, m_hPorts, m_hProfile, m_hSpeed, m_hReportFolder,
                         m_hChooseFolder, m_hDatabase, m_hSerialPool})
        ::EnableWindow(control, !bRunning);
    ::EnableWindow(m_hStart, m_model.CanStart());
    ::EnableWindow(m_hStop, m_model.CanStop());
}
