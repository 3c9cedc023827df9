#pragma once

#include "ui/station-model/Rgb.h"

#include <windows.h>

// A colour of the model as GDI takes it.
inline COLORREF ColourOf(const Rgb& rgb) {
    return RGB(rgb.r, rgb.g, rgb.b);
}
