#pragma once

#include "image/ImageVerdict.h"
#include "ui/station-model/EventList.h"
#include "ui/station-model/StationInbox.h"
#include "ui/station-model/StationRunEngine.h"
#include "ui/station-model/StationSetup.h"
#include "ui/station-model/TileView.h"
#include "ui/station-model/TotalsRow.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One port of a run, as its tile shows it.
struct StationTile {
    std::string label;      // as chosen in the port list
    std::string title;      // the tile's heading (TileTitle)
    std::string devicePath; // where the label leads, for a tooltip
    PortReport report;      // what the station last told of the port
    TileView view;          // what the tile says of it

    std::string AccessibleName() const { return view.AccessibleName(title); }
};

// What a tick brought, for a front end that redraws only what changed.
struct StationTick {
    std::vector<std::size_t> changedTiles;
    bool bEventsChanged = false;
    bool bRunEnded = false; // the run ended in this tick: the set-up may be changed again
};

// The station window without its toolkit: the set-up and its checks, one run of the station with
// a tile per port, the totals, the event list and the lines the window shows. A front end (Qt
// Widgets on Linux, plain Win32 on Windows) draws what it holds and passes the operator's
// commands on; it calls Tick from a timer every kRefreshInterval while a run goes.
//
// Threads: every call belongs to the front end's thread. The engine's workers never reach the
// model: they only write into its CStationInbox, which Tick reads.
class CStationModel {
public:
    // How often a front end ticks while a run goes: a tile changes at most this often.
    static constexpr std::chrono::milliseconds kRefreshInterval{100};
    // How often a front end looks for serial adapters plugged in or taken away.
    static constexpr std::chrono::seconds kPortScanInterval{1};
    // What a front end asks before it closes while units run, and its title.
    static constexpr const char* kCloseTitle = "Units are being upgraded";
    static constexpr const char* kCloseQuestion =
        "Units are being upgraded. Stop them (they end as interrupted) and close the station?";

    explicit CStationModel(StationRunEngineFactory makeEngine);
    // Ends a run still going and waits for its workers.
    ~CStationModel();
    CStationModel(const CStationModel&) = delete;
    CStationModel& operator=(const CStationModel&) = delete;

    // The set-up. SetImagePath judges the file as Browse does and keeps the verdict.
    void SetImagePath(const std::string& path);
    void SetPorts(std::vector<std::string> labels) { m_setup.ports = std::move(labels); }
    void SetProfile(std::string nameOrPath) { m_setup.profile = std::move(nameOrPath); }
    void SetSettings(std::vector<VariableSetting> settings) {
        m_setup.settings = std::move(settings);
    }
    // As typed in the speed box: the spaces around the number are not part of it.
    void SetSpeed(std::string_view speed);
    void SetReportFolder(std::string folder) { m_setup.reportFolder = std::move(folder); }
    void SetDatabase(std::string url) { m_setup.database = std::move(url); }
    void SetSerialPool(std::string pool) { m_setup.serialPool = std::move(pool); }
    const StationSetup& Setup() const { return m_setup; }
    const JudgedImage& Image() const { return m_image; }
    // The image's line under its path (DescribeImage); empty before an image was chosen.
    const std::string& ImageLine() const { return m_imageLine; }

    // What the controls allow: the set-up changes and Start only between runs, and Start only
    // with a verified image and a port; Stop once per run.
    bool Running() const { return m_pEngine != nullptr; }
    bool Stopping() const { return m_bStopping; }
    bool CanStart() const;
    bool CanStop() const { return Running() && !m_bStopping; }

    // Checks the set-up and starts a run on new tiles: false, with every problem in Problems()
    // and the first in Message(), when the set-up cannot run or the station refused it.
    bool Start(std::chrono::steady_clock::time_point now);
    // Asks the run to end: units in flight end as interrupted within a second.
    void Stop();
    // Takes what the station told since the last tick.
    StationTick Tick(std::chrono::steady_clock::time_point now);
    // Whether a unit is being upgraded on any port, as the last tick saw it.
    bool UnitsInFlight() const;
    // Stops a run and waits for its workers, then takes their last word: for closing.
    void StopAndWait(std::chrono::steady_clock::time_point now);

    const std::vector<StationTile>& Tiles() const { return m_tiles; }
    const TotalsRow& Totals() const { return m_totals; }
    // Whether the totals show "Verified N": only for a run whose profile proves the image.
    bool ShowsVerified() const { return m_bRunVerifies; }
    const CEventList& Events() const { return m_events; }
    // The line beside Start and Stop: a set-up's problem, "Report: FILE", "Stopping...",
    // "Stopped. Report: FILE".
    const std::string& Message() const { return m_message; }
    const std::vector<std::string>& Problems() const { return m_problems; }
    // What stopped the line (a record that could not be written, an empty pool, the line's
    // database lost): said until the next run; else empty.
    const std::string& Banner() const { return m_banner; }
    // Above the tiles: "Next VB-000123 · 4,876 left" as the pool was last told; empty for a run
    // that draws no serial numbers.
    const std::string& PoolLine() const { return m_poolLine; }
    // The report file of the day of the last record (or of the run's start).
    const std::string& ReportPath() const { return m_reportPath; }

private:
    void MakeTiles(std::chrono::steady_clock::time_point now);
    void RunEnded();

    StationRunEngineFactory m_makeEngine;
    StationSetup m_setup;
    JudgedImage m_image;
    std::string m_imageLine;

    // The inbox outlives the engine that writes into it.
    std::unique_ptr<CStationInbox> m_pInbox;
    std::unique_ptr<IStationRunEngine> m_pEngine;
    bool m_bStopping = false;

    std::vector<StationTile> m_tiles;
    CEventList m_events;
    StationTally m_run;
    TotalsRow m_totals;
    std::chrono::steady_clock::time_point m_runStart{};
    bool m_bRunVerifies = false;

    std::string m_message;
    std::vector<std::string> m_problems;
    std::string m_banner;
    std::string m_poolLine;
    std::string m_reportFolder;
    std::string m_reportPath;
};
