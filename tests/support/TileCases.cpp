// Every state the station tells of a port and what its tile shows then, from the observer's
// calls as the station's workers make them.
#include "tests/support/TileCases.h"

namespace {

using namespace tile_palette;

// How the uboot profile's verify step fails when the device's CRC differs.
constexpr const char* kFailedStepText =
    "Step after 3 failed: the device said \"crc32 for 41000000 ... 410005db ==> 00000000\"";

} // namespace

// Passes the state on for port 0 and returns the script, so that a case can chain its calls in the
// order a worker makes them. That order is part of each case: the same calls in another order may
// call for a different tile.
CPortScript& CPortScript::State(PortState state, std::string_view detail) {
    m_observer.OnPortState(0, state, detail);
    return *this;
}

// While a port is upgrading, the cases expect the latest status line as the tile's hint.
CPortScript& CPortScript::Line(std::string_view line) {
    m_observer.OnStatusLine(0, line);
    return *this;
}

// A step line is the text of a step still running. The cases expect it among the details, in place
// of the progress, until a status line ends the step.
CPortScript& CPortScript::Step(std::string_view text) {
    m_observer.OnStepLine(0, text);
    return *this;
}

// Both values are byte counts, the acknowledged part first: 4096 and 8192 are expected to read
// "4.0 KiB of 8.0 KiB".
CPortScript& CPortScript::Progress(std::uint64_t acked, std::uint64_t payload) {
    m_observer.OnProgress(0, acked, payload);
    return *this;
}

// Each call reports one repeat, and the counters are expected to add one for it whatever the block
// or the reason.
CPortScript& CPortScript::Resent(ResentBlock block) {
    // A data block refused, or anything else not answered.
    m_observer.OnBlockResent(0, block == ResentBlock::Data
                                    ? BlockResend{block, 3, ResendReason::Refused, 1, 10, 0}
                                    : BlockResend{block, 0, ResendReason::NoAnswer, 1, 10, 4});
    return *this;
}

CPortScript& CPortScript::Serial(std::string_view serial) {
    m_observer.OnSerialTaken(0, serial);
    return *this;
}

// Reports a finished unit together with its tallies. It does not change the port's state, so a
// script follows it with the State call that belongs to the result.
CPortScript& CPortScript::Unit(UnitResult result, std::string status,
                               std::optional<bool> verified) {
    UnitRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = "COM1";
    // Incremented before use, so the first unit of a script is number 1.
    record.unit = ++m_nUnits;
    record.result = result;
    record.status = std::move(status);
    // Three values are possible: unset, false and true. Only true is expected to add "verified" to
    // the words and a Verified counter.
    record.verified = verified;
    // The book must hear of the unit before the observer does, because the tallies passed along
    // have to include it: the first passed unit already shows "Passed 1".
    m_book.Started(0);
    m_book.Finished(0, record);
    m_observer.OnUnitFinished(0, record, m_book.Port(0), m_book.Run());
    return *this;
}

