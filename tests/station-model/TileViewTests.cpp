// What a tile says of its port, for every state the station tells (tests/support/TileCases.cpp):
// the words, the band's colours, the detail lines, the hint and the counters; and a running
// unit's bar, rate and time left.
#include "tests/support/TileCases.h"
#include "ui/station-model/StationFormat.h"
#include "ui/station-model/StationInbox.h"
#include "ui/station-model/TileGrid.h"
#include "ui/station-model/TileView.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Checks how a port's report becomes the texts, colours and numbers of its tile. ReportAfter plays
// a script through a CPortScript into a one-port CStationInbox and takes the resulting changes
// once; if none came it fails the test and returns a default report instead of reading an empty
// list. TileStateTest passes that report to DescribePort for each row of TileCases. The progress
// tests fill a PortReport by hand and choose the moment themselves, so rate and time left come out
// exact. Grid columns, sizes and durations are tested by direct calls.
PortReport ReportAfter(const std::function<void(CPortScript&)>& script) {
    CStationInbox inbox(1);
    CPortScript port(inbox);
    script(port);
    const CStationInbox::Changes changes = inbox.TakeChanges();
    EXPECT_EQ(changes.ports.size(), 1u);
    return changes.ports.empty() ? PortReport{} : changes.ports.front().second;
}

class TileStateTest : public testing::TestWithParam<TileCase> {};

TEST_P(TileStateTest, SaysTheStateInWordsAndColours) {
    const TileCase& row = GetParam();
    const PortReport report = ReportAfter(row.script);
    const TileView view = DescribePort(report, std::chrono::steady_clock::now());
    EXPECT_EQ(view.words, row.words);
    EXPECT_EQ(view.band, row.band);
    EXPECT_EQ(view.text, row.text);
    EXPECT_EQ(view.details, row.details);
    EXPECT_EQ(view.hint, row.hint);
    EXPECT_EQ(view.CountersText(), row.counters);
    // The bar belongs to the upgrading state alone, so the expected value follows from the report
    // and needs no column in the table.
    EXPECT_EQ(view.bShowBar, report.state == PortState::Upgrading);
    // A screen reader hears the port, the words and the counters.
    const std::string accessible = view.AccessibleName("COM1");
    // rfind with position 0 looks at the start only, so this asks whether the name begins with the
    // port and the words.
    EXPECT_EQ(accessible.rfind(std::string("COM1: ") + row.words, 0), 0u) << accessible;
    EXPECT_NE(accessible.find("; passed " + std::to_string(view.tally.passed) + ", failed " +
                              std::to_string(view.tally.failed)),
              std::string::npos)
        << accessible;
    // The unit's serial number, when it has one, is its last detail and heard with the tile.
    EXPECT_EQ(view.serial, report.serial);
    if (!view.serial.empty()) {
        EXPECT_EQ(view.details.back(), view.serial);
        EXPECT_NE(accessible.find(view.serial), std::string::npos) << accessible;
    }
}

INSTANTIATE_TEST_SUITE_P(EveryState, TileStateTest,
                         testing::ValuesIn(TileCases().begin(), TileCases().end()),
                         [](const auto& row) { return std::string(row.param.name); });

// A running unit's bar, rate and time left, at a moment the test chooses.
TEST(TileGridTest, UpToFourInARowMoreInTwoRowsNeverMoreThanFourColumns) {
    // Five tiles make rows of 3 and 2, seven make 4 and 3. From nine on the columns stay at four
    // and the rows grow: 16 tiles fill four rows.
    const std::vector<std::pair<int, int>> cases = {{1, 1}, {3, 3}, {4, 4}, {5, 3}, {6, 3},
                                                    {7, 4}, {8, 4}, {9, 4}, {16, 4}};
    for (const auto& [count, columns] : cases)
        EXPECT_EQ(TileGridColumns(count), columns) << count << " tiles";
}

