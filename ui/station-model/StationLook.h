#pragma once

#include "ui/station-model/Rgb.h"

// How large the station window and its type are, and the colours of its own, for both windows
// (Qt and Win32). Lengths are pixels at 96 DPI; a window scales them to its monitor. The tiles'
// least size and grid are in TileGrid.h, their colours in TileView.h.
namespace station_look {

inline constexpr int kWindowWidth = 1440;
inline constexpr int kWindowHeight = 900;
// Start and Stop: large enough to hit without looking twice.
inline constexpr int kActionButtonWidth = 120;
inline constexpr int kActionButtonHeight = 40;
// The bar of a running unit on its tile.
inline constexpr int kTileBarHeight = 22;

// A size of type, in points.
struct Type {
    int points;
    bool bBold;
};

// The type scale: a tile reads from a metre away. The Qt window keeps the platform's type for
// its controls, and the Win32 window draws Start and Stop in the controls' type.
inline constexpr Type kControlsType{10, false};
inline constexpr Type kActionButtonType{13, true};
inline constexpr Type kTileNameType{18, true};
inline constexpr Type kTileStateType{20, true};
inline constexpr Type kTileDetailType{12, false};
inline constexpr Type kTileCountersType{14, false};
inline constexpr Type kTotalsType{16, true};

// What stopped the line (a record not written, an empty pool, the database lost): its banner
// is hard to miss.
inline constexpr Rgb kBannerBack{0xb0, 0x00, 0x20};
inline constexpr Rgb kBannerText{0xff, 0xff, 0xff};

} // namespace station_look
