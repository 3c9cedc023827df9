// dialog-checks.exe UPGRADE-UTILITY.EXE: the resources of the Windows program read back from the
// program itself (icon, version record, manifest, dialog-init data), then its dialog made from
// template 102 by the Win32 adapter and the dialog's own logic, and checked control by control
// against the dialog's table in ui/DialogTemplate.cpp, from which the template is written; last,
// the adapter's operations on the live controls. Run under Wine with a display by
// WineTests.cpp; reports as CheckReport.h says.
#include "common/ProductInfo.h"
#include "tests/windows/CheckReport.h"
#include "ui/DialogTemplate.h"
#include "ui/Resource.h"
#include "ui/UpgradeUtilityDlg.h"
#include "ui/win32/Win32DialogPlatform.h"

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>

#include <commctrl.h>
#include <uxtheme.h>

namespace {

using CheckReport::Check;
using CheckReport::Narrow;

// On Windows both character types are 16 bits wide and hold UTF-16, so copying unit by unit
// changes nothing; a surrogate pair stays a pair.
std::wstring Wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}

// The buffer takes 255 characters and the closing null, so a longer text comes back cut. A failed
// call leaves the zeroed buffer, which gives an empty string.
std::wstring WindowText(HWND hWnd) {
    wchar_t szText[256] = {};
    ::GetWindowTextW(hWnd, szText, 256);
    return szText;
}

std::wstring ClassOf(HWND hWnd) {
    wchar_t szClass[64] = {};
    ::GetClassNameW(hWnd, szClass, 64);
    return szClass;
}

// A rectangle in dialog units as this dialog's font makes it, in pixels of the client area.
RECT ToPixels(HWND hDialog, const DialogRect& rect) {
    // MapDialogRect scales the four edges, not a size, so width and height first become right and
    // bottom: {10, 20, 50, 14} goes in as 10,20 to 60,34.
    RECT pixels{rect.x, rect.y, rect.x + rect.cx, rect.y + rect.cy};
    ::MapDialogRect(hDialog, &pixels);
    return pixels;
}

// The screen rectangle is converted as two points, left/top and right/bottom, which is why the
// count passed is 2. The result can be compared directly with what ToPixels gives.
RECT ClientRectOf(HWND hDialog, HWND hControl) {
    RECT window{};
    ::GetWindowRect(hControl, &window);
    ::MapWindowPoints(HWND_DESKTOP, hDialog, reinterpret_cast<POINT*>(&window), 2);
    return window;
}

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) +
           "," + std::to_string(r.bottom);
}

// ----- resources read from the program file -----

