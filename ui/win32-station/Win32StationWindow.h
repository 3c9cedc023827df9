#pragma once

#include "ui/station-model/StationModel.h"
#include "ui/win32-station/Win32Fonts.h"
#include "ui/win32-station/Win32PortList.h"
#include "ui/win32-station/Win32PortTile.h"
#include "ui/win32-station/Win32ProfileChooser.h"
#include "ui/win32-station/Win32TileArea.h"

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The station window on plain Win32: the set-up row (image, ports, profile, line speed, report
// folder, the line's database and pool, Start and Stop), the pool's line, one tile per chosen port,
// the list of the last units and the totals. Everything it shows comes from CStationModel; a timer
// ticks the model ten times a second while a run goes, so the engine's workers never wait for the
// window and the window never waits for a port.
class CWin32StationWindow {
public:
    // Commands, also the accelerators' (F5 Start, Shift+F5 Stop).
    static constexpr WORD kStartCommand = 1001;
    static constexpr WORD kStopCommand = 1002;

    explicit CWin32StationWindow(HINSTANCE instance);
    ~CWin32StationWindow();
    CWin32StationWindow(const CWin32StationWindow&) = delete;
    CWin32StationWindow& operator=(const CWin32StationWindow&) = delete;

    // Makes and shows the window; false when the system refused.
    bool Create(int showCommand);
    HWND Handle() const { return m_hWindow; }

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);

    void MakeControls();
    HWND MakeControl(const wchar_t* className, std::string_view text, DWORD style, int id = 0,
                     DWORD exStyle = 0);
    void ApplyFonts();
    // Win32StationLayout.cpp
    void Layout();
    int LayoutSetup(int width); // returns the top of what comes below the set-up rows

    void OnCommand(WORD id, WORD notification);
    void Browse();
    void ChooseReportFolder();
    void Start();
    void Stop();
    void OnRefreshTimer();
    void OnPortScanTimer();
    bool OnClose();

    // The controls from the model and back.
    void LoadSetup();
    void TakeSetupFromControls();
    void FillPortList();
    void MakeTiles();
    void ShowEvents();
    void ShowTotals();
    void ShowLines();
    void UpdateControls();

    HINSTANCE m_hInstance;
    HWND m_hWindow = nullptr;
    CStationModel m_model;
    CWin32Fonts m_fonts;

    HWND m_hImagePath = nullptr;
    HWND m_hBrowse = nullptr;
    HWND m_hImageInfo = nullptr;
    HWND m_hPorts = nullptr;
    HWND m_hProfile = nullptr;
    HWND m_hSpeed = nullptr;
    HWND m_hReportFolder = nullptr;
    HWND m_hChooseFolder = nullptr;
    HWND m_hDatabase = nullptr;
    HWND m_hSerialPool = nullptr;
    HWND m_hStart = nullptr;
    HWND m_hStop = nullptr;
    HWND m_hMessage = nullptr;
    HWND m_hBanner = nullptr;
    HWND m_hPoolLine = nullptr; // "Next VB-000123 · 4,876 left", for a run with a pool
    HWND m_hEvents = nullptr;
    std::vector<HWND> m_labels; // "Image", "Ports", ...: laid out with their controls
    HWND m_hTotals[5] = {};     // passed, failed, verified, units per hour, running time

    std::vector<std::unique_ptr<win32_tile::Source>> m_tileSources;
    CWin32TileArea m_tileArea;
    std::vector<HWND> m_tiles; // children of m_tileArea, in port order
    CWin32ProfileChooser m_profiles;
    CWin32PortList m_ports;
    bool m_bFilling = false; // the controls are being filled, not changed by the operator
};
