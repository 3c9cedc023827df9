#pragma once

#include "ui/station-model/Rgb.h"
#include "ui/station-model/StationInbox.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The tiles' colours: each state also has its own words, so the colours only help the eye.
namespace tile_palette {
inline constexpr Rgb kNeutralBand{0xdd, 0xe3, 0xea};
inline constexpr Rgb kNeutralText{0x1f, 0x29, 0x33};
inline constexpr Rgb kBusyBand{0x1a, 0x5f, 0xb4}; // a running unit's band, and its bar's fill
inline constexpr Rgb kPassedBand{0x1e, 0x7e, 0x34};
inline constexpr Rgb kFailedBand{0xb3, 0x1b, 0x1b};
inline constexpr Rgb kInterruptedBand{0xf0, 0x9a, 0x1a};
inline constexpr Rgb kUnavailableBand{0x4a, 0x4f, 0x57};
inline constexpr Rgb kLightText{0xff, 0xff, 0xff};
inline constexpr Rgb kDarkText{0x1a, 0x1a, 0x1a};
} // namespace tile_palette

// What a tile says about its port, for any front end to draw: the state in words on a coloured
// band (colour is never the only sign), a bar while a unit runs, lines of detail, what the
// operator does next, and the counters.
struct TileView {
    std::string words; // "Waiting for a device", "Upgrading", "Passed · verified", "Failed", ...
    Rgb band;          // the state band's background
    Rgb text;          // the words on it
    // Under the band, one line each: bytes, rate and time left of a running unit; the last
    // status text of a failed one; the system's reason; "Last unit: failed (Error occurs!)".
    std::vector<std::string> details;
    // What goes on or what the operator does next: the step in progress, else the running unit's
    // last status line; "Remove the device", "Connect the next device".
    std::string hint;

    bool bShowBar = false;
    int nBarPerMille = 0; // 0..1000 of the payload acknowledged
    std::uint64_t bytesAcked = 0;
    std::uint64_t payloadBytes = 0;
    std::string rate;          // "12.0 KiB/s" once a fair rate is known, else empty
    std::string timeLeft;      // "0:07", with rate
    StationTally tally;        // the port's units
    std::uint64_t retries = 0; // blocks the tolerant profile sent again on the port
    std::string serial;        // the unit's serial number, also the last detail; empty: none

    int BarPercent() const { return nBarPerMille / 10; }
    // The details as one text, a line each.
    std::string DetailText() const;
    // "Passed 3    Failed 1", with "    Verified 3" and "    Retries 2" once there are any.
    std::string CountersText() const;
    // What a screen reader says of the tile: port, state, how far or the detail, the counters:
    // "COM3: Upgrading, 40 percent, serial VB-000123; passed 2, failed 0".
    std::string AccessibleName(const std::string& portName) const;
};

// The view of a port as the station last told it; now is when the tile is drawn, for the rate
// and the time left of a running unit.
TileView DescribePort(const PortReport& port, std::chrono::steady_clock::time_point now);