TEST(TileProgressTest, BarRateAndTimeLeftFollowTheAcknowledgedBytes) {
    const auto now = std::chrono::steady_clock::now();
    PortReport report;
    report.state = PortState::Upgrading;
    report.payloadBytes = 8192;
    report.bytesAcked = 4096;
    report.rateStart = now - 2s;
    // 4096 bytes in 2 s are 2048 a second, shown as 2.0 KiB/s. The other 4096 bytes at that rate
    // need 2 s more, and 4096 of 8192 puts the bar at 500 of 1000.
    report.rateStartBytes = 0;
    const TileView view = DescribePort(report, now);
    EXPECT_TRUE(view.bShowBar);
    EXPECT_EQ(view.nBarPerMille, 500);
    EXPECT_EQ(view.BarPercent(), 50);
    EXPECT_EQ(view.rate, "2.0 KiB/s");
    EXPECT_EQ(view.timeLeft, "0:02");
    EXPECT_EQ(view.DetailText(), "4.0 KiB of 8.0 KiB \u00b7 2.0 KiB/s \u00b7 0:02 left");
    EXPECT_EQ(view.AccessibleName("COM2"), "COM2: Upgrading, 50 percent; passed 0, failed 0");
}

TEST(TileProgressTest, NoRateBeforeHalfASecondOfBlocks) {
    const auto now = std::chrono::steady_clock::now();
    PortReport report;
    report.state = PortState::Upgrading;
    report.payloadBytes = 3 * 1024 * 1024;
    report.bytesAcked = 1024 * 1024;
    // 400 ms is too short a span to give a rate. Without a rate there is no time left either, and
    // the detail text drops both along with their separators. The bar needs no rate: one third
    // gives 333.
    report.rateStart = now - 400ms;
    const TileView view = DescribePort(report, now);
    EXPECT_EQ(view.nBarPerMille, 333);
    EXPECT_EQ(view.rate, "");
    EXPECT_EQ(view.timeLeft, "");
    EXPECT_EQ(view.DetailText(), "1.00 MiB of 3.00 MiB");
}

TEST(TileProgressTest, BarStaysWithinItsEnds) {
    PortReport report;
    // The payload's size is still zero here, so the share must not be worked out by dividing by
    // it; the bar stays at its start.
    report.state = PortState::Upgrading;
    // Before the header block the payload's size is not told yet.
    EXPECT_EQ(DescribePort(report, {}).nBarPerMille, 0);
    report.payloadBytes = 100;
    report.bytesAcked = 1024; // the last block's fill counted by a careless sender
    // Unbounded, 1024 of 100 bytes would give 10240 per mille; the bar stops at 1000.
    EXPECT_EQ(DescribePort(report, {}).nBarPerMille, 1000);
}

struct BytesCase {
    std::uint64_t bytes;
    const char* text;
};

class FormatBytesTest : public testing::TestWithParam<BytesCase> {};

TEST_P(FormatBytesTest, WritesTheSizeAsATileShowsIt) {
    EXPECT_EQ(FormatBytes(GetParam().bytes), GetParam().text);
}

// The unit is chosen before rounding: 1048575 bytes are just short of a MiB, so they stay in KiB
// and round up to 1024.0. KiB take one decimal and MiB two.
INSTANTIATE_TEST_SUITE_P(Sizes, FormatBytesTest,
                         testing::Values(BytesCase{0, "0 bytes"}, BytesCase{1023, "1023 bytes"},
                                         BytesCase{1024, "1.0 KiB"}, BytesCase{98304, "96.0 KiB"},
                                         BytesCase{1024 * 1024 - 1, "1024.0 KiB"},
                                         BytesCase{1536 * 1024, "1.50 MiB"}));

struct DurationCase {
    long long seconds;
    const char* text;
};

class FormatDurationTest : public testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, WritesMinutesAndSeconds) {
    EXPECT_EQ(FormatDuration(std::chrono::seconds(GetParam().seconds)), GetParam().text);
}

// A negative time shows as zero. 723 s are 12 minutes and 3 seconds; 3723 s add an hour in front,
// and then the minutes are padded to two digits while the hours are not.
INSTANTIATE_TEST_SUITE_P(Durations, FormatDurationTest,
                         testing::Values(DurationCase{-3, "0:00"}, DurationCase{7, "0:07"},
                                         DurationCase{723, "12:03"}, DurationCase{3723, "1:02:03"},
                                         DurationCase{36000, "10:00:00"}));

} // namespace
