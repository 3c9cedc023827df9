#pragma once

#include "station/StationTally.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// The station's bottom row: the run's units and its pace.
struct TotalsRow {
    StationTally run;
    // Finished units (passed and failed; interrupted ones are the operator's doing) per hour of
    // running time, rounded; none before the first such unit.
    std::optional<std::uint64_t> unitsPerHour;
    std::chrono::milliseconds running{0};

    // "Passed 12", "Failed 1", "Verified 12", "Units per hour 240" or "Units per hour -",
    // "Running 3:05".
    std::string PassedText() const;
    std::string FailedText() const;
    std::string VerifiedText() const;
    std::string UnitsPerHourText() const;
    std::string RunningText() const;
};

// The totals of a run that has counted run and gone on for running.
TotalsRow MakeTotalsRow(const StationTally& run, std::chrono::milliseconds running);