void CheckIcon(HMODULE hProgram) {
    // LockResource gives a pointer into the mapped program, so nothing is released here, and the
    // pointer is good as long as hProgram stays loaded.
    const HRSRC hGroup = ::FindResourceW(hProgram, MAKEINTRESOURCEW(kIdIconMainFrame),
                                         MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    const auto* pGroup =
        hGroup != nullptr
            ? static_cast<const BYTE*>(::LockResource(::LoadResource(hProgram, hGroup)))
            : nullptr;
    Check(pGroup != nullptr, "icon 128 is there");
    if (pGroup == nullptr)
        return;
    // GRPICONDIR: reserved, type, count; then 14-byte entries: width, height (0 for 256),
    // colours, reserved, planes, bits per pixel, size, id.
    WORD nCount = 0;
    // The count follows two 16-bit fields, hence offset 4. Copying with memcpy avoids reading a
    // WORD through a pointer that may not be aligned.
    std::memcpy(&nCount, pGroup + 4, 2);
    std::string sizes;
    bool bAll32Bits = true;
    for (WORD i = 0; i < nCount; ++i) {
        // Entries start after the 6-byte header, so entry 0 is at 6, entry 1 at 20 and entry 2 at
        // 34. The bit depth sits 6 bytes into an entry, after four single bytes and the 16-bit
        // planes field.
        const BYTE* pEntry = pGroup + 6 + 14 * i;
        sizes += std::to_string(pEntry[0] == 0 ? 256 : pEntry[0]) + " ";
        WORD nBits = 0;
        std::memcpy(&nBits, pEntry + 6, 2);
        bAll32Bits = bAll32Bits && nBits == 32;
    }
    // The joined string tests number, order and widths at once: a missing, extra or reordered
    // picture gives a different text. The trailing blank belongs to it, because the loop adds one
    // after each size.
    Check(sizes == "16 32 48 256 " && bAll32Bits,
          "icon 128 has 16, 32, 48 and 256 pixels at 32 bits per pixel", "sizes %s", sizes.c_str());

    // The directory only states the sizes; this loop loads the pictures and measures the bitmaps
    // that result. The check's name is the same for all four sizes, so the detail text begins with
    // the size.
    for (int nSize : {16, 32, 48, 256}) {
        const HICON hIcon = static_cast<HICON>(::LoadImageW(
            hProgram, MAKEINTRESOURCEW(kIdIconMainFrame), IMAGE_ICON, nSize, nSize, 0));
        // Both structures start zeroed, so that after a failed load the size test compares with 0
        // and the cleanup below sees null bitmap handles.
        ICONINFO info{};
        BITMAP colour{};
        const bool bLoaded = hIcon != nullptr && ::GetIconInfo(hIcon, &info) &&
                             ::GetObjectW(info.hbmColor, sizeof colour, &colour) != 0;
        Check(bLoaded && colour.bmWidth == nSize && colour.bmHeight == nSize,
              "every picture of icon 128 loads at its size", "%d: loaded %d, %ldx%ld", nSize,
              bLoaded ? 1 : 0, static_cast<long>(colour.bmWidth),
              static_cast<long>(colour.bmHeight));
        // GetIconInfo makes new colour and mask bitmaps that belong to the caller, and the icon
        // was loaded without LR_SHARED, so all three must be released on each pass.
        if (info.hbmColor != nullptr)
            ::DeleteObject(info.hbmColor);
        if (info.hbmMask != nullptr)
            ::DeleteObject(info.hbmMask);
        if (hIcon != nullptr)
            ::DestroyIcon(hIcon);
    }
}

// Looks a string up under language 0409 and code page 04b0, the same pair that CheckVersionRecord
// expects in the translation entry (0x04b0 is 1200). A missing or empty string gives an empty
// result. The query's pointer leads into the record, but the text is returned as a copy.
std::wstring VersionString(const std::vector<BYTE>& record, const wchar_t* name) {
    void* pValue = nullptr;
    UINT nLength = 0;
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    if (!::VerQueryValueW(record.data(), query.c_str(), &pValue, &nLength) || nLength == 0)
        return {};
    return static_cast<const wchar_t*>(pValue);
}

void CheckVersionRecord(const std::wstring& programPath) {
    DWORD dwHandle = 0;
    const DWORD nSize = ::GetFileVersionInfoSizeW(programPath.c_str(), &dwHandle);
    std::vector<BYTE> record(nSize);
    // A size of 0 means there is no record to read; the test stops there and does not ask for the
    // data.
    const bool bRead =
        nSize != 0 && ::GetFileVersionInfoW(programPath.c_str(), 0, nSize, record.data());
    Check(bRead, "the program has a version record");
    if (!bRead)
        return;

    // VerQueryValueW sets this to an address inside the record buffer, so it must not be freed and
    // is good only as long as the vector is unchanged.
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT nLength = 0;
    const bool bFixed =
        ::VerQueryValueW(record.data(), L"\\", reinterpret_cast<void**>(&pFixed), &nLength) &&
        pFixed != nullptr;
    using namespace ProductInfo;
    // MAKELONG takes the low word first. Version 1.2.3 would give 0x00010002 for the upper half
    // and, with the fourth number 0, 0x00030000 for the lower half.
    const DWORD dwVersionMS = MAKELONG(kVersionMinor, kVersionMajor);
    const DWORD dwVersionLS = MAKELONG(0, kVersionPatch);
    Check(bFixed && pFixed->dwFileVersionMS == dwVersionMS &&
              pFixed->dwFileVersionLS == dwVersionLS && pFixed->dwProductVersionMS == dwVersionMS &&
              pFixed->dwProductVersionLS == dwVersionLS,
          "file and product version are the project's as numbers");

    WORD* pTranslation = nullptr;
    // The entry is a pair of WORDs, language then code page. The length must be at least 4 bytes
    // before both are read below.
    const bool bTranslation = ::VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                                               reinterpret_cast<void**>(&pTranslation), &nLength) &&
                              nLength >= 4;
    Check(bTranslation && pTranslation[0] == 0x0409 && pTranslation[1] == 1200,
          "the version record is US English, Unicode");

    const std::wstring name = Wide(kName);
    Check(VersionString(record, L"FileDescription") == name &&
              VersionString(record, L"ProductName") == name,
          "description and product name", "\"%s\", \"%s\"",
          Narrow(VersionString(record, L"FileDescription")).c_str(),
          Narrow(VersionString(record, L"ProductName")).c_str());
    const std::wstring version = Wide(kFileVersion);
    Check(VersionString(record, L"FileVersion") == version &&
              VersionString(record, L"ProductVersion") == version,
          "file and product version are the project's as text", "\"%s\", \"%s\"",
          Narrow(VersionString(record, L"FileVersion")).c_str(),
          Narrow(VersionString(record, L"ProductVersion")).c_str());
}

