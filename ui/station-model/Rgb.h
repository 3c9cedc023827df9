#pragma once

#include <cstdint>

// A colour as every front end can take it: Qt's QColor(r, g, b), Win32's RGB(r, g, b).
struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    bool operator==(const Rgb&) const = default;
};
