// On Windows every serial device gets a COM number of its own from the system, which Device
// Manager shows and lets the operator change, so there is nothing for upgrade-cli to list or map.

#include "cli/PortListing.h"
#include "cli/PortMapping.h"
#include "transfer/ExitCode.h"

#include <cstdio>

namespace {

int NotNeeded(const char* option) {
    std::fprintf(stderr,
                 "upgrade-cli: %s is for Linux; on Windows each adapter has a COM number of its "
                 "own, shown and changed in Device Manager\n",
                 option);
    return ExitStatus(ExitCode::Usage);
}

} // namespace

int ListPortsCommand() {
    return NotNeeded("--list-ports");
}

int MapPortCommand(std::string_view /*port*/, std::string_view /*device*/) {
    return NotNeeded("--map-port");
}