void CheckManifest(HMODULE hProgram) {
    const HRSRC hInfo = ::FindResourceW(hProgram, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    // Stays empty if the resource is not found or cannot be locked; then none of the texts is
    // found and all three cases are reported as failed.
    std::string manifest;
    if (hInfo != nullptr) {
        const auto* pText =
            static_cast<const char*>(::LockResource(::LoadResource(hProgram, hInfo)));
        // Resource data has no promised closing null, so the length comes from SizeofResource.
        if (pText != nullptr)
            manifest.assign(pText, ::SizeofResource(hProgram, hInfo));
    }
    struct Case {
        const char* text;
        const char* what;
    };
    const Case kCases[] = {
        {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
         "the manifest asks for common controls 6.0"},
        {"level=\"asInvoker\" uiAccess=\"false\"", "the manifest runs as the invoker"},
        {"<dpiAware "
         "xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>",
         "the manifest declares the program DPI aware"},
    };
    for (const Case& c : kCases) {
        // Whitespace between attributes may vary; compare with runs of blanks made single.
        std::string compact;
        // A line break with indentation between two attributes becomes one space, so it matches
        // the single space in the expected text. Blanks at the very start are dropped.
        for (char ch : manifest) {
            const bool bBlank = ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t';
            if (!bBlank)
                compact += ch;
            else if (!compact.empty() && compact.back() != ' ')
                compact += ' ';
        }
        Check(compact.find(c.text) != std::string::npos, c.what);
    }
}

// Dialog-init data as the adapter reads it: control, message, 32-bit length, ANSI text.
void CheckDialogInitData(HMODULE hProgram, const DialogTemplate& dialog) {
    const HRSRC hInfo =
        ::FindResourceW(hProgram, MAKEINTRESOURCEW(dialog.nId), MAKEINTRESOURCEW(240));
    const auto* pData =
        hInfo != nullptr ? static_cast<const BYTE*>(::LockResource(::LoadResource(hProgram, hInfo)))
                         : nullptr;
    const DWORD nSize = hInfo != nullptr ? ::SizeofResource(hProgram, hInfo) : 0;
    std::vector<std::wstring> entries;
    // Without the resource the loop does not run and the final check fails, since it asks for
    // well-formed data as well as equal entries.
    bool bWellFormed = pData != nullptr;
    DWORD nAt = 0;
    // The walk ends at a control number of 0, at the end of the data or at the first entry that
    // breaks the form. An entry has 8 bytes of header and then its text: "COM1" counts 5 bytes
    // with its null, so an entry at 0 is followed by one at 13.
    while (bWellFormed && nAt + 2 <= nSize) {
        WORD nControl = 0;
        std::memcpy(&nControl, pData + nAt, 2);
        if (nControl == 0)
            break;
        WORD nMessage = 0;
        DWORD nLength = 0;
        std::memcpy(&nMessage, pData + nAt + 2, 2);
        std::memcpy(&nLength, pData + nAt + 4, 4);
        nAt += 8;
        // An entry must be addressed to the port list with the one expected message, and its text
        // must lie within the resource and end with a null that is counted in its length.
        bWellFormed = nControl == kIdComboPort && nMessage == 0x0403 && nLength > 0 &&
                      nAt + nLength <= nSize && pData[nAt + nLength - 1] == 0;
        // Widens each byte to one wide character, which is right for ASCII names like these, and
        // leaves the closing null out so that the text can equal the table's.
        if (bWellFormed)
            entries.emplace_back(pData + nAt, pData + nAt + nLength - 1);
        nAt += nLength;
    }
    std::vector<std::wstring> expected;
    for (const ListInitData& list : dialog.initData)
        for (std::u16string_view item : list.items)
            expected.push_back(Wide(item));
    Check(bWellFormed && entries == expected,
          "the dialog-init data of template 102 adds COM1 to COM16 to the port list",
          "%zu entries read", entries.size());
}

// The style bits that a control takes off itself when it is made: for dialogs with the 3-D look
// the dialog manager turns a border into a sunken edge (an extended style), which a themed
// progress bar then replaces with its theme's own frame, and a combo box hands its vertical
// scroll bar to its list. Gives those bits after checking that they went where they belong.
DWORD MovedStyleBits(HWND hControl, const ControlTemplate& control) {
    const DWORD dwStyle = static_cast<DWORD>(::GetWindowLongW(hControl, GWL_STYLE));
    const DWORD dwExStyle = static_cast<DWORD>(::GetWindowLongW(hControl, GWL_EXSTYLE));
    // True only if the table asks for a border and the live control no longer has it. A border
    // that is still there needs no allowance.
    const bool bBorderGone = control.HasStyle(WS_BORDER) && (dwStyle & WS_BORDER) == 0;
    if (bBorderGone && control.kind == ControlKind::Edit && (dwExStyle & WS_EX_CLIENTEDGE) != 0)
        return WS_BORDER;
    // Either sign is enough: a sunken or static edge without a theme, or an open theme handle when
    // the bar draws its own frame.
    if (bBorderGone && control.kind == ControlKind::ProgressBar &&
        ((dwExStyle & (WS_EX_CLIENTEDGE | WS_EX_STATICEDGE)) != 0 ||
         ::GetWindowTheme(hControl) != nullptr))
        return WS_BORDER;
    if (control.kind == ControlKind::ComboBox && control.HasStyle(WS_VSCROLL) &&
        (dwStyle & WS_VSCROLL) == 0) {
        // GetComboBoxInfo needs cbSize set beforehand. The scroll bar bit is excused only if the
        // list window that belongs to the combo box really has it.
        COMBOBOXINFO info{};
        info.cbSize = sizeof info;
        if (::GetComboBoxInfo(hControl, &info) && info.hwndList != nullptr &&
            (::GetWindowLongW(info.hwndList, GWL_STYLE) & WS_VSCROLL) != 0)
            return WS_VSCROLL;
    }
    // No allowance: a bit that has vanished without turning up elsewhere then makes the caller's
    // style comparison fail.
    return 0;
}

// ----- the live dialog -----

// Stands between the adapter and the dialog's logic: passes everything on, and once the dialog
// is up and idle runs the checks from a timer inside the modal loop.
class CCheckingEvents : public IDialogEvents {
public:
    // Keeps references only, so platform, logic and dialog table must outlive this object;
    // CheckLiveDialog creates it after the platform and the logic for that reason.
    CCheckingEvents(CWin32DialogPlatform& platform, IDialogEvents& logic,
                    const DialogTemplate& dialog)
        : m_platform(platform), m_logic(logic), m_dialog(dialog) {}

    bool OnInitDialog() override {
        // A timer callback has no parameter for an object, so OnTimer finds this one through the
        // static pointer. It must be set before the timer starts.
        s_pThis = this;
        m_bInitDone = true;
        ::SetTimer(m_platform.Window(), 0, 200, &CCheckingEvents::OnTimer);
        return m_logic.OnInitDialog();
    }
    void OnCommand(int nControlId) override { m_logic.OnCommand(nControlId); }
    // Requests are counted even while they are held back. CheckPump uses this to see that a
    // request arrived without letting the logic end the dialog in the middle of the checks.
    void OnCancel() override {
        ++m_nCancels;
        if (!m_bHoldCancels)
            m_logic.OnCancel();
    }
    bool OnPaint() override { return m_logic.OnPaint(); }

    bool InitDone() const { return m_bInitDone; }

private:
    // The timer is stopped before the checks start, so it fires once. Otherwise the message loop
    // in CheckPump could dispatch another tick and start the checks again inside themselves.
    static void CALLBACK OnTimer(HWND hDialog, UINT, UINT_PTR nTimer, DWORD) {
        ::KillTimer(hDialog, nTimer);
        s_pThis->RunChecks(hDialog);
    }

    // The order matters: the start state is read before CheckOperations changes texts, range and
    // selection, and CheckPump has stopped holding cancels before WM_CLOSE is posted, so that this
    // last request reaches the logic and ends the modal loop.
    void RunChecks(HWND hDialog) {
        CheckWindow(hDialog);
        CheckControls(hDialog);
        CheckStartState(hDialog);
        CheckOperations(hDialog);
        CheckPump(hDialog);
        // The close box's way out: WM_CLOSE becomes IDCANCEL, which the logic accepts.
        ::PostMessageW(hDialog, WM_CLOSE, 0, 0);
    }

    void CheckWindow(HWND hDialog) {
        // The product's name with its major and minor version.
        const std::wstring caption = Wide(ProductInfo::kName) + L" " +
                                     std::to_wstring(ProductInfo::kVersionMajor) + L"." +
                                     std::to_wstring(ProductInfo::kVersionMinor);
        // The caption is compared with the product data and also with the table, so a version
        // change made in just one of them shows up here.
        Check(WindowText(hDialog) == caption && WindowText(hDialog) == Wide(m_dialog.caption),
              "the caption", "\"%s\"", Narrow(WindowText(hDialog)).c_str());
        // The system adds clipping of siblings to every top-level window and the 3-D look to
        // every dialog of this template format.
        const DWORD dwStyle = static_cast<DWORD>(::GetWindowLongW(hDialog, GWL_STYLE));
        // Those two bits are masked out and the others must match exactly, so a style bit that is
        // missing or added by mistake is reported.
        Check((dwStyle & ~static_cast<DWORD>(WS_CLIPSIBLINGS | DS_3DLOOK)) == m_dialog.nStyle,
              "the dialog's style", "0x%08lX", static_cast<unsigned long>(dwStyle));
        const DWORD dwExStyle = static_cast<DWORD>(::GetWindowLongW(hDialog, GWL_EXSTYLE));
        // Masking with the table's own bits ignores extended styles that the system adds. The
        // check then passes only if the table and the window both have 0x40000 and share no other
        // bit.
        Check((dwExStyle & m_dialog.nExStyle) == 0x40000, "the dialog has its own taskbar button",
              "0x%08lX", static_cast<unsigned long>(dwExStyle));

        RECT client{};
        ::GetClientRect(hDialog, &client);
        const RECT expected = ToPixels(hDialog, {0, 0, m_dialog.cx, m_dialog.cy});
        Check(::EqualRect(&client, &expected), "the client area has the table's size",
              "%s, expected %s", Describe(client).c_str(), Describe(expected).c_str());

        LOGFONTW font{};
        // The font is still in use by the dialog, so it is only examined here, not deleted.
        const auto hFont = reinterpret_cast<HFONT>(::SendMessageW(hDialog, WM_GETFONT, 0, 0));
        ::GetObjectW(hFont, sizeof font, &font);
        const HDC hdc = ::GetDC(hDialog);
        // A negative height means the height of the characters without internal leading. At 96
        // dots per inch 8 points give 8 * 96 / 72 = 10.67, rounded to 11, so -11 is expected.
        const int nHeight = -::MulDiv(m_dialog.nPointSize, ::GetDeviceCaps(hdc, LOGPIXELSY), 72);
        ::ReleaseDC(hDialog, hdc);
        Check(std::wstring(font.lfFaceName) == Wide(m_dialog.fontName) && font.lfHeight == nHeight,
              "the font is the table's face at its size", "\"%s\" height %ld",
              Narrow(font.lfFaceName).c_str(), static_cast<long>(font.lfHeight));

        RECT work{};
        RECT window{};
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
        ::GetWindowRect(hDialog, &window);
        // The sum of two edges is twice the centre, so the differences are twice the offset and
        // the limit of 2 allows one pixel. A window from 100 to 500 in a work area from 0 to 601
        // gives 600 - 601 = -1 and passes.
        const long dx = (window.left + window.right) - (work.left + work.right);
        const long dy = (window.top + window.bottom) - (work.top + work.bottom);
        Check(::IsWindowVisible(hDialog) && dx >= -2 && dx <= 2 && dy >= -2 && dy <= 2,
              "the dialog is shown, centred in the work area", "window %s, work area %s",
              Describe(window).c_str(), Describe(work).c_str());
        Check(::SendMessageW(hDialog, WM_GETICON, ICON_BIG, 0) != 0 &&
                  ::SendMessageW(hDialog, WM_GETICON, ICON_SMALL, 0) != 0,
              "the dialog carries icon 128 big and small");
    }

    // Child windows come in creation order, which is the template's.
    void CheckControls(HWND hDialog) {
        // Windows and table entries are walked in step: one GW_HWNDNEXT per entry, so a control in
        // the wrong place shows up as a wrong number or class.
        HWND hChild = ::GetWindow(hDialog, GW_CHILD);
        for (const ControlTemplate& control : m_dialog.controls) {
            // Labels share one number and can't be told apart by it in the report, so they are
            // named by their text.
            const std::string name = control.nId == kIdStatic
                                         ? "label \"" + Narrow(Wide(control.text)) + "\""
                                         : "control " + std::to_string(control.nId);
            if (hChild == nullptr) {
                Check(false, ("there is a window for " + name).c_str());
                // Once the windows run out, the remaining table entries would all fail in the same
                // way, so one failure is reported and the walk ends.
                return;
            }
            const int nId = ::GetDlgCtrlID(hChild);
            // A number kept in 16 bits may come back with or without its sign; as WORDs, -1 and
            // 65535 are both 0xFFFF. GetDlgItem is asked only for the other controls, because it
            // could find just one of several labels with the same number.
            const bool bIdMatches =
                control.nId == kIdStatic
                    ? static_cast<WORD>(nId) == static_cast<WORD>(kIdStatic)
                    : nId == control.nId && ::GetDlgItem(hDialog, control.nId) == hChild;
            // The joined name is a temporary that lives until the end of the whole call, so Check
            // may use its c_str() but must not keep it.
            Check(bIdMatches, (name + " has its number, in template order").c_str(), "found %d",
                  nId);
            Check(ClassOf(hChild) == Wide(WindowClassName(control.kind)),
                  (name + " has its class").c_str(), "\"%s\"", Narrow(ClassOf(hChild)).c_str());
            const DWORD dwStyle = static_cast<DWORD>(::GetWindowLongW(hChild, GWL_STYLE));
            const DWORD dwMoved = MovedStyleBits(hChild, control);
            // The bits still present and the moved ones together must make up the table's style:
            // 0x50010000 with WS_BORDER (0x00800000) moved matches 0x50810000. Any other
            // difference fails.
            Check((dwStyle | dwMoved) == control.nStyle && (dwStyle & dwMoved) == 0,
                  (name + " has its style").c_str(), "0x%08lX (ex 0x%08lX), expected 0x%08lX",
                  static_cast<unsigned long>(dwStyle),
                  static_cast<unsigned long>(::GetWindowLongW(hChild, GWL_EXSTYLE)),
                  static_cast<unsigned long>(control.nStyle));
            if (control.kind == ControlKind::Button || control.kind == ControlKind::Label)
                Check(WindowText(hChild) == Wide(control.text), (name + " has its text").c_str(),
                      "\"%s\"", Narrow(WindowText(hChild)).c_str());

            RECT expected = ToPixels(hDialog, control.rect);
            const RECT actual = ClientRectOf(hDialog, hChild);
            if (control.kind == ControlKind::ComboBox) {
                // The window is the closed box; the template's height is that of the open list,
                // which the list may round down to whole entries.
                RECT dropped{};
                ::SendMessageW(hChild, CB_GETDROPPEDCONTROLRECT, 0,
                               reinterpret_cast<LPARAM>(&dropped));
                const long nOpenHeight = dropped.bottom - dropped.top;
                Check(nOpenHeight > actual.bottom - actual.top &&
                          nOpenHeight <= expected.bottom - expected.top,
                      (name + " opens as high as the template allows").c_str(),
                      "open height %ld, template %ld", nOpenHeight,
                      static_cast<long>(expected.bottom - expected.top));
                // The height has been judged by the open list above; taking over the actual bottom
                // leaves left, top and right for the comparison below.
                expected.bottom = actual.bottom;
            }
            Check(::EqualRect(&actual, &expected), (name + " has its place and size").c_str(),
                  "%s, expected %s", Describe(actual).c_str(), Describe(expected).c_str());
            hChild = ::GetWindow(hChild, GW_HWNDNEXT);
        }
        // After the last table entry the walk must have reached the end; a window left over here
        // is one the table doesn't know.
        Check(hChild == nullptr, "the dialog has no other controls");
    }

    void CheckStartState(HWND hDialog) {
        const HWND hCombo = ::GetDlgItem(hDialog, kIdComboPort);
        std::vector<std::wstring> entries;
        const int nCount = static_cast<int>(::SendMessageW(hCombo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < nCount; ++i) {
            wchar_t szEntry[32] = {};
            // The length doesn't count the closing null, so below 32 the text fits the buffer. A
            // longer entry is left empty, which makes the comparison with the table fail.
            if (::SendMessageW(hCombo, CB_GETLBTEXTLEN, i, 0) < 32)
                ::SendMessageW(hCombo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(szEntry));
            entries.emplace_back(szEntry);
        }
        std::vector<std::wstring> expected;
        for (const ListInitData& list : m_dialog.initData)
            for (std::u16string_view item : list.items)
                expected.push_back(Wide(item));
        Check(entries == expected, "the port list holds COM1 to COM16 in order", "%d entries",
              nCount);
        Check(::SendMessageW(hCombo, CB_GETCURSEL, 0, 0) == CB_ERR,
              "the port list starts with no selection");
        Check(::GetFocus() == hCombo, "the keyboard focus starts on the port list");
        Check(!::IsWindowEnabled(::GetDlgItem(hDialog, kIdOk)) &&
                  ::IsWindowEnabled(::GetDlgItem(hDialog, kIdButtonBrowse)),
              "Upgrade starts disabled, Browse enabled");
        // With TRUE the message fills the structure with both limits; its return value alone would
        // give just one of them.
        PBRANGE range{};
        const HWND hProgress = ::GetDlgItem(hDialog, kIdProgress);
        ::SendMessageW(hProgress, PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
        Check(range.iLow == 0 && range.iHigh == 100 &&
                  ::SendMessageW(hProgress, PBM_GETPOS, 0, 0) == 0,
              "the progress bar starts empty, range 0 to 100");
    }

    // The adapter's operations, each read back with the control's own messages.
    void CheckOperations(HWND hDialog) {
        const HWND hStatus = ::GetDlgItem(hDialog, kIdEditStatus);
        // The box is emptied first, so that the expected text below doesn't depend on what the
        // dialog's logic wrote at the start.
        m_platform.SetControlText(kIdEditStatus, u"");
        m_platform.ReplaceSelection(kIdEditStatus, u"Connecting....");
        m_platform.ReplaceSelection(kIdEditStatus, u" Connected.\r\n");
        Check(WindowText(hStatus) == L"Connecting.... Connected.\r\n",
              "appended texts follow one another at the caret", "\"%s\"",
              Narrow(WindowText(hStatus)).c_str());
        // The operator clicked into the box: the next text goes in there.
        ::SendMessageW(hStatus, EM_SETSEL, 0, 10);
        // Characters 0 to 9 are "Connecting", so the X takes the place of that word and the four
        // dots after it remain.
        m_platform.ReplaceSelection(kIdEditStatus, u"X");
        // Read once from the window and once through the adapter, so that a fault in
        // GetControlText can't hide behind a correct window, or the other way round.
        Check(WindowText(hStatus) == L"X.... Connected.\r\n" &&
                  m_platform.GetControlText(kIdEditStatus) == u"X.... Connected.\r\n",
              "an append replaces the operator's selection");
        Check(::SendMessageW(hStatus, EM_CANUNDO, 0, 0) == 0, "an append cannot be undone");

        m_platform.SetControlText(kIdOk, u"Connecting");
        Check(WindowText(::GetDlgItem(hDialog, kIdOk)) == L"Connecting",
              "the Upgrade button's caption changes");
        // Puts the caption back, as the range, selection, Browse button and status text are put
        // back further down, so that the dialog is as it was for what follows.
        m_platform.SetControlText(kIdOk, u"Upgrade");

        const HWND hProgress = ::GetDlgItem(hDialog, kIdProgress);
        // 70000 is beyond 65535; cut to 16 bits it would become 4464. Position 35000 is half of it
        // and also beyond a signed 16-bit number.
        m_platform.SetProgressRange(kIdProgress, 0, 70000);
        m_platform.SetProgressPos(kIdProgress, 35000);
        // Both start at a value that the check doesn't accept, so a call that writes nothing can't
        // pass.
        std::int32_t nLow = -1;
        std::int32_t nHigh = -1;
        m_platform.GetProgressRange(kIdProgress, nLow, nHigh);
        Check(nLow == 0 && nHigh == 70000 && ::SendMessageW(hProgress, PBM_GETPOS, 0, 0) == 35000,
              "the progress range takes more than 16 bits, the position follows");
        // The control limits the position to its upper end, so 70000 is read back, not 90000.
        m_platform.SetProgressPos(kIdProgress, 90000);
        Check(m_platform.GetProgressPos(kIdProgress) == 70000,
              "a position past the range shows a full bar");
        m_platform.SetProgressRange(kIdProgress, 0, 100);
        m_platform.SetProgressPos(kIdProgress, 0);

        ::SendMessageW(::GetDlgItem(hDialog, kIdComboPort), CB_SETCURSEL, 15, 0);
        // The index counts from 0, so 15 is the sixteenth entry, COM16.
        Check(m_platform.GetCurSel(kIdComboPort) == 15, "the selected port is read by its index");
        ::SendMessageW(::GetDlgItem(hDialog, kIdComboPort), CB_SETCURSEL, static_cast<WPARAM>(-1),
                       0);
        Check(m_platform.GetCurSel(kIdComboPort) == -1, "no selection reads as -1");

        m_platform.EnableControl(kIdButtonBrowse, false);
        Check(!::IsWindowEnabled(::GetDlgItem(hDialog, kIdButtonBrowse)) &&
                  !m_platform.IsControlEnabled(kIdButtonBrowse),
              "a control is disabled");
        m_platform.EnableControl(kIdButtonBrowse, true);
        m_platform.SetControlText(kIdEditStatus, u"");
    }

    // One message per pump; a close or quit request taken there goes to the logic instead of
    // the window, and is not lost.
    void CheckPump(HWND hDialog) {
        MSG msg;
        // Empties the queue first. A message left over from the earlier checks would otherwise be
        // the one that the first pump takes, and the counts below would be wrong.
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // Must be set before WM_CLOSE is posted: without it the logic would get the request and
        // could end the dialog before the remaining checks.
        m_bHoldCancels = true;
        ::PostMessageW(hDialog, WM_USER + 100, 0, 0);
        ::PostMessageW(hDialog, WM_CLOSE, 0, 0);
        // Posted messages come out in order, so this pump should take the WM_USER message and
        // leave WM_CLOSE waiting.
        m_platform.PumpOneMessage();
        MSG waiting;
        // PM_NOREMOVE only looks, so the close request is still in the queue for the next pump.
        const bool bCloseWaits =
            ::PeekMessageW(&waiting, hDialog, WM_CLOSE, WM_CLOSE, PM_NOREMOVE) != 0;
        Check(bCloseWaits && m_nCancels == 0, "a pump takes one message, no more");
        m_platform.PumpOneMessage();
        Check(m_nCancels == 1 && ::IsWindow(hDialog) && ::IsWindowVisible(hDialog),
              "a close request taken by the pump goes to the logic, and the window stays");
        ::PostQuitMessage(7);
        // WM_QUIT comes out once no posted messages are waiting, so the close request had to be
        // taken first. Its code 7 is looked for again in CheckLiveDialog after the dialog has
        // ended.
        m_platform.PumpOneMessage();
        Check(m_nCancels == 2, "a quit request taken by the pump goes to the logic");
        m_platform.PumpOneMessage(); // an empty queue: returns at once
        // From here on cancels reach the logic again; RunChecks relies on this to close the
        // dialog.
        m_bHoldCancels = false;
    }

    // One pointer for the whole class, so only one object of it can have a dialog running at a
    // time.
    static CCheckingEvents* s_pThis;
    CWin32DialogPlatform& m_platform;
    IDialogEvents& m_logic;
    const DialogTemplate& m_dialog;
    bool m_bInitDone = false;
    bool m_bHoldCancels = false;
    int m_nCancels = 0;
};

CCheckingEvents* CCheckingEvents::s_pThis = nullptr;

// Runs the whole dialog once. DoModal returns only after the dialog has ended, so the checks
// started by the timer have been reported before the ones below.
void CheckLiveDialog(HMODULE hProgram, const DialogTemplate& dialog) {
    CWin32DialogPlatform platform(hProgram);
    CUpgradeUtilityDlg logic(platform);
    CCheckingEvents events(platform, logic.Events(), dialog);
    const int nEndCode = platform.DoModal(dialog, events);
    // If the dialog can't be created, OnInitDialog isn't called, the checks inside the loop don't
    // appear in the report at all, and this failure shows why.
    Check(events.InitDone(), "the dialog is made from template 102");
    Check(nEndCode == kIdCancel, "the close box ends the dialog with IDCANCEL", "end code %d",
          nEndCode);
    MSG msg;
    // The message is tested as well, because PeekMessageW may give a WM_QUIT whatever the filter
    // is, and the 7 shows that it is the one CheckPump posted. Removing it leaves the thread's
    // queue without a pending quit.
    const bool bQuitKept = ::PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0 &&
                           msg.message == WM_QUIT && msg.wParam == 7;
    Check(bQuitKept, "the quit request taken by the pump is posted again when the dialog ends");
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: dialog-checks UPGRADE-UTILITY.EXE\n");
        return 2;
    }
    // The common controls must be registered before the dialog is made; a dialog whose template
    // names an unknown window class normally isn't created.
    INITCOMMONCONTROLSEX controls{sizeof controls, 0xFF};
    ::InitCommonControlsEx(&controls);

    const std::wstring programPath = argv[1];
    // Maps the program as data without running any of its code, which is enough for the resource
    // functions and for making the dialog from its template.
    const HMODULE hProgram = ::LoadLibraryExW(
        programPath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    Check(hProgram != nullptr, "the program's resources can be read", "error %lu",
          static_cast<unsigned long>(::GetLastError()));
    // Nothing below works without the resources, but the summary line is still printed, so the
    // reader of the report sees a complete run with one failure.
    if (hProgram == nullptr)
        return CheckReport::Finish();

    const DialogTemplate& dialog = UpgradeUtilityDialogTemplate();
    CheckIcon(hProgram);
    // Takes the path instead of the handle, because the version functions open the file by name.
    CheckVersionRecord(programPath);
    CheckManifest(hProgram);
    CheckDialogInitData(hProgram, dialog);
    // Must come before FreeLibrary, because the platform is given this handle; the platform and
    // the dialog are gone when the call returns.
    CheckLiveDialog(hProgram, dialog);
    ::FreeLibrary(hProgram);
    return CheckReport::Finish();
}
