/*
 * Runs the station window's logic on the front end's thread. Start checks the set-up, builds an
 * inbox and an engine that writes into it, and keeps both only if the engine starts. Tick then
 * moves what the inbox collected into the tiles, events, banner, pool line and totals, and ends
 * the run once the station has told that it finished. A run is going exactly while m_pEngine is
 * set, so RunEnded closes it by dropping the engine, while the inbox and tiles stay for display.
 */
#include "ui/station-model/StationModel.h"

#include "common/TextConversion.h"
#include "profile/UnitSteps.h"
#include "station/UnitReport.h"
#include "ui/station-model/ImageLine.h"
#include "ui/station-model/PortLabels.h"
#include "ui/station-model/ProfileWords.h"

namespace {

// Why the station refused a run: the image's verdict worded as Browse words it, or the station's
// own reason.
std::string StartProblem(StationStart started, const IStationRunEngine& engine) {
    switch (started) {
    case StationStart::FileNotFound:
        return std::string(ImageVerdictText(ImageVerdict::NotFound));
    case StationStart::InvalidFile:
        return std::string(ImageVerdictText(ImageVerdict::Invalid));
    case StationStart::LineDbUnavailable:
        // Worded as the banner words a database lost in a run: the setup is right, the line
        // waits for its database.
        return "The line's database cannot be reached: " + engine.Problem();
    default:
        return engine.Problem();
    }
}

// The banner's words for what stopped the line.
std::string LineStopText(const LineStop& stop) {
    const std::string what = stop.fault == LineDbFault::EmptyPool
                                 ? stop.problem
                                 : "The line's database was lost: " + stop.problem;
    return what + ". No further unit is started.";
}

} // namespace

void CStationModel::SetSpeed(std::string_view speed) {
    constexpr std::string_view kSpaces = " \t\r\n\v\f";
    const std::size_t first = speed.find_first_not_of(kSpaces);
    speed = first == std::string_view::npos ? std::string_view() : speed.substr(first);
    // For " 9600 " the front cut leaves "9600 ", whose last character that is no space is at 3, so
    // 4 characters stay. For blank input find_last_not_of returns npos, and adding 1 wraps to 0,
    // which gives an empty speed.
    m_setup.speed = speed.substr(0, speed.find_last_not_of(kSpaces) + 1);
}

// The totals row is made from empty counts, so a window has one to draw before the first run.
CStationModel::CStationModel(StationRunEngineFactory makeEngine)
    : m_makeEngine(std::move(makeEngine)), m_totals(MakeTotalsRow({}, {})) {}

CStationModel::~CStationModel() {
    // The engine's workers write into the inbox until they have ended.
    m_pEngine.reset();
    m_pInbox.reset();
}

void CStationModel::SetImagePath(const std::string& path) {
    m_setup.imagePath = path;
    m_image = JudgeImage(Utf8ToUtf16(path));
    m_imageLine = DescribeImage(m_image);
}

bool CStationModel::CanStart() const {
    return !Running() && m_image.Verified() && !m_setup.ports.empty();
}

bool CStationModel::Start(std::chrono::steady_clock::time_point now) {
    if (Running())
        return false;
    SetupCheck check = CheckStationSetup(m_setup, m_image);
    m_problems = std::move(check.problems);
    // A check without a config must bring at least one problem, since front() on an empty list is
    // undefined.
    if (!check.config) {
        m_message = m_problems.front();
        return false;
    }

    // Inbox and engine stay local until the engine has started, so a refused start leaves the last
    // run's tiles, totals and events as they were. The engine is declared second and is therefore
    // destroyed first, while the inbox it refers to still exists.
    auto inbox = std::make_unique<CStationInbox>(check.config->ports.size());
    std::unique_ptr<IStationRunEngine> engine = m_makeEngine(*inbox);
    const StationStart started = engine->Start(*check.config);
    if (started != StationStart::Started) {
        m_message = StartProblem(started, *engine);
        m_problems = {m_message};
        return false;
    }

    // A new run: its own tiles, totals and events.
    m_pInbox = std::move(inbox);
    m_pEngine = std::move(engine);
    m_bStopping = false;
    MakeTiles(now);
    m_events.Clear();
    m_run = StationTally{};
    m_runStart = now;
    m_bRunVerifies = ProvesTheImage(check.config->profile);
    m_totals = MakeTotalsRow(m_run, {});
    m_reportFolder = check.config->reportFolder;
    m_reportPath = CUnitReport::DailyFilePath(m_reportFolder, std::chrono::system_clock::now());
    m_banner.clear();
    m_poolLine.clear();
    m_message = "Report: " + m_reportPath;
    // Takes what the workers have told so far, so the new tiles need not wait for the timer's
    // first tick.
    Tick(now);
    return true;
}

