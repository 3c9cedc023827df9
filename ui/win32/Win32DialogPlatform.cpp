#include "ui/win32/Win32DialogPlatform.h"

#include "ui/DialogTemplate.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <vector>

namespace {

// The resource type of dialog-init data, and the message number its entries use for adding a
// string to a combo box (the 16-bit CB_ADDSTRING).
constexpr WORD kDialogInitResourceType = 240;
constexpr WORD kDialogInitComboAddString = 0x0403;
constexpr WORD kDialogInitListAddString = 0x0401;

// Room for the longest path the system can give.
constexpr DWORD kPathBufferChars = 32768;

const wchar_t* Wide(const std::u16string& text) {
    static_assert(sizeof(wchar_t) == sizeof(char16_t));
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

} // namespace

CWin32DialogPlatform::CWin32DialogPlatform(HINSTANCE resources)
    : m_hResources(resources != nullptr ? resources : ::GetModuleHandleW(nullptr)) {}

int CWin32DialogPlatform::DoModal(const DialogTemplate& dialogTemplate, IDialogEvents& events) {
    m_pTemplate = &dialogTemplate;
    m_pEvents = &events;
    m_bQuitTaken = false;
    // No owner: the dialog is the program's main window, with its own taskbar button.
    const INT_PTR nResult =
        ::DialogBoxParamW(m_hResources, MAKEINTRESOURCEW(dialogTemplate.nId), nullptr,
                          &CWin32DialogPlatform::DialogProc, reinterpret_cast<LPARAM>(this));
    m_hDialog = nullptr;
    m_pEvents = nullptr;
    if (m_bQuitTaken)
        ::PostQuitMessage(static_cast<int>(m_nQuitCode));
    return static_cast<int>(nResult);
}

void CWin32DialogPlatform::EndDialog(int nEndCode) {
    if (m_hDialog != nullptr)
        ::EndDialog(m_hDialog, nEndCode);
}

INT_PTR CALLBACK CWin32DialogPlatform::DialogProc(HWND hDialog, UINT message, WPARAM wParam,
                                                  LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* pThis = reinterpret_cast<CWin32DialogPlatform*>(lParam);
        ::SetWindowLongPtrW(hDialog, DWLP_USER, lParam);
        pThis->m_hDialog = hDialog;
    }
    auto* pThis = reinterpret_cast<CWin32DialogPlatform*>(::GetWindowLongPtrW(hDialog, DWLP_USER));
    if (pThis == nullptr || pThis->m_pEvents == nullptr)
        return FALSE;
    return pThis->OnMessage(message, wParam, lParam);
}

INT_PTR CWin32DialogPlatform::OnMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog() ? TRUE : FALSE;

    case WM_COMMAND: {
        const int nId = LOWORD(wParam);
        if (nId == IDCANCEL) {
            // Esc, Alt+F4 and the close box all arrive here.
            m_pEvents->OnCancel();
            return TRUE;
        }
        if (HIWORD(wParam) != BN_CLICKED)
            return FALSE;
        // Enter reports the default button even while it is disabled; a disabled button does
        // nothing.
        const HWND hControl = Control(nId);
        if (hControl != nullptr && ::IsWindowEnabled(hControl))
            m_pEvents->OnCommand(nId);
        return TRUE;
    }

    case WM_PAINT: {
        // The logic draws only the minimised window; DrawIcon begins the painting when it does.
        const bool bPainted = m_pEvents->OnPaint();
        if (m_hPaintDc != nullptr) {
            ::EndPaint(m_hDialog, &m_paint);
            m_hPaintDc = nullptr;
            return TRUE;
        }
        return bPainted ? TRUE : FALSE;
    }

    case WM_QUERYDRAGICON:
        // The cursor for dragging the minimised window: the window's own icon.
        return reinterpret_cast<INT_PTR>(m_hIcon);

    default:
        return FALSE;
    }
}

bool CWin32DialogPlatform::OnInitDialog() {
    ApplyDialogInitData(m_pTemplate->nId);
    const bool bDefaultFocus = m_pEvents->OnInitDialog();
    // The dialog manager shows the window after this message, since the template marks it
    // visible; it appears once, already in its place.
    CentreInWorkArea();
    return bDefaultFocus;
}

