/*
 * Asks gethostname, keeping the buffer's last byte zero in case the name is cut.
 */
#include "station/HostName.h"

#include <unistd.h>

std::string HostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0')
        return std::string("station");
    return std::string(name);
}
