/*
 * Makes fonts from the message font of the system's settings, with only size and weight taken from
 * the type scale. A change of DPI goes in three steps: Make replaces the handles and keeps the
 * earlier ones in m_old, the window hands the new ones to its controls, then ReleaseOld deletes
 * the earlier ones.
 */
#include "ui/win32-station/Win32Fonts.h"

#include "ui/station-model/StationLook.h"

#include <initializer_list>
#include <iterator>

namespace {

HFONT MakeFont(station_look::Type type, int dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    // A negative height asks for the character height without internal leading, which is what a
    // point size means: 9 points at 96 DPI give -12, at 144 DPI -18.
    font.lfHeight = -MulDiv(type.points, dpi, 72);
    font.lfWidth = 0;
    font.lfWeight = type.bBold ? FW_BOLD : FW_NORMAL;
    return ::CreateFontIndirectW(&font);
}

} // namespace

void CWin32Fonts::Make(int dpi) {
    // The controls hold the old fonts until they are given the new ones.
    HFONT old[] = {ui, name, state, detail, counters, totals};
    m_nDpi = dpi;
    ui = MakeFont(station_look::kControlsType, dpi);
    name = MakeFont(station_look::kTileNameType, dpi);
    state = MakeFont(station_look::kTileStateType, dpi);
    detail = MakeFont(station_look::kTileDetailType, dpi);
    counters = MakeFont(station_look::kTileCountersType, dpi);
    totals = MakeFont(station_look::kTotalsType, dpi);
    m_old.insert(m_old.end(), std::begin(old), std::end(old));
}

void CWin32Fonts::ReleaseOld() {
    for (HFONT font : m_old)
        if (font != nullptr)
            ::DeleteObject(font);
    m_old.clear();
}

void CWin32Fonts::Release() {
    ReleaseOld();
    for (HFONT* font : {&ui, &name, &state, &detail, &counters, &totals}) {
        if (*font != nullptr)
            ::DeleteObject(*font);
        *font = nullptr;
    }
}
