#pragma once

#include "ui/win32-station/Win32Fonts.h"

#include <windows.h>

#include <vector>

// The tiles' pane: a child window holding the tile windows, which lays them out in the Qt window's
// grid (up to four in a row, more in two rows, never more than four columns) and scrolls
// vertically when they do not fit at their readable minimum size, so that sixteen ports on a small
// screen keep large type. The tile with the keyboard focus is scrolled into view.
class CWin32TileArea {
public:
    CWin32TileArea() = default;
    CWin32TileArea(const CWin32TileArea&) = delete;
    CWin32TileArea& operator=(const CWin32TileArea&) = delete;

    // Makes the pane in parent; fonts give the DPI and must outlive it.
    HWND Create(HWND parent, int id, const CWin32Fonts* fonts);
    HWND Handle() const { return m_hWindow; }

    // The tiles, children of Handle(), in port order; laid out at once.
    void SetTiles(std::vector<HWND> tiles);
    const std::vector<HWND>& Tiles() const { return m_tiles; }
    // Moves the pane to rect (in its parent) and lays the tiles out anew, as after a DPI change.
    void Place(const RECT& rect);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void Arrange();
    void ScrollTo(int position);
    void ScrollIntoView(HWND tile);

    HWND m_hWindow = nullptr;
    const CWin32Fonts* m_pFonts = nullptr;
    std::vector<HWND> m_tiles;
    std::vector<RECT> m_cells; // each tile's place in the unscrolled grid
    int m_nScroll = 0;         // pixels of the grid above the pane's top
    bool m_bArranging = false; // showing or hiding the scroll bar resizes the pane
};
