#include "unit/UnitVerdict.h"

#include <algorithm>

UnitVerdict DecideUnitEnd(const UnitEndFacts& facts) {
    const UnitSequence& sequence = facts.sequence;
    UnitVerdict verdict;
    verdict.stage = facts.stage;
    verdict.bytesAcked = std::min(facts.bytesAcked, facts.payloadBytes);
    verdict.retries = facts.retries;
    verdict.verified = sequence.verified;
    if (facts.couldNotStart || (facts.hasSteps && !sequence.transferRan)) {
        // The unit ended before its transfer: among the before steps, or before them.
        verdict.stage = UnitStage::Connect;
        verdict.bytesAcked = 0;
        verdict.retries = 0;
    }
    if (sequence.failedPhase)
        verdict.step = sequence.failed.step;

    const bool stepFailed =
        sequence.failedPhase && sequence.failed.outcome == ConversationOutcome::Failed;
    if (facts.couldNotStart) {
        verdict.result = UnitResult::Failed;
        verdict.exitCode = ExitCode::TransferError;
    } else if (stepFailed && !facts.stopRequested) {
        verdict.result = UnitResult::Failed;
        const bool after = *sequence.failedPhase == StepPhase::After;
        verdict.exitCode = after ? ExitCode::NotConfirmed : ExitCode::ConnectFailed;
        if (after)
            verdict.bytesAcked = facts.payloadBytes; // the device took the image; only its proof
                                                     // is missing
    } else if (sequence.failedPhase) {
        // A step's wait ended by the stop.
        verdict.result = UnitResult::Interrupted;
        verdict.exitCode = ExitCode::Interrupted;
    } else if (facts.outcome == UpgradeOutcome::Succeeded && !facts.payloadChanged) {
        verdict.result = UnitResult::Passed;
        verdict.exitCode = ExitCode::Success;
        verdict.bytesAcked = facts.payloadBytes;
    } else if (facts.stopRequested) {
        // Whatever the cancelled reads made of it, the unit did not run to its end.
        verdict.result = UnitResult::Interrupted;
        verdict.exitCode = ExitCode::Interrupted;
    } else {
        // A transfer that went through with bytes other than those judged is a failure too.
        verdict.result = UnitResult::Failed;
        verdict.exitCode = facts.outcome == UpgradeOutcome::Succeeded ? ExitCode::TransferError
                                                                      : ExitCodeFor(facts.outcome);
    }
    return verdict;
}
