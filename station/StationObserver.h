#pragma once

#include "linedb/LineDatabase.h"
#include "station/StationTally.h"
#include "station/UnitRecord.h"
#include "transfer/BlockResend.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What a port is doing, as a board row or a window tile shows it.
enum class PortState {
    Opening,     // the station is about to open the port
    Unavailable, // the port cannot be opened now (detail: the system's reason); --watch retries
    Waiting,     // open, waiting for a device to ask with 'C'
    Upgrading,   // a unit is running (the stage follows from the status lines, the steps and
                 // the progress)
    Passed,      // the last unit passed
    Failed,      // the last unit failed (detail: its last status text)
    Interrupted, // the run was stopped while a unit was running on this port
    Leaving,     // --watch: the last unit ended; waiting for its device to go away
    Done         // the port's worker has ended
};

const char* PortStateName(PortState state);

// The state a port shows once a unit with this result has ended, and the result such a state
// tells; none for the states between units.
PortState PortStateAfter(UnitResult result);
std::optional<UnitResult> UnitResultOf(PortState state);

// What is left of the run's pool of serial numbers: "Next VB-000123 · 4,876 left".
struct PoolState {
    std::string pool;
    std::optional<std::string> next; // the number the next unit takes; none when empty
    std::uint64_t left = 0;          // free numbers
};

PoolState PoolStateOf(const PoolStatus& status);
// The state as the fronts show it above the ports: "Next VB-000123 · 4,876 left", or "No serial
// number left in VB".
std::string PoolStateText(const PoolState& state);

// What the station tells its front ends (the terminal board, a window of tiles).
//
// Threads: every call comes from a port's worker thread, so calls for different ports arrive
// at the same time; an implementation guards its own state. Calls for one port come in order
// from one thread at a time. portIndex is the port's position in StationConfig::ports.
// Texts are UTF-8 and live only for the call. A callback must return quickly (it holds up its
// port's transfer) and must not call CUpgradeStation::Wait or destroy the station; it may call
// CUpgradeStation::RequestStop.
class IStationObserver {
public:
    virtual ~IStationObserver() = default;

    // The port's state changed. detail: for Failed the unit's last status text ("Error occurs!"),
    // for Unavailable the system's reason ("No such file or directory"), else empty.
    virtual void OnPortState(std::size_t portIndex, PortState state, std::string_view detail) = 0;

    // One whole status line of the running unit, as the window's status box would show it,
    // without its line end: "Connecting.... Connected.", "Initializing.... Complete.",
    // "Upgrading....", "Upgrade successful!", "Error occurs!", "Cannot open COM Port!".
    virtual void OnStatusLine(std::size_t portIndex, std::string_view line) = 0;

    // A step of the device profile has begun; text says what it does, as its status line will
    // begin: `Waiting for "=> "...`, "Verifying....". Its end comes as a status line, with the
    // words of its outcome added ("... Done.", "... Verified.", "... Failed."). Front ends that
    // show the step in progress override it.
    virtual void OnStepLine(std::size_t /*portIndex*/, std::string_view /*text*/) {}

    // Payload bytes acknowledged by the device so far, of payloadBytes. Comes after each data
    // block and once at the end of a passed unit; 0 at the start of every unit.
    virtual void OnProgress(std::size_t portIndex, std::uint64_t bytesAcked,
                            std::uint64_t payloadBytes) = 0;

    // The tolerant profile is sending a block of the running unit again (a noisy line, or a
    // receiver that refused it). Front ends that count retries override it.
    virtual void OnBlockResent(std::size_t /*portIndex*/, const BlockResend& /*resend*/) {}

    // A unit ended; the record is the one the report file gets (written before this call), and
    // the port's and the run's tallies count it already. The station keeps the only count; a front
    // end shows the latest tallies it was given, which come in the order the units ended.
    virtual void OnUnitFinished(std::size_t portIndex, const UnitRecord& record,
                                const StationTally& portTally, const StationTally& runTally) = 0;

    // A unit's record could not be written (a full disk, an I/O error, a file system gone
    // read-only): problem names the file and the system's reason. No further unit starts; the
    // units in flight run to their end and their records are tried too. Comes before that unit's
    // OnUnitFinished, once for every record that failed.
    virtual void OnRecordFailed(std::size_t portIndex, std::string_view problem) = 0;

    // The line's database: numbers that an earlier run of this station left reserved, settled
    // now by the policy, one line each ("VB-000123 of pool VB, reserved by PC-7 on COM3 for unit
    // 17 since ...: now free"). Comes from Start, on the controlling thread, before any port
    // opens.
    virtual void OnLeftoverSettled(std::string_view /*text*/) {}

    // The unit that just started on the port took this serial number from the pool; before its
    // first step.
    virtual void OnSerialTaken(std::size_t /*portIndex*/, std::string_view /*serial*/) {}

    // The pool's state after a number was taken or settled, and once from Start (on the
    // controlling thread, portIndex 0) before any port opens. States from different ports may
    // cross; each is true when it was read.
    virtual void OnPoolState(std::size_t /*portIndex*/, const PoolState& /*state*/) {}

    // A lasting problem of the line's database stops the line: EmptyPool (problem: "No serial
    // number left in VB") or Unavailable (the database cannot be reached or written: the
    // reason). No further unit starts; the units in flight run to their end. Comes once for
    // every take or settle that failed, and once, from the station's own thread with portIndex
    // 0, when the station found its name claimed by another (Unavailable).
    virtual void OnLineStopped(std::size_t /*portIndex*/, LineDbFault /*fault*/,
                               std::string_view /*problem*/) {}

    // Every worker has ended (all units done, --count reached, or a stop). Called once, from the
    // last worker to end, after its last OnPortState.
    virtual void OnStationFinished() = 0;
};
