#pragma once

#include "profile/UnitSteps.h"
#include "serial/PortAddress.h"
#include "transfer/ExitCode.h"

#include <cstdint>

class CCliObserver;
class CUpgradeTransfer;

// The one unit of upgrade-cli's single run with a profile's steps: opens the port and runs the
// unit's sequence on it (RunUnitSequence). Gives the unit's exit code as DecideUnitEnd gives it:
// 5 when a before step failed, 8 when an after step did, 130 when one was interrupted, else the
// transfer's. A port that did not open is the transfer's PortNotOpened, with its PortOpenError.
ExitCode RunWithSteps(CUpgradeTransfer& transfer, CCliObserver& observer,
                      const PortAddress& address, std::uint32_t baudRate, const UnitSteps& steps);
