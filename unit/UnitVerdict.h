#pragma once

#include "profile/Conversation.h"
#include "profile/DeviceProfile.h"
#include "transfer/ExitCode.h"
#include "transfer/UpgradeEvents.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How one unit ended.
enum class UnitResult { Passed, Failed, Interrupted };

// Where a unit ended: the transfer's stage, Connect also for a unit that ended among the before
// steps or before them, End for every passed unit.
using UnitStage = UpgradeStage;

// What a unit's sequence did on its port: the before steps, the transfer, the after steps.
struct UnitSequence {
    bool transferRan = false;
    std::optional<StepPhase> failedPhase; // the list whose step failed or was cancelled
    ConversationResult failed;            // that list's result
    // Whether the verify steps all passed: none when the steps have none, false when one failed
    // or was not reached.
    std::optional<bool> verified;
    std::uint32_t transferBaudRate = 0; // the line speed the transfer ran at; 0 when it did not
    // What the match steps captured, in the order first made.
    std::vector<std::pair<std::string, std::string>> captured;
    // The names among captured whose value was cut at the most of a line that is searched.
    std::vector<std::string> capturedCut;
};

// Everything a unit's end is decided from.
struct UnitEndFacts {
    bool couldNotStart = false; // the image changed before the unit, or its steps could not be
                                // made: nothing went on the line
    bool hasSteps = false;
    UnitSequence sequence;
    UpgradeOutcome outcome = UpgradeOutcome::NotRun; // the transfer's, when it ran
    UpgradeStage stage = UpgradeStage::Connect;      // where the transfer ended
    std::uint64_t bytesAcked = 0;
    std::uint64_t payloadBytes = 0;
    std::uint32_t retries = 0;
    bool stopRequested = false;
    bool payloadChanged = false; // the bytes read for the unit differ from those judged
};

// The unit's end as its record keeps it.
struct UnitVerdict {
    UnitResult result = UnitResult::Failed;
    ExitCode exitCode = ExitCode::TransferError;
    UnitStage stage = UnitStage::Connect;
    std::uint64_t bytesAcked = 0; // the whole payload when the device took it
    std::uint32_t retries = 0;
    std::string step; // "after 3" where a step failed or was cancelled; empty otherwise
    std::optional<bool> verified;
};

// A failed before step is exit 5 (connect failed), a failed after step 8 (the image went over,
// unproven); a step ended by the stop, or a transfer cut short by it, is an interrupted unit; a
// transfer whose bytes differ from those judged never passes.
UnitVerdict DecideUnitEnd(const UnitEndFacts& facts);
