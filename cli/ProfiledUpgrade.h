#pragma once

#include "image/ImageVerdict.h"
#include "profile/DeviceProfile.h"
#include "profile/UnitSteps.h"
#include "profile/Variables.h"
#include "serial/PortAddress.h"
#include "transfer/ExitCode.h"

#include <cstdint>
#include <string>
#include <vector>

class CCliObserver;
class CUpgradeTransfer;

// The built-in variables of the one unit upgrade-cli serves on port (as the operator wrote it),
// from an image judged with its payload hashed.
PayloadFacts SingleUnitFacts(const JudgedImage& judged, const std::string& port);

// The one unit of upgrade-cli's single run with a profile's steps: opens the port and runs the
// unit's sequence on it (RunUnitSequence). Gives the unit's exit code as DecideUnitEnd gives it:
// 5 when a before step failed, 8 when an after step did, 130 when one was interrupted, else the
// transfer's. A port that did not open is the transfer's PortNotOpened, with its PortOpenError.
ExitCode RunWithSteps(CUpgradeTransfer& transfer, CCliObserver& observer,
                      const PortAddress& address, std::uint32_t baudRate, const UnitSteps& steps);
