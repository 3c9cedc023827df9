// One run through the station model on an engine the test drives by hand: the set-up's checks
// before it, the tiles, totals, events and lines during it, and its end.
#include "ui/station-model/StationModel.h"

#include "tests/support/ImageBytes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

// An engine whose workers are the test: it keeps the observer the model gave it, and the test
// tells it what ports do, on the test's own thread.
struct HandDrivenStation {
    // Null until the model's factory builds a CHandDrivenEngine, whose constructor fills it in.
    // The tests use it only after a Start that succeeded.
    IStationObserver* pObserver = nullptr;
    // Empty until the engine's Start is called, so a test can tell a set-up the model turned down
    // itself from one the engine refused. A later Start overwrites it.
    std::optional<StationConfig> config; // what the model asked for
    // Returned by the engine's Start, together with problem as its explanation. A test sets both
    // before it calls the model's Start.
    StationStart answer = StationStart::Started;
    std::string problem;
    bool bStopRequested = false;
    int nWaits = 0;
    // Sized for the two ports the fixture chooses. It lives here and not in the engine, so it
    // keeps its counts from one run to the next unless a test replaces it.
    CTallyBook book{2};

    // Plays a whole unit in one call: makes up its record, tallies it and reports it as a worker
    // would. It reads the port's label from config, so the engine's Start must have been called
    // and port must index one of the configured ports.
    void Finish(std::size_t port, std::uint64_t unit, UnitResult result, std::string status,
                std::optional<bool> verified = std::nullopt) {
        UnitRecord record;
        record.time = std::chrono::system_clock::now();
        record.port = config->ports[port].label;
        record.unit = unit;
        record.result = result;
        record.status = std::move(status);
        record.verified = verified;
        book.Started(port);
        book.Finished(port, record);
        // The counts are read after the book took the record, so they include this unit. A pass on
        // port 0 followed by a failure on port 1 reports 0 passed and 1 failed for port 1, but 1
        // and 1 for the run.
        pObserver->OnUnitFinished(port, record, book.Port(port), book.Run());
    }
};

// Starts no thread and keeps nothing of its own. What it is told and what it answers lie in the
// HandDrivenStation, which the test can still reach once the model holds the engine, and which
// must outlive it.
class CHandDrivenEngine : public IStationRunEngine {
public:
    CHandDrivenEngine(IStationObserver& observer, HandDrivenStation& station) : m_station(station) {
        m_station.pObserver = &observer;
    }
    StationStart Start(const StationConfig& config) override {
        // Kept before the answer is given, so config is filled in even when the answer is a
        // refusal.
        m_station.config = config;
        return m_station.answer;
    }
    std::string Problem() const override { return m_station.problem; }
    // Only notes the request. The run does not end by itself: the test has to report
    // OnStationFinished as well.
    void RequestStop() override { m_station.bStopRequested = true; }
    // Returns at once, as there are no workers to join. The count shows how often the model waited
    // for the engine.
    void Wait() override { ++m_station.nWaits; }

private:
    HandDrivenStation& m_station;
};

// Gives each test a model whose set-up can start as it stands: an image, two ports and a report
// folder. A test then changes only what it is about.
class StationModelTest : public testing::Test {
protected:
    StationModelTest()
        : m_model([this](IStationObserver& observer) {
              return std::make_unique<CHandDrivenEngine>(observer, m_station);
          }) {
        m_model.SetImagePath(m_folder.Write("image.bin", MakeImageBytes(8192)).string());
        // One plain name and one long path, so that the tile titles can be checked for both kinds.
        m_model.SetPorts({"COM1", "/dev/serial/by-id/usb-FTDI_A1-if00-port0"});
        m_model.SetReportFolder((m_folder / "reports").string());
    }

