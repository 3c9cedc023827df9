#pragma once

#include "ui/station-model/StationWindowText.h"

#include <windows.h>

#include <span>
#include <string>
#include <string_view>

// The system's choosers, as the station window asks them. Each waits until the operator has
// chosen and returns the path, or nothing when the operator cancelled.

// A file to open, among filters, starting at start.
std::wstring AskForFile(HWND owner, std::string_view title,
                        std::span<const station_text::FileFilter> filters,
                        const std::wstring& start);

// A folder, starting in start when it exists.
std::wstring AskForFolder(HWND owner, std::string_view title, const std::wstring& start);
