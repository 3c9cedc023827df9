#include "cli/ProfiledUpgrade.h"

#include "cli/CliObserver.h"
#include "profile/Conversation.h"
#include "profile/SerialConversationLine.h"
#include "serial/SerialPort.h"
#include "transfer/UpgradeTransfer.h"

#include <string>
#include <utility>

PayloadFacts SingleUnitFacts(const JudgedImage& judged, const std::string& port) {
    PayloadFacts facts;
    facts.payloadSize = judged.payloadBytes;
    facts.payloadCrc32 = judged.payloadCrc32.value_or(0);
    facts.payloadSha256 = judged.PayloadSha256();
    facts.imageVersion = ImageVersionDigits(judged.version);
    facts.unit = std::to_string(1); // the only unit of this run
    facts.port = port;
    return facts;
}

namespace {

// The exit code of a list of steps that did not pass; Cancelled only comes from a stop.
ExitCode StepsFailed(CCliObserver& observer, const ConversationResult& result, ExitCode failed) {
    if (result.outcome == ConversationOutcome::Cancelled)
        return ExitCode::Interrupted;
    observer.OnStepFailed(result.message);
    return failed;
}

} // namespace

ExitCode RunWithSteps(CUpgradeTransfer& transfer, CCliObserver& observer,
                      const PortAddress& address, std::uint32_t baudRate, const UnitSteps& steps) {
    CSerialPort port;
    port.SetBaudRate(baudRate);
    if (port.Open(address) != OpenResult::Opened) {
        // The transfer tells the operator, as it does for a port it opens itself.
        transfer.RunOn(port, CUpgradeTransfer::Request::NotSeen);
        return ExitCodeFor(transfer.LastOutcome());
    }

    CSerialConversationLine line(port);
    const CSteadyConversationClock clock;
    CConversation conversation(line, clock);
    conversation.SetObserver(&observer);
    const ConversationResult before = conversation.Run(StepPhase::Before, steps.before);
    if (before.outcome != ConversationOutcome::Passed)
        return StepsFailed(observer, before, ExitCode::ConnectFailed);

    // What the device said after the last match may already hold its first 'C'.
    const std::string unmatched = conversation.TakeUnmatched();
    port.PutBack(reinterpret_cast<const std::uint8_t*>(unmatched.data()), unmatched.size());
    transfer.SetTextBeforeRequest(!steps.before.empty());
    transfer.RunOn(port, CUpgradeTransfer::Request::NotSeen);
    observer.Finish();
    if (transfer.LastOutcome() != UpgradeOutcome::Succeeded)
        return ExitCodeFor(transfer.LastOutcome());

    // The transfer reads exactly its protocol bytes, so whatever the device says next is still
    // on the line for the after steps.
    const ConversationResult after = conversation.Run(StepPhase::After, steps.after);
    if (after.outcome != ConversationOutcome::Passed)
        return StepsFailed(observer, after, ExitCode::NotConfirmed);
    return ExitCode::Success;
}