    // The order matters. The model is declared after the folder and the station, so it is
    // destroyed before them, and the engine never refers to a station that is gone.
    TempDir m_folder;
    HandDrivenStation m_station;
    CStationModel m_model;
    // Zero of the test's own clock. Ticks are given times such as m_start + 30min, so half an hour
    // of running takes no real time.
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

TEST_F(StationModelTest, StartNeedsAVerifiedImageAndAPort) {
    EXPECT_TRUE(m_model.CanStart());
    // rfind from position 0 can match only at the very start, so this checks a prefix and leaves
    // the rest of the line open.
    EXPECT_EQ(m_model.ImageLine().rfind("File verified!  Version 240630", 0), 0u)
        << m_model.ImageLine();
    m_model.SetPorts({});
    EXPECT_FALSE(m_model.CanStart());
    // A port is put back before the image is taken away, so the second refusal can come only from
    // the image.
    m_model.SetPorts({"COM1"});
    m_model.SetImagePath((m_folder / "gone.bin").string());
    EXPECT_FALSE(m_model.CanStart());
    EXPECT_EQ(m_model.ImageLine(), "File NOT found!");
}

struct UnrunnableSetUp {
    // Becomes the end of the GoogleTest name, so it must be unique within the suite and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<std::string> ports;
    std::string speed;
    // In the order the model lists them. There must be at least one, since the test takes the
    // first as the expected message.
    std::vector<std::string> problems;
};

class UnrunnableSetUpTest : public StationModelTest,
                            public testing::WithParamInterface<UnrunnableSetUp> {};

// The model finds these faults by itself: config stays empty because the engine's Start is never
// reached, and no tile is made. All problems are listed, while the message gives just the first.
TEST_P(UnrunnableSetUpTest, StartsNothing) {
    m_model.SetPorts(GetParam().ports);
    m_model.SetSpeed(GetParam().speed);
    EXPECT_FALSE(m_model.Start(m_start));
    EXPECT_FALSE(m_model.Running());
    EXPECT_FALSE(m_station.config.has_value()) << "the engine was started";
    EXPECT_EQ(m_model.Problems(), GetParam().problems);
    EXPECT_EQ(m_model.Message(), GetParam().problems.front());
    EXPECT_TRUE(m_model.Tiles().empty());
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, UnrunnableSetUpTest,
    testing::Values(UnrunnableSetUp{"APortTwiceAndNoSpeed",
                                    {"COM1", "COM1"},
                                    "fast",
                                    {"Port COM1 is chosen twice.",
                                     "The line speed must be a number of bits per second."}},
                    // Refused here, before any port opens, not by every port failing to open.
                    UnrunnableSetUp{"ASpeedNoPortCanBeSetTo",
                                    {"COM1", "COM2"},
                                    "100000",
                                    {"No serial port here can be set to 100000 bit/s."}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(StationModelTest, TheSpeedIsTakenWithoutTheSpacesAroundIt) {
    // Trimming does not judge the text: "fast " becomes "fast", and blanks alone become an empty
    // speed. Whether it is a usable number is checked at Start.
    const std::pair<const char*, const char*> cases[] = {{"115200 ", "115200"},
                                                         {" 9600", "9600"},
                                                         {"\t57600\r\n", "57600"},
                                                         {"   ", ""},
                                                         {"fast ", "fast"}};
    for (const auto& [typed, kept] : cases) {
        m_model.SetSpeed(typed);
        EXPECT_EQ(m_model.Setup().speed, kept) << '"' << typed << '"';
    }
    // The trimmed text also has to reach the engine as a number, 230400, not just look right in
    // the set-up.
    m_model.SetSpeed("230400 ");
    ASSERT_TRUE(m_model.Start(m_start)) << m_model.Message();
    EXPECT_EQ(m_station.config->baudRate, 230400u);
}

TEST_F(StationModelTest, TheStationsRefusalIsSaidInItsWords) {
    m_station.answer = StationStart::ReportNotWritable;
    m_station.problem = "cannot open the report: Permission denied";
    EXPECT_FALSE(m_model.Start(m_start));
    EXPECT_FALSE(m_model.Running());
    EXPECT_EQ(m_model.Message(), "cannot open the report: Permission denied");
    // The image may have changed between Browse and Start.
    m_station.answer = StationStart::InvalidFile;
    // The station's problem text is still the one about the report, yet the message differs: for
    // an invalid file the model uses its own words.
    EXPECT_FALSE(m_model.Start(m_start));
    EXPECT_EQ(m_model.Message(), "Invalid File!");
}

// A database out of reach is told apart from one that refused the run: the operator waits for
// the server instead of mending the set-up.
TEST_F(StationModelTest, ADatabaseOutOfReachIsToldApartFromARefusal) {
    struct Case {
        StationStart answer;
        const char* problem;
        const char* message;
    };
    // The first case gets a lead-in before the station's words, the second passes them on
    // unchanged.
    const Case cases[] = {
        {StationStart::LineDbUnavailable, "cannot connect to postgresql://db/line: refused",
         "The line's database cannot be reached: cannot connect to postgresql://db/line: "
         "refused"},
        {StationStart::LineDbRefused, "there is no pool named NOPE", "there is no pool named NOPE"},
    };
    for (const Case& c : cases) {
        m_station.answer = c.answer;
        m_station.problem = c.problem;
        EXPECT_FALSE(m_model.Start(m_start));
        EXPECT_FALSE(m_model.Running());
        EXPECT_EQ(m_model.Message(), c.message);
    }
}

// No unit has finished and no tick has run here, so the answer comes from the profile alone and is
// known as soon as the run starts.
TEST_F(StationModelTest, ARunWhoseProfileProvesTheImageShowsTheVerifiedTotal) {
    m_model.SetProfile("uboot");
    ASSERT_TRUE(m_model.Start(m_start)) << m_model.Message();
    EXPECT_TRUE(m_model.ShowsVerified());
}

TEST_F(StationModelTest, ARunFromStartToStop) {
    ASSERT_TRUE(m_model.Start(m_start)) << m_model.Message();
    ASSERT_TRUE(m_station.config.has_value());
    EXPECT_TRUE(m_station.config->watch);
    EXPECT_TRUE(m_model.Running());
    EXPECT_FALSE(m_model.CanStart());
    EXPECT_TRUE(m_model.CanStop());
    EXPECT_EQ(m_model.Message(), "Report: " + m_model.ReportPath());
    EXPECT_EQ(m_model.ReportPath().rfind((m_folder / "reports").string(), 0), 0u);
    EXPECT_FALSE(m_model.ShowsVerified()) << "a strict run proves nothing";

    // One tile a port, titled for reading from a metre away.
    ASSERT_EQ(m_model.Tiles().size(), 2u);
    EXPECT_EQ(m_model.Tiles()[0].title, "COM1");
    EXPECT_EQ(m_model.Tiles()[1].title, "usb-FTDI_A1-if00-port0");
    EXPECT_EQ(m_model.Tiles()[1].devicePath, "/dev/serial/by-id/usb-FTDI_A1-if00-port0");
    EXPECT_EQ(m_model.Tiles()[0].view.words, "Opening the port");

    IStationObserver& ports = *m_station.pObserver;
    ports.OnPortState(0, PortState::Upgrading, "");
    ports.OnProgress(0, 0, 8192);
    ports.OnPortState(1, PortState::Waiting, "");
    // Tick's answer names the tiles to redraw. Both ports have reported since the start, so both
    // are listed.
    StationTick tick = m_model.Tick(m_start + 1s);
    EXPECT_EQ(tick.changedTiles, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(m_model.Tiles()[0].view.words, "Upgrading");
    // One port upgrading is enough, although the other is still waiting.
    EXPECT_TRUE(m_model.UnitsInFlight());
    EXPECT_EQ(m_model.Tiles()[1].AccessibleName(),
              "usb-FTDI_A1-if00-port0: Waiting for a device; passed 0, failed 0");

    // Only what changed is handed on.
    ports.OnProgress(0, 4096, 8192);
    // Port 1 has said nothing since the last tick, so only tile 0 is listed. 4096 of 8192 bytes
    // makes the bar 50 percent.
    tick = m_model.Tick(m_start + 2s);
    EXPECT_EQ(tick.changedTiles, (std::vector<std::size_t>{0}));
    EXPECT_FALSE(tick.bEventsChanged);
    EXPECT_EQ(m_model.Tiles()[0].view.BarPercent(), 50);

    // Each unit's record is reported before its port's closing state, and one tick then takes in
    // both.
    m_station.Finish(0, 1, UnitResult::Passed, "Verifying.... Verified.", true);
    ports.OnPortState(0, PortState::Passed, "");
    m_station.Finish(1, 2, UnitResult::Failed, "Error occurs!");
    ports.OnPortState(1, PortState::Failed, "Error occurs!");
    tick = m_model.Tick(m_start + 30min);
    EXPECT_TRUE(tick.bEventsChanged);
    EXPECT_FALSE(m_model.UnitsInFlight());
    EXPECT_EQ(m_model.Tiles()[0].view.words, "Passed \u00b7 verified");
    EXPECT_EQ(m_model.Tiles()[1].view.words, "Failed");
    EXPECT_EQ(m_model.Tiles()[1].view.CountersText(), "Passed 0    Failed 1");
    ASSERT_EQ(m_model.Events().Rows().size(), 2u);
    // The newest event comes first: unit 2 finished last and stands in row 0.
    EXPECT_EQ(m_model.Events().Rows()[0].unit, 2u);
    EXPECT_EQ(m_model.Events().Rows()[0].result, "failed: Error occurs!");
    const TotalsRow& totals = m_model.Totals();
    EXPECT_EQ(totals.PassedText(), "Passed 1");
    EXPECT_EQ(totals.FailedText(), "Failed 1");
    EXPECT_EQ(totals.VerifiedText(), "Verified 1");
    // Two units in half an hour make 4 an hour. The failed unit counts too, as the passed one
    // alone would give 2.
    EXPECT_EQ(totals.UnitsPerHourText(), "Units per hour 4");
    EXPECT_EQ(totals.RunningText(), "Running 30:00");

    // Stop only asks. The model still counts as running until a tick after the station has
    // reported its end, and only then is the engine waited for.
    m_model.Stop();
    EXPECT_TRUE(m_station.bStopRequested);
    EXPECT_EQ(m_model.Message(), "Stopping...");
    EXPECT_FALSE(m_model.CanStop());
    ports.OnPortState(0, PortState::Done, "");
    ports.OnPortState(1, PortState::Done, "");
    ports.OnStationFinished();
    tick = m_model.Tick(m_start + 31min);
    EXPECT_TRUE(tick.bRunEnded);
    EXPECT_FALSE(m_model.Running());
    EXPECT_EQ(m_station.nWaits, 1);
    EXPECT_EQ(m_model.Message(), "Stopped. Report: " + m_model.ReportPath());
    EXPECT_EQ(m_model.Tiles()[0].view.hint, "Station stopped");
    // The clock stops with the run.
    m_model.Tick(m_start + 2h);
    // The run ended at the tick 31 minutes in, so a tick at two hours must not move the time on.
    EXPECT_EQ(m_model.Totals().RunningText(), "Running 31:00");
    EXPECT_TRUE(m_model.CanStart());
}

TEST_F(StationModelTest, ARecordNotWrittenRaisesTheBannerUntilTheNextRun) {
    ASSERT_TRUE(m_model.Start(m_start)) << m_model.Message();
    m_station.pObserver->OnRecordFailed(0, "/reports/2026-12-16.jsonl: No space left on device");
    m_model.Tick(m_start + 1s);
    EXPECT_EQ(m_model.Banner(), "A record could not be written: /reports/2026-12-16.jsonl: "
                                "No space left on device. No further unit is started.");
    m_station.pObserver->OnStationFinished();
    m_model.Tick(m_start + 2s);
    ASSERT_FALSE(m_model.Running());
    // The banner outlives the run, so an operator who comes back later still sees why it ended.
    // Only the next Start clears it.
    EXPECT_FALSE(m_model.Banner().empty());
    ASSERT_TRUE(m_model.Start(m_start + 3s));
    EXPECT_EQ(m_model.Banner(), "");
}

TEST_F(StationModelTest, TheRunDrawsFromThePoolOfTheSetUp) {
    m_model.SetDatabase("sqlite:/var/lib/line.db");
    m_model.SetSerialPool("VB");
    ASSERT_TRUE(m_model.Start(m_start)) << m_model.Message();
    ASSERT_TRUE(m_station.config.has_value());
    EXPECT_EQ(m_station.config->databaseUrl, "sqlite:/var/lib/line.db");
    EXPECT_EQ(m_station.config->serialPool, "VB");
    // The test sets no station name, so the model has to supply one itself.
    EXPECT_FALSE(m_station.config->station.empty());
}

TEST_F(StationModelTest, ThePoolLineSaysTheLatestStateUntilTheNextRun) {
    ASSERT_TRUE(m_model.Start(m_start));
    // A run that draws no numbers is never told a pool's state: no line.
    EXPECT_EQ(m_model.PoolLine(), "");
    m_station.pObserver->OnPoolState(0, PoolState{"VB", "VB-000123", 4876});
    // Two states arrive before one tick and the later one wins, whichever port sent it: the line
    // shows 4,875 left, not 4,876.
    m_station.pObserver->OnPoolState(1, PoolState{"VB", "VB-000124", 4875});
    m_model.Tick(m_start + 1s);
    EXPECT_EQ(m_model.PoolLine(), "Next VB-000124 \u00b7 4,875 left");
    // A tick without news keeps the line.
    m_model.Tick(m_start + 2s);
    EXPECT_EQ(m_model.PoolLine(), "Next VB-000124 \u00b7 4,875 left");
    // No next number and none left: the line names the pool instead of a number.
    m_station.pObserver->OnPoolState(1, PoolState{"VB", std::nullopt, 0});
    m_model.Tick(m_start + 3s);
    EXPECT_EQ(m_model.PoolLine(), "No serial number left in VB");
    m_station.pObserver->OnStationFinished();
    m_model.Tick(m_start + 4s);
    ASSERT_TRUE(m_model.Start(m_start + 5s));
    EXPECT_EQ(m_model.PoolLine(), "");
}

struct LineStopCase {
    const char* name;
    LineDbFault fault;
    const char* problem;
    const char* banner;
};

class LineStopTest : public StationModelTest, public testing::WithParamInterface<LineStopCase> {};

TEST_P(LineStopTest, RaisesTheBannerUntilTheNextRun) {
    ASSERT_TRUE(m_model.Start(m_start));
    // Port 1 reports the stop, but the banner speaks for the whole station.
    m_station.pObserver->OnLineStopped(1, GetParam().fault, GetParam().problem);
    m_model.Tick(m_start + 1s);
    EXPECT_EQ(m_model.Banner(), GetParam().banner);
    // The units in flight end; the banner stays after the run.
    m_station.Finish(0, 1, UnitResult::Passed, "Upgrade successful!");
    m_station.pObserver->OnStationFinished();
    m_model.Tick(m_start + 2s);
    ASSERT_FALSE(m_model.Running());
    EXPECT_EQ(m_model.Banner(), GetParam().banner);
    ASSERT_TRUE(m_model.Start(m_start + 3s));
    EXPECT_EQ(m_model.Banner(), "");
}

// An empty pool's problem is shown as it is, while a lost database gets a lead-in. Both end by
// saying that no further unit is started.
const LineStopCase kLineStops[] = {
    {"AnEmptyPool", LineDbFault::EmptyPool, "No serial number left in VB",
     "No serial number left in VB. No further unit is started."},
    {"ALostDatabase", LineDbFault::Unavailable, "could not connect to server: Connection refused",
     "The line's database was lost: could not connect to server: Connection refused. No further "
     "unit is started."},
};

INSTANTIATE_TEST_SUITE_P(LineStops, LineStopTest, testing::ValuesIn(kLineStops),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(StationModelTest, ANewRunBeginsOnNewTilesAndAnEmptyList) {
    ASSERT_TRUE(m_model.Start(m_start));
    m_station.Finish(0, 1, UnitResult::Passed, "Upgrade successful!");
    m_station.pObserver->OnStationFinished();
    m_model.Tick(m_start + 1s);
    ASSERT_EQ(m_model.Events().Rows().size(), 1u);
    // The first run's pass is still in the book, so it is replaced to keep that count out of the
    // second run.
    m_station.book = CTallyBook(2);
    // One port instead of two, so tiles left over from the first run would show in the count.
    m_model.SetPorts({"COM5"});
    ASSERT_TRUE(m_model.Start(m_start + 2s));
    ASSERT_EQ(m_model.Tiles().size(), 1u);
    EXPECT_EQ(m_model.Tiles()[0].title, "COM5");
    EXPECT_TRUE(m_model.Events().Rows().empty());
    EXPECT_EQ(m_model.Totals().PassedText(), "Passed 0");
}

TEST_F(StationModelTest, ClosingStopsTheRunAndTakesItsLastWord) {
    ASSERT_TRUE(m_model.Start(m_start));
    m_station.pObserver->OnPortState(0, PortState::Upgrading, "");
    m_model.Tick(m_start + 1s);
    // A front end asks first while units run.
    EXPECT_TRUE(m_model.UnitsInFlight());
    EXPECT_STREQ(CStationModel::kCloseQuestion,
                 "Units are being upgraded. Stop them (they end as interrupted) and close the "
                 "station?");
    // The hand-driven workers end as the real ones do once stopped.
    m_station.Finish(0, 1, UnitResult::Interrupted, "Upgrading....");
    m_station.pObserver->OnPortState(0, PortState::Interrupted, "");
    m_station.pObserver->OnStationFinished();
    m_model.StopAndWait(m_start + 2s);
    EXPECT_TRUE(m_station.bStopRequested);
    EXPECT_FALSE(m_model.Running());
    EXPECT_EQ(m_model.Tiles()[0].view.words, "Interrupted");
}

} // namespace
