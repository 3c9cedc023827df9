/*
 * Checks DecideUnitEnd, which turns the facts gathered about one unit into a result, exit code,
 * stage, byte count and step name. StepEnded and TransferOnly build the sequence part, Facts adds
 * what the transfer reported, and With sets the flags for a stop, a changed payload or a failed
 * start. One table pairs such facts with the expected verdict, and a single loop compares them
 * field by field.
 */
#include "unit/UnitVerdict.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Not a multiple of 1024, and larger than the partial counts in the table, so a count passed
// through, one raised to the full payload and one capped at it can be told apart.
constexpr std::uint64_t kPayload = 5000;

// A sequence whose list failed (or was cancelled) at the step named.
UnitSequence StepEnded(StepPhase phase, ConversationOutcome outcome, const char* step) {
    UnitSequence sequence;
    // Steps of the After phase follow the transfer, so a failure there implies that it ran; a
    // failure in the Before phase means it never began.
    sequence.transferRan = phase == StepPhase::After;
    sequence.failedPhase = phase;
    sequence.failed.outcome = outcome;
    sequence.failed.step = step;
    sequence.verified = false;
    return sequence;
}

// No step failed here, so the transfer's own outcome decides the verdict.
UnitSequence TransferOnly() {
    UnitSequence sequence;
    sequence.transferRan = true;
    return sequence;
}

struct EndCase {
    const char* name;
    UnitEndFacts facts;
    UnitResult result;
    ExitCode exitCode;
    UnitStage stage;
    std::uint64_t bytesAcked;
    const char* step;
};

// Retries are fixed at 3, a non-zero value, so that the test can see whether the verdict kept or
// dropped them.
UnitEndFacts Facts(UnitSequence sequence, UpgradeOutcome outcome, UpgradeStage stage,
                   std::uint64_t bytesAcked, bool hasSteps = true) {
    UnitEndFacts facts;
    facts.hasSteps = hasSteps;
    facts.sequence = std::move(sequence);
    facts.outcome = outcome;
    facts.stage = stage;
    facts.bytesAcked = bytesAcked;
    facts.payloadBytes = kPayload;
    facts.retries = 3;
    return facts;
}

// Takes the facts by value and returns the altered copy, so it can wrap a Facts call inside a
// table row.
UnitEndFacts With(UnitEndFacts facts, bool stopRequested, bool payloadChanged,
                  bool couldNotStart = false) {
    facts.stopRequested = stopRequested;
    facts.payloadChanged = payloadChanged;
    facts.couldNotStart = couldNotStart;
    return facts;
}

// Each way a unit can end: the verdict its record and the single run's exit code take.
TEST(UnitEnd, IsDecidedFromTheSequenceTheTransferAndTheStop) {
    using enum UpgradeOutcome;
    const StepPhase before = StepPhase::Before;
    const StepPhase after = StepPhase::After;
    // Several rows feed in misleading transfer facts on purpose. With "before 2" failed, the
    // transfer still says Succeeded, End and 5000 bytes, yet the verdict must be Connect and 0.
    // With "after 3" failed, 4096 acknowledged bytes become 5000, because the image was taken in
    // full. An acknowledged count of 6024 is capped at 5000. A stop turns a failed step or
    // transfer into Interrupted, while a cancelled step gives Interrupted even without the stop
    // flag.
    const EndCase cases[] = {
        {"passed", Facts(TransferOnly(), Succeeded, UnitStage::End, kPayload, false),
         UnitResult::Passed, ExitCode::Success, UnitStage::End, kPayload, ""},
        {"transfer failed", Facts(TransferOnly(), Failed, UnitStage::Data, 2048, false),
         UnitResult::Failed, ExitCode::TransferError, UnitStage::Data, 2048, ""},
        {"no request", Facts(TransferOnly(), ConnectFailed, UnitStage::Connect, 0, false),
         UnitResult::Failed, ExitCode::ConnectFailed, UnitStage::Connect, 0, ""},
        {"port did not open", Facts(TransferOnly(), PortNotOpened, UnitStage::Connect, 0),
         UnitResult::Failed, ExitCode::CannotOpenPort, UnitStage::Connect, 0, ""},
        // A stale transfer of an earlier unit does not count for one that ended in its steps.
        {"before step failed",
         Facts(StepEnded(before, ConversationOutcome::Failed, "before 2"), Succeeded,
               UnitStage::End, kPayload),
         UnitResult::Failed, ExitCode::ConnectFailed, UnitStage::Connect, 0, "before 2"},
        {"after step failed: the device took the image",
         Facts(StepEnded(after, ConversationOutcome::Failed, "after 3"), Succeeded, UnitStage::End,
               4096),
         UnitResult::Failed, ExitCode::NotConfirmed, UnitStage::End, kPayload, "after 3"},
        {"step cancelled",
         Facts(StepEnded(after, ConversationOutcome::Cancelled, "after 1"), Succeeded,
               UnitStage::End, kPayload),
         UnitResult::Interrupted, ExitCode::Interrupted, UnitStage::End, kPayload, "after 1"},
        {"step failed as the stop came",
         With(Facts(StepEnded(before, ConversationOutcome::Failed, "before 1"), Failed,
                    UnitStage::Connect, 0),
              true, false),
         UnitResult::Interrupted, ExitCode::Interrupted, UnitStage::Connect, 0, "before 1"},
        {"transfer cut short by the stop",
         With(Facts(TransferOnly(), Failed, UnitStage::Data, 1024, false), true, false),
         UnitResult::Interrupted, ExitCode::Interrupted, UnitStage::Data, 1024, ""},
        {"the bytes sent differ from those judged",
         With(Facts(TransferOnly(), Succeeded, UnitStage::End, kPayload, false), false, true),
         UnitResult::Failed, ExitCode::TransferError, UnitStage::End, kPayload, ""},
        {"could not start",
         With(Facts(UnitSequence{}, Succeeded, UnitStage::End, kPayload, false), false, false,
              true),
         UnitResult::Failed, ExitCode::TransferError, UnitStage::Connect, 0, ""},
        {"more acknowledged than the payload",
         Facts(TransferOnly(), Failed, UnitStage::Eot, kPayload + 1024, false), UnitResult::Failed,
         ExitCode::TransferError, UnitStage::Eot, kPayload, ""},
    };
    for (const EndCase& c : cases) {
        // Names the row in any failure below, since all the rows share the same expectations.
        SCOPED_TRACE(c.name);
        const UnitVerdict verdict = DecideUnitEnd(c.facts);
        EXPECT_EQ(verdict.result, c.result);
        EXPECT_EQ(verdict.exitCode, c.exitCode);
        EXPECT_EQ(verdict.stage, c.stage);
        EXPECT_EQ(verdict.bytesAcked, c.bytesAcked);
        EXPECT_EQ(verdict.step, c.step);
        // Retries count only where the transfer ran.
        const bool transferCounted =
            !c.facts.couldNotStart && (!c.facts.hasSteps || c.facts.sequence.transferRan);
        // For example, "before step failed" has steps but no transfer, so its 3 retries must come
        // out as 0, while "after step failed" keeps all 3. A unit that could not start gives 0
        // even though it has no steps.
        EXPECT_EQ(verdict.retries, transferCounted ? 3u : 0u);
        EXPECT_EQ(verdict.verified, c.facts.sequence.verified);
    }
}

} // namespace
