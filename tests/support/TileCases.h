#pragma once

#include "station/StationObserver.h"
#include "ui/station-model/TileView.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The station's side of one port, the first of a run: the observer's calls as its worker makes
// them, with the units counted by the station's own tally book.
class CPortScript {
public:
    explicit CPortScript(IStationObserver& observer) : m_observer(observer), m_book(1) {}

    CPortScript& State(PortState state, std::string_view detail = {});
    CPortScript& Line(std::string_view line);
    CPortScript& Step(std::string_view text);
    CPortScript& Progress(std::uint64_t acked, std::uint64_t payload);
    CPortScript& Resent(ResentBlock block);
    CPortScript& Serial(std::string_view serial);
    CPortScript& Unit(UnitResult result, std::string status,
                      std::optional<bool> verified = std::nullopt);

private:
    IStationObserver& m_observer;
    CTallyBook m_book;
    std::uint64_t m_nUnits = 0;
};

// What a port's tile shows once the station told it script: the words and their band's colours,
// the detail lines, the hint and the counters.
struct TileCase {
    const char* name;
    std::function<void(CPortScript&)> script;
    const char* words;
    Rgb band;
    Rgb text;
    std::vector<std::string> details;
    const char* hint;
    const char* counters;
};

// Every state the station tells of a port, for the model's tile views and the windows' tiles.
std::span<const TileCase> TileCases();
