/*
 * Lays child windows out in a grid inside a pane and scrolls them vertically. A size change, a new
 * set of tiles or a call to Place leads to Arrange, which works out each tile's rectangle in
 * unscrolled coordinates and sets the scroll bar's range; ScrollTo then clamps the offset and
 * moves the windows. The scroll bar, the wheel and a tile's focus change the offset alone, so the
 * cells stay as they are. Create has to come first, since the layout needs the fonts and the
 * window handle stored during it.
 */
#include "ui/win32-station/Win32TileArea.h"

#include "ui/station-model/TileGrid.h"
#include "ui/win32-station/Win32PortTile.h"

#include <algorithm>

namespace {

constexpr const wchar_t* kClassName = L"UpgradeStationTiles";

} // namespace

HWND CWin32TileArea::Create(HWND parent, int id, const CWin32Fonts* fonts) {
    const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &CWin32TileArea::WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    // A system colour stands in for a brush when given as its index plus one.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassExW(&windowClass); // fails harmlessly when already registered
    // Set before the window is made: the messages sent during creation can already reach Arrange,
    // which scales by the fonts.
    m_pFonts = fonts;
    // A control parent without a tab stop of its own: Tab goes into it, from tile to tile.
    ::CreateWindowExW(WS_EX_CONTROLPARENT, kClassName, L"Ports",
                      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_CLIPCHILDREN, 0, 0, 0, 0, parent,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, this);
    // Filled in by WindowProc on WM_NCCREATE, so it is still null when creation failed.
    return m_hWindow;
}

// Replaced handles are forgotten, not destroyed; their windows remain the caller's concern.
void CWin32TileArea::SetTiles(std::vector<HWND> tiles) {
    m_tiles = std::move(tiles);
    m_nScroll = 0;
    Arrange();
}

void CWin32TileArea::Place(const RECT& rect) {
    ::MoveWindow(m_hWindow, rect.left, rect.top, std::max(0L, rect.right - rect.left),
                 std::max(0L, rect.bottom - rect.top), TRUE);
    // The size may be the same while the DPI is not.
    Arrange();
}

LRESULT CALLBACK CWin32TileArea::WindowProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* pThis = static_cast<CWin32TileArea*>(
            reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
        pThis->m_hWindow = window;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(pThis));
    }
    auto* pThis = reinterpret_cast<CWin32TileArea*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (pThis == nullptr)
        return ::DefWindowProcW(window, message, wParam, lParam);
    // The object may outlive its window: a null handle makes Arrange return early, and the cleared
    // user data keeps later messages away from the object.
    if (message == WM_NCDESTROY) {
        pThis->m_hWindow = nullptr;
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return pThis->Handle(message, wParam, lParam);
}

LRESULT CWin32TileArea::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        Arrange();
        return 0;
    case WM_VSCROLL: {
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_ALL;
        ::GetScrollInfo(m_hWindow, SB_VERT, &info);
        const int line = m_pFonts->Scale(40);
        int position = m_nScroll;
        switch (LOWORD(wParam)) {
        case SB_LINEUP:
            position -= line;
            break;
        case SB_LINEDOWN:
            position += line;
            break;
        case SB_PAGEUP:
            position -= static_cast<int>(info.nPage);
            break;
        case SB_PAGEDOWN:
            position += static_cast<int>(info.nPage);
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION:
            // The full 32-bit position; the one packed into wParam has just 16 bits.
            position = info.nTrackPos;
            break;
        case SB_TOP:
            position = 0;
            break;
        case SB_BOTTOM:
            // Past the last valid offset; ScrollTo clamps it to the last page.
            position = info.nMax;
            break;
        default:
            break;
        }
        ScrollTo(position);
        return 0;
    }
    case WM_MOUSEWHEEL: // from the tiles too: theirs come up to their parent
        // Proportional to the wheel's delta: one notch towards the user, -WHEEL_DELTA, adds
        // Scale(120) to the offset, and finer steps add a fraction of that.
        ScrollTo(m_nScroll -
                 MulDiv(GET_WHEEL_DELTA_WPARAM(wParam), m_pFonts->Scale(120), WHEEL_DELTA));
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == win32_tile::kFocusNotification)
            ScrollIntoView(reinterpret_cast<HWND>(lParam));
        return 0;
    default:
        break;
    }
    return ::DefWindowProcW(m_hWindow, message, wParam, lParam);
}

