#pragma once

#include <string>

// Where the station's windows put their reports when the operator chose no folder, UTF-8:
// $XDG_DATA_HOME/upgrade-utility/reports (~/.local/share when unset) on Linux,
// %LOCALAPPDATA%\upgrade-utility\reports on Windows. One implementation per system; empty when
// the environment names no home for it.
std::string DefaultReportFolder();