// The layout of dialog-init data: per entry the control number, the message, the length of the
// data as a 32-bit number and the data, an ANSI string with its terminator; a control number of
// 0 ends the list. Nothing in the layout is aligned.
void CWin32DialogPlatform::ApplyDialogInitData(int nTemplateId) {
    const HRSRC hInfo = ::FindResourceW(m_hResources, MAKEINTRESOURCEW(nTemplateId),
                                        MAKEINTRESOURCEW(kDialogInitResourceType));
    if (hInfo == nullptr)
        return;
    const HGLOBAL hData = ::LoadResource(m_hResources, hInfo);
    const auto* pData = static_cast<const BYTE*>(::LockResource(hData));
    const DWORD nSize = ::SizeofResource(m_hResources, hInfo);
    if (pData == nullptr)
        return;
    DWORD nAt = 0;
    while (nAt + sizeof(WORD) <= nSize) {
        WORD nControlId = 0;
        std::memcpy(&nControlId, pData + nAt, sizeof nControlId);
        if (nControlId == 0 || nAt + 8 > nSize)
            break;
        WORD nMessage = 0;
        DWORD nLength = 0;
        std::memcpy(&nMessage, pData + nAt + 2, sizeof nMessage);
        std::memcpy(&nLength, pData + nAt + 4, sizeof nLength);
        nAt += 8;
        if (nLength > nSize - nAt)
            break;
        // Only strings for lists are known; the text is ANSI and must end within its entry.
        if ((nMessage == kDialogInitComboAddString || nMessage == kDialogInitListAddString) &&
            nLength > 0 && pData[nAt + nLength - 1] == 0) {
            const UINT nAddString =
                nMessage == kDialogInitComboAddString ? CB_ADDSTRING : LB_ADDSTRING;
            ::SendDlgItemMessageA(m_hDialog, nControlId, nAddString, 0,
                                  reinterpret_cast<LPARAM>(pData + nAt));
        }
        nAt += nLength;
    }
}

void CWin32DialogPlatform::CentreInWorkArea() {
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    RECT window{};
    ::GetWindowRect(m_hDialog, &window);
    const int cx = window.right - window.left;
    const int cy = window.bottom - window.top;
    int x = work.left + ((work.right - work.left) - cx) / 2;
    int y = work.top + ((work.bottom - work.top) - cy) / 2;
    // A window larger than the work area keeps its caption reachable.
    if (x < work.left)
        x = work.left;
    if (y < work.top)
        y = work.top;
    ::SetWindowPos(m_hDialog, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

HWND CWin32DialogPlatform::Control(int nControlId) const {
    if (m_hDialog == nullptr || nControlId < 0)
        return nullptr;
    return ::GetDlgItem(m_hDialog, nControlId);
}

void CWin32DialogPlatform::SetIcon(int nIconId, bool bBigIcon) {
    // A shared icon of the system's size, loaded once and never freed; the small one is scaled
    // from it.
    const HICON hIcon = ::LoadIconW(m_hResources, MAKEINTRESOURCEW(nIconId));
    if (m_hDialog == nullptr || hIcon == nullptr)
        return;
    if (bBigIcon)
        m_hIcon = hIcon;
    ::SendMessageW(m_hDialog, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL,
                   reinterpret_cast<LPARAM>(hIcon));
}

void CWin32DialogPlatform::ShowWindow(bool bShow) {
    if (m_hDialog != nullptr)
        ::ShowWindow(m_hDialog, bShow ? SW_SHOW : SW_HIDE);
}

void CWin32DialogPlatform::SetControlText(int nControlId, std::u16string_view text) {
    if (const HWND hControl = Control(nControlId))
        ::SetWindowTextW(hControl, Wide(std::u16string(text)));
}

std::u16string CWin32DialogPlatform::GetControlText(int nControlId) const {
    const HWND hControl = Control(nControlId);
    if (hControl == nullptr)
        return {};
    const int nLength = ::GetWindowTextLengthW(hControl);
    std::vector<wchar_t> buffer(static_cast<std::size_t>(nLength) + 1, L'\0');
    const int nCopied = ::GetWindowTextW(hControl, buffer.data(), nLength + 1);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()),
                          static_cast<std::size_t>(nCopied > 0 ? nCopied : 0));
}

void CWin32DialogPlatform::EnableControl(int nControlId, bool bEnable) {
    if (const HWND hControl = Control(nControlId))
        ::EnableWindow(hControl, bEnable ? TRUE : FALSE);
}

bool CWin32DialogPlatform::IsControlEnabled(int nControlId) const {
    const HWND hControl = Control(nControlId);
    return hControl != nullptr && ::IsWindowEnabled(hControl);
}

