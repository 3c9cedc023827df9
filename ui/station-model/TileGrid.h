#pragma once

#include <algorithm>

// How both station windows lay out their tiles.

// A tile's least size at 96 DPI, so that its large type stays readable; with more tiles than fit,
// the tiles' pane scrolls.
inline constexpr int kTileMinWidth = 220;
inline constexpr int kTileMinHeight = 220;

// Columns for count tiles: up to four in a row, more in two rows, never more than four columns.
constexpr int TileGridColumns(int count) {
    return std::min(4, count <= 4 ? count : (count + 1) / 2);
}
