/*
 * Builds the row of run totals from a tally and a running time, then words each figure from that
 * stored copy.
 */
#include "ui/station-model/TotalsRow.h"

#include "ui/station-model/StationFormat.h"

#include <cmath>

TotalsRow MakeTotalsRow(const StationTally& run, std::chrono::milliseconds running) {
    TotalsRow totals;
    totals.run = run;
    totals.running = running;
    const double hours = std::chrono::duration<double, std::ratio<3600>>(running).count();
    const std::uint64_t units = run.passed + run.failed;
    // One unit in 7 seconds is about 514.3 an hour, stored as 514.
    if (units > 0 && hours > 0)
        totals.unitsPerHour =
            static_cast<std::uint64_t>(std::llround(static_cast<double>(units) / hours));
    return totals;
}

std::string TotalsRow::PassedText() const {
    return "Passed " + std::to_string(run.passed);
}

std::string TotalsRow::FailedText() const {
    return "Failed " + std::to_string(run.failed);
}

std::string TotalsRow::VerifiedText() const {
    return "Verified " + std::to_string(run.verified);
}

std::string TotalsRow::UnitsPerHourText() const {
    // A dash means no rate yet; 0 is a real rate, as one unit in three hours rounds down to it.
    return "Units per hour " + (unitsPerHour ? std::to_string(*unitsPerHour) : std::string("-"));
}

std::string TotalsRow::RunningText() const {
    // The cast drops the part second: 185900 ms count as 185 s.
    return "Running " + FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(running));
}
