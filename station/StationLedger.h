#pragma once

#include "linedb/LineDbError.h"
#include "station/DeviceClaims.h"
#include "station/UnitRecord.h"

#include <chrono>
#include <cstddef>
#include <cstdint>

// What a port's worker asks of the run it belongs to: the unit numbers, the tallies, the devices
// its port may hold, and whether the run is ending. Every worker calls it from its own thread.
class IStationLedger {
public:
    virtual ~IStationLedger() = default;

    // Gives the next unit on port portIndex its number; false once the unit limit is reached or
    // the run is ending, and then no unit may start.
    virtual bool ClaimUnit(std::size_t portIndex, std::uint64_t& unitNumber) = 0;
    // A claimed unit could not start, as the line stopped (LineStopped) before it: it is not
    // counted.
    virtual void UnitNotStarted(std::size_t portIndex) = 0;
    // The line's database failed this port's take or settle for good (an empty pool, a database
    // lost): no further unit starts.
    virtual void LineStopped(std::size_t portIndex, const LineDbError& error) = 0;
    // A claimed unit has ended with this record: it is written to the report and counted.
    virtual void UnitFinished(std::size_t portIndex, const UnitRecord& record) = 0;
    // The worker is about to return; it tells nothing after this.
    virtual void WorkerEnded() = 0;

    // No unit starts any more: a stop was requested, the unit limit was reached, or the line
    // stopped.
    virtual bool Ending() const = 0;
    // The operator asked to stop: a unit that ends now was interrupted, not failed.
    virtual bool StopRequested() const = 0;
    // Sleeps for at most duration; true, at once, when the run is ending.
    virtual bool SleepUnlessEnding(std::chrono::milliseconds duration) = 0;
    // Which port holds which device, for the ports whose names turned out to lead to one.
    virtual CDeviceClaims& Devices() = 0;
};