// Each entry is filled by position, so its values must keep the order of TileCase's fields: name,
// script, words, band colour, text colour, details, hint, counters. An added field needs its place
// in every entry.
std::span<const TileCase> TileCases() {
    // Made on first use: the tests that run them may be registered before this file's statics.
    static const TileCase kTileCases[] = {
        {"Opening",
         [](CPortScript&) {},
         "Opening the port",
         kNeutralBand,
         kNeutralText,
         {},
         "",
         "Passed 0    Failed 0"},
        {"Waiting",
         [](CPortScript& p) { p.State(PortState::Waiting); },
         "Waiting for a device",
         kNeutralBand,
         kNeutralText,
         {},
         "Connect the next device",
         "Passed 0    Failed 0"},
        {"Upgrading",
         [](CPortScript& p) {
             p.Line("Upgrade successful!"); // the last unit's, not to be shown again
             // Entering Upgrading has to drop the line before it; the hint expected at the end
             // comes from the Line call that follows.
             p.State(PortState::Upgrading)
                 .Progress(0, 8192)
                 .Line("Upgrading....")
                 .Progress(4096, 8192);
         },
         "Upgrading",
         kBusyBand,
         kLightText,
         {"4.0 KiB of 8.0 KiB"},
         "Upgrading....",
         "Passed 0    Failed 0"},
        {"UpgradingInAStep",
         [](CPortScript& p) {
             // Without a running step this progress would show as "0 bytes of 8.0 KiB", as the
             // next case does; here the step's text takes its place.
             p.State(PortState::Upgrading).Progress(0, 8192);
             // The finished step's line stays as the hint while the next step fills the detail
             // line.
             p.Line("Waiting for \"=> \"... Done.").Step("Verifying....");
         },
         "Upgrading",
         kBusyBand,
         kLightText,
         {"Verifying...."},
         "Waiting for \"=> \"... Done.",
         "Passed 0    Failed 0"},
        {"UpgradingAfterAStepEnded",
         [](CPortScript& p) {
             p.State(PortState::Upgrading).Progress(0, 8192);
             // The status line repeats the step's text with its ending, which closes the step, so
             // the detail line goes back to the progress.
             p.Step("Waiting for \"=> \"...").Line("Waiting for \"=> \"... Done.");
         },
         "Upgrading",
         kBusyBand,
         kLightText,
         {"0 bytes of 8.0 KiB"},
         "Waiting for \"=> \"... Done.",
         "Passed 0    Failed 0"},
        {"VerifyingAfterTheTransfer",
         [](CPortScript& p) {
             // Even with all 8192 bytes acknowledged, the running step is expected instead of a
             // full progress count. No status line was sent, so the hint is empty.
             p.State(PortState::Upgrading).Progress(8192, 8192).Step("Verifying....");
         },
         "Upgrading",
         kBusyBand,
         kLightText,
         {"Verifying...."},
         "",
         "Passed 0    Failed 0"},
        {"PassedDeviceStillThere",
         [](CPortScript& p) {
             p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Upgrade successful!");
             // Leaving after a result keeps that result on the tile, since the operator still has
             // to take the device away. Without a result the same state reads "Waiting for the
             // device to leave", as a later case shows.
             p.State(PortState::Passed).State(PortState::Leaving);
         },
         "Passed",
         kPassedBand,
         kLightText,
         {},
         "Remove the device",
         "Passed 1    Failed 0"},
        {"PassedVerified",
         [](CPortScript& p) {
             p.State(PortState::Upgrading)
                 .Unit(UnitResult::Passed, "Verifying.... Verified.", true);
             // The state alone says nothing of the check; "verified" in the words can only come
             // from the record sent before it.
             p.State(PortState::Passed);
         },
         "Passed \u00b7 verified",
         kPassedBand,
         kLightText,
         {},
         "Remove the device",
         "Passed 1    Failed 0    Verified 1"},
        {"WaitingAfterAVerifiedUnit",
         [](CPortScript& p) {
             p.State(PortState::Upgrading)
                 .Unit(UnitResult::Passed, "Verifying.... Verified.", true);
             // Waiting moves the result from the words to a detail line and brings back the
             // neutral band, while the counters keep their values.
             p.State(PortState::Passed).State(PortState::Waiting);
         },
         "Waiting for a device",
         kNeutralBand,
         kNeutralText,
         {"Last unit: passed \u00b7 verified"},
         "Connect the next device",
         "Passed 1    Failed 0    Verified 1"},
        {"PassedWithoutAVerifyStep",
         [](CPortScript& p) {
             // False must look the same as unset on a passed unit: plain "Passed", and no
             // "Verified 0" among the counters.
             p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Upgrade successful!", false);
             p.State(PortState::Passed);
         },
         "Passed",
         kPassedBand,
         kLightText,
         {},
         "Remove the device",
         "Passed 1    Failed 0"},
        {"PassedDeviceGone",
         [](CPortScript& p) {
             p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Upgrade successful!");
             // Goes through all the states after a pass, so the result has to survive Leaving
             // before Waiting turns it into the last unit's line.
             p.State(PortState::Passed).State(PortState::Leaving).State(PortState::Waiting);
         },
         "Waiting for a device",
         kNeutralBand,
         kNeutralText,
         {"Last unit: passed"},
         "Connect the next device",
         "Passed 1    Failed 0"},
        {"Failed",
         [](CPortScript& p) {
             // The reason is given twice, as the record's status and as the state's detail, yet
             // the tile is expected to show it once.
             p.State(PortState::Upgrading).Unit(UnitResult::Failed, "Error occurs!");
             p.State(PortState::Failed, "Error occurs!");
         },
         "Failed",
         kFailedBand,
         kLightText,
         {"Error occurs!"},
         "Remove the device",
         "Passed 0    Failed 1"},
        {"FailedInAStep",
         [](CPortScript& p) {
             // The line ending in "Failed." closes the step, so "Verifying...." must not remain
             // among the details.
             p.State(PortState::Upgrading).Step("Verifying....").Line("Verifying.... Failed.");
             // The long reason arrives as a status line, in the record and as the state's detail;
             // it is expected as one detail line, with the hint telling the operator what to do.
             p.Line(kFailedStepText).Unit(UnitResult::Failed, kFailedStepText, false);
             p.State(PortState::Failed, kFailedStepText);
         },
         "Failed",
         kFailedBand,
         kLightText,
         {kFailedStepText},
         "Remove the device",
         "Passed 0    Failed 1"},
        {"FailedDeviceGone",
         [](CPortScript& p) {
             p.State(PortState::Upgrading).Unit(UnitResult::Failed, "Error occurs!");
             p.State(PortState::Failed, "Error occurs!").State(PortState::Leaving);
             // The state carries no detail here, so the reason in "Last unit: failed (Error
             // occurs!)" must be remembered from before.
             p.State(PortState::Waiting);
         },
         "Waiting for a device",
         kNeutralBand,
         kNeutralText,
         {"Last unit: failed (Error occurs!)"},
         "Connect the next device",
         "Passed 0    Failed 1"},
        {"FailedWithoutItsRecord",
         [](CPortScript& p) { p.State(PortState::Failed, "Error occurs!"); },
         "Failed",
         kFailedBand,
         kLightText,
         {"Error occurs!"},
         "",
         "Passed 0    Failed 0"},
        {"LeavingWithoutARecord",
         [](CPortScript& p) { p.State(PortState::Leaving); },
         "Waiting for the device to leave",
         kNeutralBand,
         kNeutralText,
         {},
         "",
         "Passed 0    Failed 0"},
        {"Unavailable",
         [](CPortScript& p) { p.State(PortState::Unavailable, "No such file or directory"); },
         "Port unavailable",
         kUnavailableBand,
         kLightText,
         {"No such file or directory"},
         "Tried again while the station runs",
         "Passed 0    Failed 0"},
        {"FailedThenThePortWentWithTheDevice",
         [](CPortScript& p) {
             p.State(PortState::Upgrading).Unit(UnitResult::Failed, "Error occurs!");
             p.State(PortState::Failed, "Error occurs!").State(PortState::Leaving);
             // Two details are expected in this order: why the port is unavailable now, then how
             // the last unit ended. The earlier failure must not take the place of the port's own
             // reason.
             p.State(PortState::Unavailable, "No such file or directory");
         },
         "Port unavailable",
         kUnavailableBand,
         kLightText,
         {"No such file or directory", "Last unit: failed (Error occurs!)"},
         "Tried again while the station runs",
         "Passed 0    Failed 1"},
        {"Interrupted",
         [](CPortScript& p) {
             // An interrupted unit is finished in the book but counts as neither passed nor
             // failed, so both counters stay at 0.
             p.State(PortState::Upgrading).Unit(UnitResult::Interrupted, "Upgrading....");
             p.State(PortState::Interrupted);
         },
         "Interrupted",
         kInterruptedBand,
         kDarkText,
         {},
         "Remove the device",
         "Passed 0    Failed 0"},
        {"InterruptedThenStopped",
         [](CPortScript& p) {
             p.State(PortState::Upgrading).Unit(UnitResult::Interrupted, "Upgrading....");
             // Done after a result leaves the words and the band alone and changes only the hint.
             // Where there is no result to keep, as in StoppedWhileWaiting, the words themselves
             // become "Stopped".
             p.State(PortState::Interrupted).State(PortState::Done);
         },
         "Interrupted",
         kInterruptedBand,
         kDarkText,
         {},
         "Station stopped",
         "Passed 0    Failed 0"},
        {"VerifiedThenStopped",
         [](CPortScript& p) {
             p.State(PortState::Upgrading)
                 .Unit(UnitResult::Passed, "Verifying.... Verified.", true);
             // The verified mark has to outlast the stop too, both in the words and in the
             // counters.
             p.State(PortState::Passed).State(PortState::Done);
         },
         "Passed \u00b7 verified",
         kPassedBand,
         kLightText,
         {},
         "Station stopped",
         "Passed 1    Failed 0    Verified 1"},
        {"StoppedWhileWaiting",
         [](CPortScript& p) { p.State(PortState::Waiting).State(PortState::Done); },
         "Stopped",
         kNeutralBand,
         kNeutralText,
         {},
         "",
         "Passed 0    Failed 0"},
        {"BlocksSentAgain",
         [](CPortScript& p) {
             // One refused data block and one unanswered EOT make "Retries 2". The count must
             // still be there after the unit has passed.
             p.State(PortState::Upgrading).Resent(ResentBlock::Data).Resent(ResentBlock::Eot);
             p.Unit(UnitResult::Passed, "Upgrade successful!").State(PortState::Passed);
         },
         "Passed",
         kPassedBand,
         kLightText,
         {},
         "Remove the device",
         "Passed 1    Failed 0    Retries 2"},
        // The unit's serial number comes just before its Upgrading and stays with its device.
        {"UpgradingWithASerial",
         [](CPortScript& p) {
             // The serial arrives while the port is not yet upgrading, so entering that state must
             // not clear it, unlike an old status line. It is expected below the progress.
             p.Serial("VB-000123").State(PortState::Upgrading).Progress(0, 8192);
             p.Line("Upgrading....").Progress(4096, 8192);
         },
         "Upgrading",
         kBusyBand,
         kLightText,
         {"4.0 KiB of 8.0 KiB", "VB-000123"},
         "Upgrading....",
         "Passed 0    Failed 0"},
        {"FailedWithItsSerial",
         [](CPortScript& p) {
             p.Serial("VB-000124").State(PortState::Upgrading).Progress(0, 8192);
             // The failure's reason replaces the progress as the first detail, and the serial
             // keeps its place after it.
             p.Unit(UnitResult::Failed, "Error occurs!").State(PortState::Failed, "Error occurs!");
         },
         "Failed",
         kFailedBand,
         kLightText,
         {"Error occurs!", "VB-000124"},
         "Remove the device",
         "Passed 0    Failed 1"},
        {"PassedAndLeavingWithItsSerial",
         [](CPortScript& p) {
             p.Serial("VB-000125").State(PortState::Upgrading).Progress(8192, 8192);
             p.Unit(UnitResult::Passed, "Upgrade successful!").State(PortState::Passed);
             // The progress is gone once the unit has passed, but the serial stays while the
             // device is still there.
             p.State(PortState::Leaving);
         },
         "Passed",
         kPassedBand,
         kLightText,
         {"VB-000125"},
         "Remove the device",
         "Passed 1    Failed 0"},
        {"TheNextDeviceWaitsWithoutASerial",
         [](CPortScript& p) {
             p.Serial("VB-000125").State(PortState::Upgrading).Progress(8192, 8192);
             p.Unit(UnitResult::Passed, "Upgrade successful!").State(PortState::Passed);
             // Waiting is where the serial must go: the last unit's result is still told, but a
             // number left on the tile would seem to belong to the next device.
             p.State(PortState::Leaving).State(PortState::Waiting);
         },
         "Waiting for a device",
         kNeutralBand,
         kNeutralText,
         {"Last unit: passed"},
         "Connect the next device",
         "Passed 1    Failed 0"},
    };
    // The array is static, so the span returned here stays valid after the call.
    return kTileCases;
}
