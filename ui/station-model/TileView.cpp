#include "ui/station-model/TileView.h"

#include "ui/station-model/StationFormat.h"

#include <algorithm>

namespace {

using namespace tile_palette;

// A rate from fewer acknowledged bytes than these few blocks' worth, or over less time, would
// swing wildly.
constexpr std::chrono::milliseconds kFairRateAfter{500};

void AddDetail(TileView& view, std::string line) {
    if (!line.empty())
        view.details.push_back(std::move(line));
}

void DescribeResult(const UnitSummary& unit, TileView& view) {
    switch (unit.result) {
    case UnitResult::Passed:
        // The profile's verify step proved what the device holds.
        view.words =
            unit.verified.value_or(false) ? "Passed" + std::string(kVerifiedSuffix) : "Passed";
        view.band = kPassedBand;
        view.text = kLightText;
        break;
    case UnitResult::Failed:
        view.words = "Failed";
        AddDetail(view, unit.status);
        view.band = kFailedBand;
        view.text = kLightText;
        break;
    case UnitResult::Interrupted:
        view.words = "Interrupted";
        view.band = kInterruptedBand;
        view.text = kDarkText;
        break;
    }
}

// A port that waits again still tells how its last unit ended, for an operator who looked away.
std::string LastUnitNote(const PortReport& port) {
    if (!port.previousUnit)
        return {};
    const UnitSummary& unit = *port.previousUnit;
    std::string note = std::string("Last unit: ") + UnitResultName(unit.result);
    if (unit.result == UnitResult::Passed && unit.verified.value_or(false))
        note += kVerifiedSuffix;
    if (unit.result == UnitResult::Failed && !unit.status.empty())
        note += " (" + unit.status + ")";
    return note;
}

// A unit running: how far, how fast, how long still, and its last status line; before the
// transfer and after it, the profile's step in progress is what the unit is doing.
void DescribeUpgrading(const PortReport& port, std::chrono::steady_clock::time_point now,
                       TileView& view) {
    view.words = "Upgrading";
    view.band = kBusyBand;
    view.text = kLightText;
    view.bShowBar = true;
    view.bytesAcked = port.bytesAcked;
    view.payloadBytes = port.payloadBytes;
    if (port.payloadBytes > 0)
        view.nBarPerMille = static_cast<int>(
            std::min<std::uint64_t>(1000, port.bytesAcked * 1000 / port.payloadBytes));
    view.hint = port.statusLine;
    if (!port.step.empty()) {
        view.details.push_back(port.step);
        return;
    }
    std::string line = FormatBytes(port.bytesAcked) + " of " + FormatBytes(port.payloadBytes);
    const auto elapsed = std::chrono::duration<double>(now - port.rateStart);
    if (port.bytesAcked > port.rateStartBytes && elapsed > kFairRateAfter) {
        const double rate =
            static_cast<double>(port.bytesAcked - port.rateStartBytes) / elapsed.count();
        const double left =
            static_cast<double>(port.payloadBytes - std::min(port.payloadBytes, port.bytesAcked));
        view.rate = FormatBytes(static_cast<std::uint64_t>(rate)) + "/s";
        view.timeLeft =
            FormatDuration(std::chrono::seconds(static_cast<long long>(left / rate + 0.5)));
        line += " \u00b7 " + view.rate + " \u00b7 " + view.timeLeft + " left";
    }
    view.details.push_back(std::move(line));
}

// A unit has ended and its device is still on the line, or leaving.
void DescribeUnitEnd(const PortReport& port, TileView& view) {
    if (port.lastUnit) {
        DescribeResult(*port.lastUnit, view);
        // The port's own word on the failure is the latest.
        if (port.state == PortState::Failed && !port.detail.empty())
            view.details = {port.detail};
        view.hint = "Remove the device";
    } else if (const auto result = UnitResultOf(port.state)) {
        // A state told without its unit's record: the state alone still says it.
        DescribeResult(UnitSummary{*result, port.detail, std::nullopt}, view);
    } else {
        view.words = "Waiting for the device to leave";
    }
}

void DescribeUnavailable(const PortReport& port, TileView& view) {
    view.words = "Port unavailable";
    AddDetail(view, port.detail);
    view.band = kUnavailableBand;
    view.text = kLightText;
    AddDetail(view, LastUnitNote(port));
    view.hint = "Tried again while the station runs";
}

// The result of the last unit stays readable after Stop.
void DescribeStopped(const PortReport& port, TileView& view) {
    if (port.lastUnit) {
        DescribeResult(*port.lastUnit, view);
        view.hint = "Station stopped";
    } else {
        view.words = "Stopped";
    }
}

} // namespace

TileView DescribePort(const PortReport& port, std::chrono::steady_clock::time_point now) {
    TileView view;
    view.band = kNeutralBand;
    view.text = kNeutralText;
    view.tally = port.tally;
    view.retries = port.retries;
    switch (port.state) {
    case PortState::Opening:
        view.words = "Opening the port";
        break;
    case PortState::Waiting:
        view.words = "Waiting for a device";
        AddDetail(view, LastUnitNote(port));
        view.hint = "Connect the next device";
        break;
    case PortState::Upgrading:
        DescribeUpgrading(port, now, view);
        break;
    case PortState::Passed:
    case PortState::Failed:
    case PortState::Interrupted:
    case PortState::Leaving:
        DescribeUnitEnd(port, view);
        break;
    case PortState::Unavailable:
        DescribeUnavailable(port, view);
        break;
    case PortState::Done:
        DescribeStopped(port, view);
        break;
    }
    // The unit's number, while it runs and after it ended, until its device leaves.
    view.serial = port.serial;
    AddDetail(view, port.serial);
    return view;
}

std::string TileView::DetailText() const {
    std::string joined;
    for (const std::string& line : details) {
        if (!joined.empty())
            joined += '\n';
        joined += line;
    }
    return joined;
}

std::string TileView::CountersText() const {
    std::string line =
        "Passed " + std::to_string(tally.passed) + "    Failed " + std::to_string(tally.failed);
    // Verified units and retries show only once there are any: on a clean line the tile stays as
    // it was.
    if (tally.verified > 0)
        line += "    Verified " + std::to_string(tally.verified);
    if (retries > 0)
        line += "    Retries " + std::to_string(retries);
    return line;
}

std::string TileView::AccessibleName(const std::string& portName) const {
    std::string name = portName + ": " + words;
    if (bShowBar)
        name += ", " + std::to_string(BarPercent()) + " percent";
    else if (!details.empty())
        name += ", " + DetailText();
    if (bShowBar && !serial.empty())
        name += ", serial " + serial;
    name += "; passed " + std::to_string(tally.passed) + ", failed " + std::to_string(tally.failed);
    return name;
}