void CStationModel::MakeTiles(std::chrono::steady_clock::time_point now) {
    m_tiles.clear();
    // The order of the tiles matters: Tick uses the port index from the inbox as the index into
    // m_tiles.
    for (const std::string& label : m_setup.ports) {
        StationTile tile;
        tile.label = label;
        tile.title = TileTitle(label);
        tile.devicePath = DevicePathOf(label);
        tile.view = DescribePort(tile.report, now);
        m_tiles.push_back(std::move(tile));
    }
}

void CStationModel::Stop() {
    if (!CanStop())
        return;
    m_bStopping = true;
    m_pEngine->RequestStop();
    m_message = "Stopping...";
}

StationTick CStationModel::Tick(std::chrono::steady_clock::time_point now) {
    StationTick tick;
    if (m_pInbox == nullptr)
        return tick;
    CStationInbox::Changes changes = m_pInbox->TakeChanges();
    for (auto& [index, report] : changes.ports) {
        if (index >= m_tiles.size())
            continue;
        m_tiles[index].report = std::move(report);
        m_tiles[index].view = DescribePort(m_tiles[index].report, now);
        tick.changedTiles.push_back(index);
    }
    for (const FinishedUnit& unit : changes.finished) {
        m_events.Add(unit);
        // The path follows the day of the record, so a run that goes past midnight names the new
        // day's file.
        m_reportPath = CUnitReport::DailyFilePath(m_reportFolder, unit.record.time);
    }
    tick.bEventsChanged = !changes.finished.empty();
    // One banner for whatever stopped the line, the latest word.
    if (!changes.recordProblems.empty())
        m_banner = "A record could not be written: " + changes.recordProblems.back() +
                   ". No further unit is started.";
    // Tested after the record problems, so a line stop replaces a record problem that came in the
    // same tick.
    if (!changes.lineStops.empty())
        m_banner = LineStopText(changes.lineStops.back());
    if (changes.pool)
        m_poolLine = PoolStateText(*changes.pool);
    m_run = changes.run;
    // The inbox outlives the run, so ticks after its end still get here; they keep the last
    // running time instead of letting it grow.
    const auto running =
        Running() ? std::chrono::duration_cast<std::chrono::milliseconds>(now - m_runStart)
                  : m_totals.running;
    m_totals = MakeTotalsRow(m_run, running);
    if (changes.bStationFinished && Running()) {
        RunEnded();
        tick.bRunEnded = true;
    }
    return tick;
}

void CStationModel::RunEnded() {
    // Every worker has told its last state; Wait only joins the threads.
    m_pEngine->Wait();
    m_pEngine.reset();
    m_bStopping = false;
    m_message = "Stopped. Report: " + m_reportPath;
}

bool CStationModel::UnitsInFlight() const {
    for (const StationTile& tile : m_tiles)
        if (tile.report.state == PortState::Upgrading)
            return true;
    return false;
}

void CStationModel::StopAndWait(std::chrono::steady_clock::time_point now) {
    if (!Running())
        return;
    // Not Stop(), which returns at once when a stop was already asked for; closing has to wait for
    // the workers even then. The engine must therefore accept a second RequestStop.
    m_pEngine->RequestStop();
    m_pEngine->Wait();
    // Comes after Wait, so that the last results and the station's end are in the inbox. Tick then
    // ends the run through RunEnded, which calls Wait once more, so the engine has to allow that
    // too.
    Tick(now);
}
