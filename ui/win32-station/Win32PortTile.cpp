#include "ui/win32-station/Win32PortTile.h"

#include "ui/win32-station/Win32Text.h"

#include <string>

namespace {

COLORREF ColourOf(const Rgb& rgb) {
    return RGB(rgb.r, rgb.g, rgb.b);
}

const win32_tile::Source* SourceOf(HWND tile) {
    return reinterpret_cast<const win32_tile::Source*>(::GetWindowLongPtrW(tile, GWLP_USERDATA));
}

// Writes text in rect's top, in font and colour, and moves rect's top below it.
void DrawLine(HDC dc, RECT& rect, const std::string& text, HFONT font, COLORREF colour,
              UINT format = DT_LEFT | DT_WORDBREAK) {
    if (text.empty())
        return;
    const std::wstring wide = WideOf(text);
    ::SelectObject(dc, font);
    ::SetTextColor(dc, colour);
    RECT measured = rect;
    ::DrawTextW(dc, wide.c_str(), -1, &measured, format | DT_CALCRECT);
    ::DrawTextW(dc, wide.c_str(), -1, &rect, format);
    rect.top += measured.bottom - measured.top;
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
    DrawLine(dc, area, tile.title, fonts.name, ink, DT_LEFT | DT_SINGLELINE | DT_END_ELLIPSIS);
    area.top += fonts.Scale(4);

    // The state in words on its band: colour is never the only sign.
    RECT band = area;
    RECT words{band.left + margin, band.top + margin, band.right - margin, band.bottom};
    const std::wstring wideWords = WideOf(view.words);
    ::SelectObject(dc, fonts.state);
    ::DrawTextW(dc, wideWords.c_str(), -1, &words, DT_LEFT | DT_WORDBREAK | DT_CALCRECT);
    band.bottom = words.bottom + margin;
    Fill(dc, band, ColourOf(view.band));
    ::SetTextColor(dc, ColourOf(view.text));
    ::DrawTextW(dc, wideWords.c_str(), -1, &words, DT_LEFT | DT_WORDBREAK);
    area.top = band.bottom + fonts.Scale(6);

    // The bar keeps its room when hidden, so the tile does not jump as units come and go.
    RECT bar{area.left, area.top, area.right, area.top + fonts.Scale(22)};
    if (view.bShowBar) {
        ::FrameRect(dc, &bar, ::GetSysColorBrush(COLOR_BTNSHADOW));
        RECT done = bar;
        ::InflateRect(&done, -1, -1);
        done.right = done.left + MulDiv(done.right - done.left, view.nBarPerMille, 1000);
        Fill(dc, done, ColourOf(tile_palette::kBusyBand));
        RECT percent = bar;
        DrawLine(dc, percent, std::to_string(view.BarPercent()) + " %", fonts.detail, ink,
                 DT_CENTER | DT_SINGLELINE | DT_VCENTER);
    }
    area.top = bar.bottom + fonts.Scale(6);
    DrawLine(dc, area, view.DetailText(), fonts.detail, ink);
    DrawLine(dc, area, view.hint, fonts.detail, ink);

    RECT counters = area;
    DrawLine(dc, counters, view.CountersText(), fonts.counters, ink,
             DT_LEFT | DT_BOTTOM | DT_SINGLELINE);

    if (::GetFocus() == window) {
        RECT focus = client;
        ::InflateRect(&focus, -fonts.Scale(3), -fonts.Scale(3));
        ::DrawFocusRect(dc, &focus);
    }
}

LRESULT CALLBACK TileProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_NCCREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        break;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = ::BeginPaint(window, &paint);
        // Drawn off screen first: ten redraws a second must not flicker.
        RECT client{};
        ::GetClientRect(window, &client);
        HDC memory = ::CreateCompatibleDC(dc);
        HBITMAP bitmap = ::CreateCompatibleBitmap(dc, client.right, client.bottom);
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
        return 1;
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
    HWND tile =
        ::CreateWindowExW(0, kClassName, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0,
                          parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                          reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)),
                          const_cast<Source*>(source));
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
