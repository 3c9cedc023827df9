/*
 * Runs the station's list of last units as a Win32 list view in report mode. Create makes the
 * control and its columns, SizeColumns sets their widths by the fonts' scale, and Show replaces
 * all rows with those of the model's event list.
 */
#include "ui/win32-station/Win32EventList.h"

#include "ui/station-model/StationWindowText.h"
#include "ui/win32-station/Win32Text.h"

#include <commctrl.h>

#include <iterator>

namespace win32_events {

HWND Create(HWND parent, int id) {
    const auto instance = reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE));
    HWND list = ::CreateWindowExW(
        WS_EX_CLIENTEDGE, WC_LISTVIEWW, WideOf(station_text::kEvents.name).c_str(),
        WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_NOSORTHEADER | LVS_SHOWSELALWAYS, 0,
        0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    int index = 0;
    for (const std::string_view name : station_text::kEventColumns) {
        // A copy of its own, since pszText wants a writable pointer.
        std::wstring text = WideOf(name);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT;
        column.pszText = text.data();
        ListView_InsertColumn(list, index++, &column);
    }
    return list;
}

void SizeColumns(HWND list, const CWin32Fonts& fonts) {
    const int last = static_cast<int>(std::size(station_text::kEventColumns)) - 1;
    // With four columns the widths are 70, 70, 70 and 200 before scaling; the result comes last
    // and needs the most room.
    for (int i = 0; i <= last; ++i)
        ListView_SetColumnWidth(list, i, fonts.Scale(i == last ? 200 : 70));
}

void Show(HWND list, const CEventList& events) {
    ::SendMessageW(list, WM_SETREDRAW, FALSE, 0);
    // Rebuilt from nothing while redrawing is off, so the list does not flicker through its empty
    // state.
    ListView_DeleteAllItems(list);
    int index = 0;
    for (const EventRow& row : events.Rows()) {
        std::wstring time = WideOf(row.time);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = index;
        item.pszText = time.data();
        ListView_InsertItem(list, &item);
        // The time is the item's own text in column 0, so columns 1 to 3 take cells 0 to 2.
        std::wstring cells[] = {WideOf(row.port), std::to_wstring(row.unit), WideOf(row.result)};
        for (int column = 1; column <= 3; ++column)
            ListView_SetItemText(list, index, column, cells[column - 1].data());
        ++index;
    }
    ::SendMessageW(list, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(list, nullptr, TRUE);
}

} // namespace win32_events
