#pragma once

#include "ui/station-model/StationModel.h"
#include "ui/win32-station/Win32Fonts.h"

#include <windows.h>

// A tile is a window of its own class, drawn by the program: the port's name, its state in words
// on a coloured band, the bar while a unit runs, the details and the hint, and the counters. It
// takes focus with Tab, and its window text is the tile's accessible name ("COM3: Passed;
// passed 4, failed 0"), which screen readers say and a test reads back with GetWindowText.
namespace win32_tile {

inline constexpr const wchar_t* kClassName = L"UpgradeStationTile";
// Sent to the parent in WM_COMMAND when a tile takes the focus (as EN_SETFOCUS is), so that the
// tiles' pane can scroll it into view.
inline constexpr WORD kFocusNotification = 0x0100;

// Registers the class once per process.
void Register(HINSTANCE instance);

// What a tile draws from: the tile and the fonts, owned by the station window, which keeps them
// alive as long as the tile window.
struct Source {
    const StationTile* pTile = nullptr;
    const CWin32Fonts* pFonts = nullptr;
};

// Makes a tile window in parent; source must outlive it.
HWND Create(HWND parent, int id, const Source* source);
// The tile changed: new accessible name, drawn again.
void Update(HWND tile);

} // namespace win32_tile
