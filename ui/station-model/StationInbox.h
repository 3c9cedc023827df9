#pragma once

#include "station/StationObserver.h"
#include "station/UnitRecord.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// How a unit ended, as a tile shows it.
struct UnitSummary {
    UnitResult result = UnitResult::Passed;
    std::string status;           // its last status text
    std::optional<bool> verified; // whether its profile's verify step passed; none: no such step

    static UnitSummary Of(const UnitRecord& record) {
        return {record.result, record.status, record.verified};
    }
};

// What the station last told of one port: everything a tile is drawn from.
struct PortReport {
    PortState state = PortState::Opening;
    std::string detail;     // Failed: the unit's last status text; Unavailable: the system's reason
    std::string statusLine; // the running unit's last status line
    // The profile's step in progress (`Waiting for "=> "...`); empty once its outcome came as a
    // status line, and between units.
    std::string step;
    std::uint64_t bytesAcked = 0;
    std::uint64_t payloadBytes = 0;
    // The running unit's first acknowledged block and when it came: the rate counts from there,
    // since the handshake before it can take a second that moves no byte.
    std::chrono::steady_clock::time_point rateStart{};
    std::uint64_t rateStartBytes = 0;
    // The unit whose device is still on the port; none once the port waits again or a new unit
    // runs.
    std::optional<UnitSummary> lastUnit;
    // The port's last unit, kept while the port waits for the next device.
    std::optional<UnitSummary> previousUnit;
    // The serial number of the running unit, or of the ended one whose device is still on the
    // port; empty between devices and when the run draws none.
    std::string serial;
    StationTally tally;        // the port's units, as the station last counted them
    std::uint64_t retries = 0; // blocks the tolerant profile sent again on this port
};

// What stopped the line: the pool ran out, or the line's database was lost (the reason).
struct LineStop {
    LineDbFault fault = LineDbFault::EmptyPool;
    std::string problem;
};

// One finished unit, for the event list.
struct FinishedUnit {
    std::size_t portIndex = 0;
    UnitRecord record;
};

// The front end's side of the station: an IStationObserver that only writes down what the
// workers tell it, under one short lock, and a TakeChanges for the front end's thread that hands
// over what changed since the last call. A front end calls TakeChanges from a timer, so a tile is
// redrawn at most at the timer's rate however fast a port reports, and no worker ever waits for a
// window.
class CStationInbox : public IStationObserver {
public:
    explicit CStationInbox(std::size_t portCount);

    struct Changes {
        std::vector<std::pair<std::size_t, PortReport>> ports; // only the ports that changed
        std::vector<FinishedUnit> finished;                    // in the order the units ended
        bool bStationFinished = false;                         // every worker has ended
        StationTally run; // the run's units, as the station last counted them
        std::vector<std::string> recordProblems; // records that could not be written: why
        std::optional<PoolState> pool;           // the pool's latest state; none: unchanged
        std::vector<LineStop> lineStops;         // what stopped the line
    };
    Changes TakeChanges();

    // IStationObserver: from the port workers' threads.
    void OnPortState(std::size_t portIndex, PortState state, std::string_view detail) override;
    void OnStatusLine(std::size_t portIndex, std::string_view line) override;
    void OnStepLine(std::size_t portIndex, std::string_view text) override;
    void OnProgress(std::size_t portIndex, std::uint64_t bytesAcked,
                    std::uint64_t payloadBytes) override;
    void OnBlockResent(std::size_t portIndex, const BlockResend& resend) override;
    void OnUnitFinished(std::size_t portIndex, const UnitRecord& record,
                        const StationTally& portTally, const StationTally& runTally) override;
    void OnRecordFailed(std::size_t portIndex, std::string_view problem) override;
    void OnSerialTaken(std::size_t portIndex, std::string_view serial) override;
    void OnPoolState(std::size_t portIndex, const PoolState& state) override;
    void OnLineStopped(std::size_t portIndex, LineDbFault fault, std::string_view problem) override;
    void OnStationFinished() override;

private:
    std::mutex m_mutex;
    std::vector<PortReport> m_ports;
    std::vector<bool> m_changed;
    std::vector<FinishedUnit> m_finished;
    StationTally m_run;
    std::vector<std::string> m_recordProblems;
    std::optional<PoolState> m_pool;
    std::vector<LineStop> m_lineStops;
    bool m_bStationFinished = false;
    bool m_bFinishedTold = false;
};
