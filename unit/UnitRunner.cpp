#include "unit/UnitRunner.h"

#include "profile/SerialConversationLine.h"
#include "serial/SerialPort.h"

#include <algorithm>
#include <string>

namespace {

bool HasVerify(const std::vector<ProfileStep>& steps) {
    return std::any_of(steps.begin(), steps.end(),
                       [](const ProfileStep& step) { return step.verify; });
}

// Proven only when every list that holds a verify step ran to its end. The before steps always
// run, so their result says whether they hold one; the after steps may not have run.
std::optional<bool> Verified(const UnitSteps& steps, const ConversationResult& before,
                             const ConversationResult& after, bool afterRan) {
    if (!before.verified && !HasVerify(steps.after))
        return std::nullopt;
    const bool beforeProved =
        before.outcome == ConversationOutcome::Passed && before.verified.value_or(true);
    const bool afterProved =
        !HasVerify(steps.after) || (afterRan && after.verified.value_or(false));
    return beforeProved && afterProved;
}

} // namespace

UnitSequence RunUnitSequence(CSerialPort& port, CUpgradeTransfer& transfer, const UnitSteps& steps,
                             CUpgradeTransfer::Request request, IConversationObserver& observer,
                             const std::function<bool()>& afterStepsMayRun) {
    UnitSequence sequence;
    if (!port.IsOpen()) {
        transfer.RunOn(port, CUpgradeTransfer::Request::NotSeen);
        sequence.transferRan = true;
        sequence.transferBaudRate = port.BaudRate();
        return sequence;
    }

    CSerialConversationLine line(port);
    const CSteadyConversationClock clock;
    CConversation conversation(line, clock);
    conversation.SetObserver(&observer);
    CVariables variables = steps.variables;
    conversation.SetVariables(&variables);
    // A baud step holds for this unit only: the next starts at the rate the port was given.
    const std::uint32_t startRate = port.BaudRate();
    const ConversationResult before = conversation.Run(StepPhase::Before, steps.before);
    ConversationResult after;
    bool afterRan = false;
    if (before.outcome != ConversationOutcome::Passed) {
        sequence.failedPhase = StepPhase::Before;
        sequence.failed = before;
    } else {
        // What the device said after the last match may already hold its first 'C'.
        const std::string unmatched = conversation.TakeUnmatched();
        port.PutBack(reinterpret_cast<const std::uint8_t*>(unmatched.data()), unmatched.size());
        transfer.SetTextBeforeRequest(!steps.before.empty());
        sequence.transferBaudRate = port.BaudRate();
        transfer.RunOn(port, steps.before.empty() ? request : CUpgradeTransfer::Request::NotSeen);
        sequence.transferRan = true;
        // The transfer reads exactly its protocol bytes, so whatever the device says next is
        // still on the line for the after steps.
        if (transfer.LastOutcome() == UpgradeOutcome::Succeeded && afterStepsMayRun()) {
            after = conversation.Run(StepPhase::After, steps.after);
            afterRan = true;
            if (after.outcome != ConversationOutcome::Passed) {
                sequence.failedPhase = StepPhase::After;
                sequence.failed = after;
            }
        }
    }
    sequence.verified = Verified(steps, before, after, afterRan);
    sequence.captured = conversation.Captured();
    sequence.capturedCut = conversation.CapturedCut();
    if (port.BaudRate() != startRate && !port.ChangeBaudRate(startRate))
        port.SetBaudRate(startRate); // closed meanwhile: the next Open sets it
    return sequence;
}
