#pragma once

#include "ui/station-model/EventList.h"
#include "ui/win32-station/Win32Fonts.h"

#include <windows.h>

// The last units of a run in a list view, newest first, a row each: time, port, unit and result.
namespace win32_events {

// Makes the list in parent, named for screen readers, with its columns.
HWND Create(HWND parent, int id);
// The columns' widths at the fonts' DPI.
void SizeColumns(HWND list, const CWin32Fonts& fonts);
// The rows as the model keeps them.
void Show(HWND list, const CEventList& events);

} // namespace win32_events
