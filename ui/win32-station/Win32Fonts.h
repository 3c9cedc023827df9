#pragma once

#include <windows.h>

#include <vector>

// The station's fonts at one monitor's DPI, in the sizes of the station's type scale
// (StationLook.h) that the Qt window uses too. Made anew when the window moves to a monitor of
// another DPI.
class CWin32Fonts {
public:
    CWin32Fonts() = default;
    ~CWin32Fonts() { Release(); }
    CWin32Fonts(const CWin32Fonts&) = delete;
    CWin32Fonts& operator=(const CWin32Fonts&) = delete;

    // Makes the fonts for dpi; the previous ones stay until ReleaseOld, once no control uses them.
    void Make(int dpi);
    void ReleaseOld();
    int Dpi() const { return m_nDpi; }
    // Pixels for a length given at 96 DPI.
    int Scale(int pixelsAt96) const { return MulDiv(pixelsAt96, m_nDpi, 96); }

    HFONT ui = nullptr;       // the controls, Start and Stop among them
    HFONT name = nullptr;     // a tile's port
    HFONT state = nullptr;    // a tile's state words
    HFONT detail = nullptr;   // a tile's details and hint
    HFONT counters = nullptr; // a tile's counters
    HFONT totals = nullptr;   // the bottom row

private:
    void Release();
    int m_nDpi = 96;
    std::vector<HFONT> m_old;
};