void CWin32DialogPlatform::ReplaceSelection(int nControlId, std::u16string_view text) {
    // wParam FALSE: the change cannot be undone. Read-only stops the operator, not this message.
    if (const HWND hControl = Control(nControlId))
        ::SendMessageW(hControl, EM_REPLACESEL, FALSE,
                       reinterpret_cast<LPARAM>(Wide(std::u16string(text))));
}

int CWin32DialogPlatform::GetCurSel(int nControlId) const {
    const HWND hControl = Control(nControlId);
    if (hControl == nullptr)
        return -1;
    return static_cast<int>(::SendMessageW(hControl, CB_GETCURSEL, 0, 0));
}

void CWin32DialogPlatform::SetProgressRange(int nControlId, std::int32_t nLow, std::int32_t nHigh) {
    if (const HWND hControl = Control(nControlId))
        ::SendMessageW(hControl, PBM_SETRANGE32, static_cast<WPARAM>(nLow),
                       static_cast<LPARAM>(nHigh));
}

void CWin32DialogPlatform::SetProgressPos(int nControlId, std::int32_t nPos) {
    if (const HWND hControl = Control(nControlId))
        ::SendMessageW(hControl, PBM_SETPOS, static_cast<WPARAM>(nPos), 0);
}

void CWin32DialogPlatform::GetProgressRange(int nControlId, std::int32_t& nLow,
                                            std::int32_t& nHigh) const {
    PBRANGE range{};
    if (const HWND hControl = Control(nControlId))
        ::SendMessageW(hControl, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
    nLow = range.iLow;
    nHigh = range.iHigh;
}

std::int32_t CWin32DialogPlatform::GetProgressPos(int nControlId) const {
    const HWND hControl = Control(nControlId);
    if (hControl == nullptr)
        return 0;
    return static_cast<std::int32_t>(::SendMessageW(hControl, PBM_GETPOS, 0, 0));
}

void CWin32DialogPlatform::InvalidateControl(int nControlId) {
    if (const HWND hControl = Control(nControlId))
        ::InvalidateRect(hControl, nullptr, TRUE);
}

void CWin32DialogPlatform::UpdateControl(int nControlId) {
    if (const HWND hControl = Control(nControlId))
        ::UpdateWindow(hControl);
}

void CWin32DialogPlatform::PumpOneMessage() {
    MSG msg;
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        return;
    if (msg.message == WM_QUIT) {
        // Dispatching it would spend it: keep it for when the dialog has gone.
        m_bQuitTaken = true;
        m_nQuitCode = msg.wParam;
        m_pEvents->OnCancel();
        return;
    }
    if (msg.message == WM_CLOSE) {
        // Not delivered: the logic ends the dialog once the running command has finished.
        m_pEvents->OnCancel();
        return;
    }
    // None of the dialog's keyboard handling: keys go straight to the window with the focus.
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
}

bool CWin32DialogPlatform::RunOpenFileDialog(std::u16string& path) {
    std::vector<wchar_t> buffer(kPathBufferChars, L'\0');
    OPENFILENAMEW request{};
    request.lStructSize = sizeof request;
    // Owned by the dialog, which the file dialog disables while it is up.
    request.hwndOwner = m_hDialog;
    request.lpstrFile = buffer.data();
    request.nMaxFile = kPathBufferChars;
    request.Flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_EXPLORER;
    if (!::GetOpenFileNameW(&request))
        return false;
    path.assign(reinterpret_cast<const char16_t*>(buffer.data()));
    return true;
}

bool CWin32DialogPlatform::IsIconic() const {
    return m_hDialog != nullptr && ::IsIconic(m_hDialog);
}

PixelSize CWin32DialogPlatform::GetClientSize() const {
    RECT client{};
    if (m_hDialog != nullptr)
        ::GetClientRect(m_hDialog, &client);
    return {client.right - client.left, client.bottom - client.top};
}

PixelSize CWin32DialogPlatform::GetSystemIconSize() const {
    return {::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON)};
}

void CWin32DialogPlatform::DrawIcon(int nIconId, int x, int y) {
    if (m_hDialog == nullptr)
        return;
    if (m_hPaintDc == nullptr)
        m_hPaintDc = ::BeginPaint(m_hDialog, &m_paint);
    ::SendMessageW(m_hDialog, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(m_hPaintDc), 0);
    ::DrawIcon(m_hPaintDc, x, y, ::LoadIconW(m_hResources, MAKEINTRESOURCEW(nIconId)));
}
