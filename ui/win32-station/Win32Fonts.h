#pragma once

#include <windows.h>

#include <vector>

// The station's fonts at one monitor's DPI, sized in points as the Qt window's are: large enough
// to read a tile from a metre away. Made anew when the window moves to a monitor of another DPI.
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

    HFONT ui = nullptr;       // the controls: 10 pt
    HFONT name = nullptr;     // a tile's port: 18 pt bold
    HFONT state = nullptr;    // a tile's state words: 20 pt bold
    HFONT detail = nullptr;   // a tile's details and hint: 12 pt
    HFONT counters = nullptr; // a tile's counters: 14 pt
    HFONT totals = nullptr;   // the bottom row: 16 pt bold

private:
    void Release();
    int m_nDpi = 96;
    std::vector<HFONT> m_old;
};