void CWin32TileArea::Arrange() {
    // SetScrollInfo below can resize the client area, and the WM_SIZE from that would enter here
    // again; the second pass takes the new width into account instead.
    if (m_hWindow == nullptr || m_bArranging)
        return;
    m_bArranging = true;
    const int count = static_cast<int>(m_tiles.size());
    const int gap = m_pFonts->Scale(8);
    const int minWidth = m_pFonts->Scale(kTileMinWidth);
    const int minHeight = m_pFonts->Scale(kTileMinHeight);
    RECT client{};
    int contentHeight = 0;
    // Twice: showing or hiding the scroll bar changes the width left for the tiles.
    for (int pass = 0; pass < 2 && count > 0; ++pass) {
        ::GetClientRect(m_hWindow, &client);
        const int width = client.right;
        const int height = client.bottom;
        // As many columns as keep the minimum width, up to the grid's own.
        int columns = TileGridColumns(count);
        // n tiles need n * minWidth + (n - 1) * gap, hence the gap added on both sides. With width
        // 1000, gap 8 and minWidth 240 that is 1008 / 248 = 4 columns, each 244 wide. A pane too
        // narrow for one still gets one.
        columns = std::max(1, std::min(columns, (width + gap) / (minWidth + gap)));
        const int rows = (count + columns - 1) / columns;
        const int tileWidth = std::max(1, (width - (columns - 1) * gap) / columns);
        // The rows share the pane's height until that would make them lower than the minimum; from
        // there on the content outgrows the pane and scrolls.
        const int tileHeight = std::max(minHeight, (height - (rows - 1) * gap) / rows);
        m_cells.clear();
        for (int i = 0; i < count; ++i) {
            const int left = (i % columns) * (tileWidth + gap);
            const int top = (i / columns) * (tileHeight + gap);
            m_cells.push_back(RECT{left, top, left + tileWidth, top + tileHeight});
        }
        contentHeight = rows * tileHeight + (rows - 1) * gap;
        SCROLLINFO info{};
        info.cbSize = sizeof info;
        info.fMask = SIF_RANGE | SIF_PAGE;
        // The range includes its end, so 600 pixels of content run from 0 to 599, and a page of
        // 600 or more hides the bar.
        info.nMax = std::max(0, contentHeight - 1);
        info.nPage = static_cast<UINT>(std::max(0, height));
        ::SetScrollInfo(m_hWindow, SB_VERT, &info, TRUE);
    }
    // The loop did not run, so stale cells and a bar left from earlier tiles are removed here.
    if (count == 0) {
        m_cells.clear();
        ::ShowScrollBar(m_hWindow, SB_VERT, FALSE);
    }
    m_bArranging = false;
    // Moves the tiles to their new cells, and pulls the offset back if the content has become
    // shorter.
    ScrollTo(m_nScroll);
}

void CWin32TileArea::ScrollTo(int position) {
    RECT client{};
    ::GetClientRect(m_hWindow, &client);
    // Tiles in a grid share one height, so the last cell's bottom is that of the whole content.
    const int contentHeight = m_cells.empty() ? 0 : static_cast<int>(m_cells.back().bottom);
    m_nScroll =
        std::clamp(position, 0, std::max(0, contentHeight - static_cast<int>(client.bottom)));
    ::SetScrollPos(m_hWindow, SB_VERT, m_nScroll, TRUE);
    if (m_tiles.empty())
        return;
    // Collects the moves so that the tiles change place together rather than one by one.
    HDWP moves = ::BeginDeferWindowPos(static_cast<int>(m_tiles.size()));
    for (std::size_t i = 0; i < m_tiles.size() && i < m_cells.size(); ++i) {
        const RECT& cell = m_cells[i];
        moves = ::DeferWindowPos(moves, m_tiles[i], nullptr, cell.left, cell.top - m_nScroll,
                                 cell.right - cell.left, cell.bottom - cell.top,
                                 SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::EndDeferWindowPos(moves);
}

// Scrolls no further than needed, and not at all for a tile in full view or a handle that is not
// among the tiles. In a pane 500 high at offset 0, a tile from 400 to 700 gives offset 200; one
// from 400 to 1000 gives 400, its top.
void CWin32TileArea::ScrollIntoView(HWND tile) {
    const auto found = std::find(m_tiles.begin(), m_tiles.end(), tile);
    if (found == m_tiles.end() ||
        static_cast<std::size_t>(found - m_tiles.begin()) >= m_cells.size())
        return;
    const RECT& cell = m_cells[static_cast<std::size_t>(found - m_tiles.begin())];
    RECT client{};
    ::GetClientRect(m_hWindow, &client);
    if (cell.top < m_nScroll)
        ScrollTo(cell.top);
    else if (cell.bottom > m_nScroll + client.bottom)
        ScrollTo(std::min(cell.top, cell.bottom - client.bottom)); // its top first if it is taller
}
