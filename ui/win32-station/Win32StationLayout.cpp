// Where the station window's controls go, at its size and DPI: the set-up rows at the top, the
// banner of what stopped the line and the pool line when they show, the tiles' pane with the
// event list at its right, the totals at the bottom.
#include "ui/win32-station/Win32StationWindow.h"

#include "ui/station-model/StationLook.h"

#include <algorithm>

namespace look = station_look;

// Places the controls from the top down, with top as the next free line, and the totals from the
// bottom up; the tiles and events take the height between. It runs again when the size, the DPI or
// the visibility of the banner or pool line changes.
void CWin32StationWindow::Layout() {
    RECT client{};
    ::GetClientRect(m_hWindow, &client);
    const int margin = m_fonts.Scale(8);
    const int width = client.right - 2 * margin;
    int top = LayoutSetup(width);
    // A hidden line takes no room, so what follows moves up.
    if (::IsWindowVisible(m_hBanner)) {
        ::MoveWindow(m_hBanner, margin, top, width, m_fonts.Scale(30), TRUE);
        // The banner's 30 and a gap of 6.
        top += m_fonts.Scale(36);
    }
    if (::IsWindowVisible(m_hPoolLine)) {
        ::MoveWindow(m_hPoolLine, margin, top, width, m_fonts.Scale(28), TRUE);
        top += m_fonts.Scale(32);
    }
    const int totalsHeight = m_fonts.Scale(36);
    const int bottom = client.bottom - margin - totalsHeight;
    // The events keep a fixed width and the tiles take the rest: in a client 1200 wide at 96 DPI
    // the events start at 812 and the tiles end at 804.
    const int eventsWidth = m_fonts.Scale(380);
    ::MoveWindow(m_hEvents, client.right - margin - eventsWidth, top, eventsWidth,
                 std::max(0, bottom - top - margin), TRUE);
    m_tileArea.Place(RECT{margin, top, client.right - 2 * margin - eventsWidth, bottom - margin});
    int left = margin;
    for (HWND total : m_hTotals) {
        // The fourth total, units per hour, has the longer text.
        const int totalWidth = m_fonts.Scale(total == m_hTotals[3] ? 260 : 190);
        ::MoveWindow(total, left, bottom, totalWidth, totalsHeight, TRUE);
        left += totalWidth + m_fonts.Scale(16);
    }
}

// Places the set-up rows and the action buttons within width, and returns the first free line
// below them. The indexes into m_labels follow the order in which MakeControls adds the labels.
int CWin32StationWindow::LayoutSetup(int width) {
    const int margin = m_fonts.Scale(8);
    const int row = m_fonts.Scale(26);
    const int labelWidth = m_fonts.Scale(90);
    const int buttonWidth = m_fonts.Scale(110);
    const int controlsLeft = margin + labelWidth;
    int top = margin;
    ::MoveWindow(m_labels[0], margin, top + m_fonts.Scale(4), labelWidth, row, TRUE);
    ::MoveWindow(m_hImagePath, controlsLeft, top, width - labelWidth - buttonWidth - margin, row,
                 TRUE);
    ::MoveWindow(m_hBrowse, margin + width - buttonWidth, top, buttonWidth, row, TRUE);
    top += row + m_fonts.Scale(4);
    ::MoveWindow(m_hImageInfo, controlsLeft, top, width - labelWidth, row, TRUE);
    top += row;
    const int portsHeight = m_fonts.Scale(64);
    ::MoveWindow(m_labels[1], margin, top + m_fonts.Scale(4), labelWidth, row, TRUE);
    ::MoveWindow(m_hPorts, controlsLeft, top, width - labelWidth, portsHeight, TRUE);
    top += portsHeight + m_fonts.Scale(6);

    int left = margin;
    // Puts a control at left and top and moves left past it with a gap of 6. Both are captured by
    // reference, so changing them starts a new row.
    auto place = [&](HWND control, int controlWidth, int height) {
        ::MoveWindow(control, left, top, controlWidth, height, TRUE);
        left += controlWidth + m_fonts.Scale(6);
    };
    const int dropHeight = m_fonts.Scale(200); // a combo box's height includes its list
    place(m_labels[2], m_fonts.Scale(60), row);
    place(m_hProfile, m_fonts.Scale(200), dropHeight);
    place(m_labels[3], m_fonts.Scale(80), row);
    place(m_hSpeed, m_fonts.Scale(110), dropHeight);
    place(m_labels[4], m_fonts.Scale(100), row);
    const int chooseWidth = m_fonts.Scale(90);
    // The folder takes what the button leaves: at 96 DPI and a width of 1184, left is 588 and the
    // field gets 1192 - 588 - 90 - 6 = 508. The minimum of 120 lets the row run past the edge
    // rather than lose the field.
    place(m_hReportFolder,
          std::max(m_fonts.Scale(120), margin + width - left - chooseWidth - m_fonts.Scale(6)),
          row);
    place(m_hChooseFolder, chooseWidth, row);
    top += row + m_fonts.Scale(8);

    // The line's database takes what the pool leaves.
    left = margin;
    const int poolWidth = m_fonts.Scale(160);
    place(m_labels[5], m_fonts.Scale(70), row);
    // Leaves room for the pool's label, its field and two gaps, so the pool ends at the right
    // margin.
    place(m_hDatabase,
          std::max(m_fonts.Scale(160),
                   margin + width - left - m_fonts.Scale(100) - poolWidth - 2 * m_fonts.Scale(6)),
          row);
    place(m_labels[6], m_fonts.Scale(100), row);
    place(m_hSerialPool, poolWidth, row);
    top += row + m_fonts.Scale(8);

    const int buttonHeight = m_fonts.Scale(look::kActionButtonHeight);
    left = margin;
    place(m_hStart, m_fonts.Scale(look::kActionButtonWidth), buttonHeight);
    place(m_hStop, m_fonts.Scale(look::kActionButtonWidth), buttonHeight);
    ::MoveWindow(m_hMessage, left + m_fonts.Scale(10), top + m_fonts.Scale(10),
                 std::max(0, margin + width - left - m_fonts.Scale(10)), row, TRUE);
    return top + buttonHeight + m_fonts.Scale(8);
}
