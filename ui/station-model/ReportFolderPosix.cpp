// The XDG data home, as Qt's QStandardPaths::GenericDataLocation finds it, so that both station
// windows write their reports to one place.
#include "ui/station-model/ReportFolder.h"

#include <cstdlib>

std::string DefaultReportFolder() {
    std::string dataHome;
    // The XDG rules ignore a relative path.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
        dataHome = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        dataHome = std::string(home) + "/.local/share";
    else
        return {};
    return dataHome + "/upgrade-utility/reports";
}
