#pragma once

#include "station/UnitRecord.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// How many units of a run started, and how those that ended went.
struct StationTally {
    std::uint64_t started = 0;
    std::uint64_t passed = 0;
    std::uint64_t failed = 0;
    std::uint64_t interrupted = 0;
    std::uint64_t verified = 0; // of the passed: those whose profile's verify step passed
};

// The one count of a run's units, by port and in all. Its owner guards it with its own lock.
class CTallyBook {
public:
    explicit CTallyBook(std::size_t portCount = 0) : m_ports(portCount) {}

    void Started(std::size_t portIndex) {
        ++m_ports[portIndex].started;
        ++m_run.started;
    }

    // A started unit that never ran after all.
    void NotStarted(std::size_t portIndex) {
        --m_ports[portIndex].started;
        --m_run.started;
    }

    void Finished(std::size_t portIndex, const UnitRecord& record) {
        Count(m_ports[portIndex], record);
        Count(m_run, record);
    }

    const StationTally& Port(std::size_t portIndex) const { return m_ports[portIndex]; }
    const StationTally& Run() const { return m_run; }
    std::uint64_t Ended() const { return m_run.passed + m_run.failed + m_run.interrupted; }

private:
    static void Count(StationTally& tally, const UnitRecord& record) {
        switch (record.result) {
        case UnitResult::Passed:
            ++tally.passed;
            if (record.verified.value_or(false))
                ++tally.verified;
            break;
        case UnitResult::Failed:
            ++tally.failed;
            break;
        case UnitResult::Interrupted:
            ++tally.interrupted;
            break;
        }
    }

    std::vector<StationTally> m_ports;
    StationTally m_run;
};
