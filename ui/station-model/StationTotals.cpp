/*
 * Works out a run's totals once, in MakeStationTotals, and words each for display; the text
 * methods only read what was stored.
 */
#include "ui/station-model/StationTotals.h"

#include "ui/station-model/StationFormat.h"

#include <cmath>

StationTotals MakeStationTotals(const StationTally& run, std::chrono::milliseconds running) {
    StationTotals totals;
    totals.passed = run.passed;
    totals.failed = run.failed;
    totals.verified = run.verified;
    totals.running = running;
    // Fractional hours: 90 seconds give 0.025, where whole hours would give 0.
    const double hours = std::chrono::duration<double, std::ratio<3600>>(running).count();
    const std::uint64_t units = run.passed + run.failed;
    // Without a finished unit or any running time the rate stays empty, which also avoids dividing
    // by zero. 12 units in 3 minutes give 12 / 0.05 = 240.
    if (units > 0 && hours > 0)
        totals.unitsPerHour =
            static_cast<std::uint64_t>(std::llround(static_cast<double>(units) / hours));
    return totals;
}

std::string StationTotals::PassedText() const {
    return "Passed " + std::to_string(passed);
}

std::string StationTotals::FailedText() const {
    return "Failed " + std::to_string(failed);
}

std::string StationTotals::VerifiedText() const {
    return "Verified " + std::to_string(verified);
}

std::string StationTotals::UnitsPerHourText() const {
    return "Units per hour " + (unitsPerHour ? std::to_string(*unitsPerHour) : std::string("-"));
}

std::string StationTotals::RunningText() const {
    return "Running " + FormatDuration(std::chrono::duration_cast<std::chrono::seconds>(running));
}
