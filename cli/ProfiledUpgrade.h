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

// One unit on one open port from the first step to the last: opens the port, runs the before
// steps, hands what they read and did not match to the transfer's handshake (which passes over
// the device's text up to its first 'C'), runs the transfer, then the after steps. Gives the
// unit's exit code: 5 when a before step failed, 8 when an after step did, else the transfer's.
// A port that did not open is the transfer's PortNotOpened, with its PortOpenError.
ExitCode RunWithSteps(CUpgradeTransfer& transfer, CCliObserver& observer,
                      const PortAddress& address, std::uint32_t baudRate, const UnitSteps& steps);
