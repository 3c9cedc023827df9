#pragma once

#include "common/ProductInfo.h"

#include <string_view>

// The station window's own words, for both windows (Qt and Win32): the caption, the controls'
// labels, names and tips, the choosers' titles and filters and the event list's columns. What
// the window reports (tiles, totals, lines) and asks before closing is the model's.
namespace station_text {

inline constexpr std::string_view kWindowTitle = ProductInfo::kStationName;

// The set-up row's box.
inline constexpr std::string_view kSetup = "Set-up";

// A control's words: its label, whose '&' marks its access key; what a screen reader calls it
// where the label alone would not say enough; its tip.
struct ControlText {
    std::string_view label;
    std::string_view name;
    std::string_view tip;
};

inline constexpr ControlText kImage{"&Image", "Image file", {}};
inline constexpr ControlText kBrowse{"&Browse...", {}, {}};
inline constexpr ControlText kPorts{"&Ports", "Ports to serve", {}};
inline constexpr ControlText kProfile{
    "Pro&file",
    {},
    "Strict: the receiver answers exactly as expected.\n"
    "Tolerant: extra 'C' and padding are passed over.\n"
    "U-Boot: stops the autoboot, loads with loady, checks crc32."};
// After the profile chooser's tip, when the user has a profiles folder.
inline constexpr std::string_view kProfileFolderTip = "\nYour own profiles: NAME.toml in ";
inline constexpr ControlText kSpeed{"&Line speed", {}, {}};
inline constexpr ControlText kReportFolder{
    "&Report folder",
    {},
    "One JSON-lines file a day, named by the UTC date of its records: YYYY-MM-DD.jsonl"};
inline constexpr ControlText kChooseFolder{"C&hoose...", {}, {}};
inline constexpr ControlText kDatabase{
    "&Database", "Line database",
    "The line's database: an SQLite file's path (sqlite:PATH), or postgresql://HOST/NAME for a "
    "line of stations. Every unit's record goes into it as well. Empty: none"};
inline constexpr ControlText kSerialPool{
    "Serial p&ool", "Serial number pool",
    "Each unit takes the lowest free serial number of this pool in the line's database; a failed "
    "unit's number goes to the next unit. Empty: no serial numbers"};
inline constexpr ControlText kStart{"&Start", {}, "Start serving the chosen ports (F5)"};
inline constexpr ControlText kStop{
    "S&top", {}, "Stop: units in flight end as interrupted (Shift+F5)"};
inline constexpr ControlText kEvents{{}, "Last units", {}};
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
