/*
 * Implements the tile's window class, which keeps no state but a pointer to its Source in
 * GWLP_USERDATA. Create passes the pointer, WM_NCCREATE stores it, and Paint reads the tile and
 * the fonts through it at each redraw. Update therefore needs only to set the window text and
 * invalidate the window. Paint works from top to bottom by moving area.top below each part, while
 * the counters are placed from the bottom up. The text helpers share the font selected into the
 * device context: LinesOf selects it, and DrawLines and LineHeight rely on it.
 */
#include "ui/win32-station/Win32PortTile.h"

#include "ui/station-model/StationLook.h"
#include "ui/station-model/WordWrap.h"
#include "ui/win32-station/Win32Look.h"
#include "ui/win32-station/Win32Text.h"

#include <string>
#include <vector>

namespace {

// Null until WM_NCCREATE has stored the pointer, so callers check it.
const win32_tile::Source* SourceOf(HWND tile) {
    return reinterpret_cast<const win32_tile::Source*>(::GetWindowLongPtrW(tile, GWLP_USERDATA));
}

// text in font, in lines that fit width. The tile breaks them itself (WrapWords), as DrawText
// may break within a word ("KiB/ s") and between a number and its unit.
std::vector<std::wstring> LinesOf(HDC dc, const std::string& text, HFONT font, int width) {
    ::SelectObject(dc, font);
    // Measures with the font selected just above, on the wide text that is drawn later, so that
    // the widths match.
    const auto widthOf = [dc](std::string_view piece) {
        const std::wstring wide = WideOf(piece);
        SIZE size{};
        ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
        return static_cast<int>(size.cx);
    };
    std::vector<std::wstring> lines;
    for (const std::string& line : WrapWords(text, width, widthOf))
        lines.push_back(WideOf(line));
    return lines;
}

// The height of a line in the font selected into dc.
int LineHeight(HDC dc) {
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    return metrics.tmHeight;
}

// Writes lines (LinesOf, whose font is still selected) from top between left and right.
void DrawLines(HDC dc, const std::vector<std::wstring>& lines, int left, int top, int right) {
    const int height = LineHeight(dc);
    for (const std::wstring& line : lines) {
        RECT place{left, top, right, top + height};
        ::DrawTextW(dc, line.c_str(), -1, &place, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
        top += height;
    }
}

// Writes text in rect's top, in font and colour, and moves rect's top below it.
void DrawWrapped(HDC dc, RECT& rect, const std::string& text, HFONT font, COLORREF colour) {
    // LinesOf leaves font selected, and both DrawLines and the LineHeight below measure with it.
    const std::vector<std::wstring> lines = LinesOf(dc, text, font, rect.right - rect.left);
    ::SetTextColor(dc, colour);
    DrawLines(dc, lines, rect.left, rect.top, rect.right);
    rect.top += static_cast<int>(lines.size()) * LineHeight(dc);
}

void Fill(HDC dc, const RECT& rect, COLORREF colour) {
    HBRUSH brush = ::CreateSolidBrush(colour);
    ::FillRect(dc, &rect, brush);
    ::DeleteObject(brush);
}

void Paint(HWND window, HDC dc) {
    RECT client{};
    ::GetClientRect(window, &client);
    Fill(dc, client, ::GetSysColor(COLOR_WINDOW));
    ::FrameRect(dc, &client, ::GetSysColorBrush(COLOR_BTNSHADOW));
    const win32_tile::Source* source = SourceOf(window);
    // A tile without a source shows just its background and frame.
    if (source == nullptr || source->pTile == nullptr)
        return;
    const StationTile& tile = *source->pTile;
    const TileView& view = tile.view;
    const CWin32Fonts& fonts = *source->pFonts;
    const int margin = fonts.Scale(8);
    const COLORREF ink = ::GetSysColor(COLOR_WINDOWTEXT);
    ::SetBkMode(dc, TRANSPARENT);

    RECT area{client.left + margin, client.top + margin, client.right - margin,
              client.bottom - margin};
    // The port's name on one line: a long device path ends in "...".
    const std::wstring title = WideOf(tile.title);
    ::SelectObject(dc, fonts.name);
    ::SetTextColor(dc, ink);
    // A copy, so that area keeps its top until the title's line height is added to it.
    RECT titleRect = area;
    ::DrawTextW(dc, title.c_str(), -1, &titleRect,
                DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS | DT_NOPREFIX);
    area.top += LineHeight(dc) + fonts.Scale(4);

    // The state in words on its band: colour is never the only sign.
    RECT band = area;
    // The words wrap within the band's own margins, hence the width less two margins. The state
    // font stays selected for the band's height and for DrawLines.
    const std::vector<std::wstring> words =
        LinesOf(dc, view.words, fonts.state, band.right - band.left - 2 * margin);
    // The band grows with its text: at 96 DPI the margin is 8, so two lines of 16 pixels make a
    // band of 8 + 32 + 8 = 48.
    band.bottom = band.top + margin + static_cast<int>(words.size()) * LineHeight(dc) + margin;
    Fill(dc, band, ColourOf(view.band));
    ::SetTextColor(dc, ColourOf(view.text));
    DrawLines(dc, words, band.left + margin, band.top + margin, band.right - margin);
    area.top = band.bottom + fonts.Scale(6);

    // The bar keeps its room when hidden, so the tile does not jump as units come and go.
    RECT bar{area.left, area.top, area.right, area.top + fonts.Scale(station_look::kTileBarHeight)};
    if (view.bShowBar) {
        ::FrameRect(dc, &bar, ::GetSysColorBrush(COLOR_BTNSHADOW));
        // The filled part lies one pixel inside the frame, so that the frame stays visible around
        // it.
        RECT done = bar;
        ::InflateRect(&done, -1, -1);
        // The share is taken of the inner width: a bar 200 pixels wide has 198 inside, and 500 per
        // mille fill 99 of them.
        done.right = done.left + MulDiv(done.right - done.left, view.nBarPerMille, 1000);
        Fill(dc, done, ColourOf(tile_palette::kBusyBand));
        const std::wstring percent = std::to_wstring(view.BarPercent()) + L" %";
        ::SelectObject(dc, fonts.detail);
        ::SetTextColor(dc, ink);
        ::DrawTextW(dc, percent.c_str(), -1, &bar, DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    }
    // Moved on whether or not the bar was drawn.
    area.top = bar.bottom + fonts.Scale(6);
    DrawWrapped(dc, area, view.DetailText(), fonts.detail, ink);
    DrawWrapped(dc, area, view.hint, fonts.detail, ink);

    // The counters at the bottom, on as many lines as they need.
    const std::vector<std::wstring> counters =
        LinesOf(dc, view.CountersText(), fonts.counters, area.right - area.left);
    ::SetTextColor(dc, ink);
    // Counted up from the bottom edge: three lines of 15 pixels start 45 above area.bottom.
    // LinesOf has left the counters' font selected, so LineHeight fits these lines.
    DrawLines(dc, counters, area.left,
              area.bottom - static_cast<int>(counters.size()) * LineHeight(dc), area.right);

    if (::GetFocus() == window) {
        RECT focus = client;
        ::InflateRect(&focus, -fonts.Scale(3), -fonts.Scale(3));
        ::DrawFocusRect(dc, &focus);
    }
}

// Handles what the tile draws and how it takes focus; the rest goes to DefWindowProcW.
LRESULT CALLBACK TileProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        // Goes on to DefWindowProcW, whose result lets the creation continue and which stores the
        // window's text.
        break;
    }
    case WM_PAINT: {
        // BeginPaint also validates the update region; without it WM_PAINT would come again and
        // again.
        PAINTSTRUCT paint{};
        HDC dc = ::BeginPaint(window, &paint);
        // Drawn off screen first: ten redraws a second must not flicker.
        RECT client{};
        ::GetClientRect(window, &client);
        HDC memory = ::CreateCompatibleDC(dc);
        // Made compatible with the window's dc: a new memory dc holds a monochrome bitmap of one
        // pixel, and a bitmap compatible with that would have no colours.
        HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
        // The old bitmap is kept to be selected again afterwards, as a bitmap cannot be deleted
        // while a dc holds it.
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        Paint(window, memory);
        ::BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(memory);
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_ERASEBKGND:
        // Says that the background is erased, since Paint fills the whole client area itself;
        // erasing here would flicker.
        return 1;
    // Tells the parent first, then redraws for the focus rectangle that Paint draws when the
    // window has the focus.
    case WM_SETFOCUS:
        ::SendMessageW(::GetParent(window), WM_COMMAND,
                       MAKEWPARAM(::GetDlgCtrlID(window), win32_tile::kFocusNotification),
                       reinterpret_cast<LPARAM>(window));
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_KILLFOCUS:
        ::InvalidateRect(window, nullptr, FALSE);
        return 0;
    case WM_LBUTTONDOWN:
        ::SetFocus(window);
        return 0;
    case WM_GETDLGCODE:
        // Asks for no keys, so that Tab and the arrows stay with the dialog navigation.
        return DLGC_STATIC;
    default:
        break;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

namespace win32_tile {

void Register(HINSTANCE instance) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = TileProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassExW(&windowClass);
}

HWND Create(HWND parent, int id, const Source* source) {
    // The source travels as the creation parameter, a plain void pointer, hence the const_cast;
    // TileProc reads it back as const. The size is zero until the tile is placed.
    HWND tile =
        ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0,
                          parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                          reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                          const_cast<Source*>(source));
    // Gives the tile its accessible name, as it was created with an empty text.
    Update(tile);
    return tile;
}

void Update(HWND tile) {
    const Source* source = SourceOf(tile);
    if (source == nullptr || source->pTile == nullptr)
        return;
    ::SetWindowTextW(tile, WideOf(source->pTile->AccessibleName()).c_str());
    ::InvalidateRect(tile, nullptr, FALSE);
}

} // namespace win32_tile
