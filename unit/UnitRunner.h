#pragma once

#include "profile/Conversation.h"
#include "profile/UnitSteps.h"
#include "transfer/UpgradeTransfer.h"
#include "unit/UnitEvents.h"
#include "unit/UnitVerdict.h"

#include <functional>

class CSerialPort;

// One unit's sequence on one port that the caller opened and keeps: the before steps, the
// transfer, the after steps. What the before steps read and did not match is handed to the
// transfer's handshake (it may hold the device's first 'C'), and the transfer passes over the
// device's text up to its request when there were before steps. The after steps run only when
// the transfer succeeded and afterStepsMayRun() says so (the station's check of the bytes sent).
// A port that is not open runs the transfer alone, which tells the operator so as for a port it
// opens itself. Steps are told to observer as they start, pass and fail.
UnitSequence RunUnitSequence(CSerialPort& port, CUpgradeTransfer& transfer, const UnitSteps& steps,
                             CUpgradeTransfer::Request request, IConversationObserver& observer,
                             const std::function<bool()>& afterStepsMayRun);
