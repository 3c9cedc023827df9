#pragma once

#include "common/ProductInfo.h"

#include <string_view>

// The station window's own words, for both windows (Qt and Win32): the caption, the controls'
// labels and names, the tips, the choosers' titles and filters and the event list's columns.
// What the window reports (tiles, totals, lines) and asks before closing is the model's. A '&' marks the next letter as
// the control's access key, as both toolkits read it.
namespace station_text {

inline constexpr std::string_view kWindowTitle = ProductInfo::kStationName;

inline constexpr std::string_view kSetup = "Set-up";
inline constexpr std::string_view kImageLabel = "&Image";
inline constexpr std::string_view kImageName = "Image file";
inline constexpr std::string_view kBrowse = "&Browse...";
inline constexpr std::string_view kPortsLabel = "&Ports";
inline constexpr std::string_view kPortsName = "Ports to serve";
inline constexpr std::string_view kProfileLabel = "Pro&file";
// The profile chooser's tip; the user's profiles folder follows it when there is one.
inline constexpr std::string_view kProfileTip =
    "Strict: the receiver answers exactly as expected.\n"
    "Tolerant: extra 'C' and padding are passed over.\n"
    "U-Boot: stops the autoboot, loads with loady, checks crc32.";
inline constexpr std::string_view kProfileFolderTip = "\nYour own profiles: NAME.toml in ";
inline constexpr std::string_view kSpeedLabel = "&Line speed";
inline constexpr std::string_view kReportFolderLabel = "&Report folder";
inline constexpr std::string_view kReportFolderTip =
    "One JSON-lines file a day, named by the UTC date of its records: YYYY-MM-DD.jsonl";
inline constexpr std::string_view kChooseFolder = "C&hoose...";
inline constexpr std::string_view kStart = "&Start";
inline constexpr std::string_view kStartTip = "Start serving the chosen ports (F5)";
inline constexpr std::string_view kStop = "S&top";
inline constexpr std::string_view kStopTip = "Stop: units in flight end as interrupted (Shift+F5)";

inline constexpr std::string_view kEventsName = "Last units";
inline constexpr std::string_view kEventColumns[] = {"Time", "Port", "Unit", "Result"};

// A file chooser's filter: what it is called and the files it shows.
struct FileFilter {
    std::string_view name;
    std::string_view pattern;
};

inline constexpr std::string_view kImageChooserTitle = "Firmware image";
inline constexpr FileFilter kImageFilters[] = {{"All files", "*"}};
inline constexpr std::string_view kProfileChooserTitle = "Device profile";
inline constexpr FileFilter kProfileFilters[] = {{"Device profiles", "*.toml"}, {"All files", "*"}};
inline constexpr std::string_view kFolderChooserTitle = "Report folder";

} // namespace station_text
