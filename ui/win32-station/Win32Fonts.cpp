#include "ui/win32-station/Win32Fonts.h"

#include <initializer_list>
#include <iterator>

namespace {

HFONT MakeFont(int points, bool bBold, int dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    LOGFONTW font = metrics.lfMessageFont;
    font.lfHeight = -MulDiv(points, dpi, 72);
    font.lfWidth = 0;
    font.lfWeight = bBold ? FW_BOLD : FW_NORMAL;
    return ::CreateFontIndirectW(&font);
}

} // namespace

void CWin32Fonts::Make(int dpi) {
    // The controls hold the old fonts until they are given the new ones.
    HFONT old[] = {ui, name, state, detail, counters, totals};
    m_nDpi = dpi;
    ui = MakeFont(10, false, dpi);
    name = MakeFont(18, true, dpi);
    state = MakeFont(20, true, dpi);
    detail = MakeFont(12, false, dpi);
    counters = MakeFont(14, false, dpi);
    totals = MakeFont(16, true, dpi);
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
