// What a tile says of its port, for every state the station tells: the words, the band's
// colours, the detail lines, the hint and the counters, from the observer's calls as the
// station's workers make them.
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

constexpr Rgb kNeutral{0xdd, 0xe3, 0xea};
constexpr Rgb kNeutralText{0x1f, 0x29, 0x33};
constexpr Rgb kBusy{0x1a, 0x5f, 0xb4};
constexpr Rgb kPassed{0x1e, 0x7e, 0x34};
constexpr Rgb kFailed{0xb3, 0x1b, 0x1b};
constexpr Rgb kInterrupted{0xf0, 0x9a, 0x1a};
constexpr Rgb kUnavailable{0x4a, 0x4f, 0x57};
constexpr Rgb kWhite{0xff, 0xff, 0xff};
constexpr Rgb kDark{0x1a, 0x1a, 0x1a};

// The station's side of one port: the observer's calls, with the units counted by the
// station's own tally book.
class CPortScript {
public:
    explicit CPortScript(CStationInbox& inbox) : m_inbox(inbox), m_book(1) {}

    CPortScript& State(PortState state, std::string_view detail = {}) {
        m_inbox.OnPortState(0, state, detail);
        return *this;
    }
    CPortScript& Line(std::string_view line) {
        m_inbox.OnStatusLine(0, line);
        return *this;
    }
    CPortScript& Step(std::string_view text) {
        m_inbox.OnStepStarted(0, text);
        return *this;
    }
    CPortScript& Progress(std::uint64_t acked, std::uint64_t payload) {
        m_inbox.OnProgress(0, acked, payload);
        return *this;
    }
    CPortScript& Resent() {
        m_inbox.OnBlockResent(0,
                              BlockResend{ResentBlock::Data, 3, ResendReason::Refused, 1, 10, 0});
        return *this;
    }
    CPortScript& Unit(UnitResult result, std::string status,
                      std::optional<bool> verified = std::nullopt) {
        UnitRecord record;
        record.port = "COM1";
        record.unit = ++m_nUnits;
        record.result = result;
        record.status = std::move(status);
        record.verified = verified;
        m_book.Started(0);
        m_inbox.OnUnitFinished(0, record, m_book.Finished(0, record));
        return *this;
    }

private:
    CStationInbox& m_inbox;
    CTallyBook m_book;
    std::uint64_t m_nUnits = 0;
};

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
    EXPECT_EQ(view.bShowBar, report.state == PortState::Upgrading);
    // A screen reader hears the port, the words and the counters.
    const std::string accessible = view.AccessibleName("COM1");
    EXPECT_EQ(accessible.rfind(std::string("COM1: ") + row.words, 0), 0u) << accessible;
    EXPECT_NE(accessible.find("; passed " + std::to_string(view.counters.passed) + ", failed " +
                              std::to_string(view.counters.failed)),
              std::string::npos)
        << accessible;
}

const TileCase kTileCases[] = {
    {"Opening",
     [](CPortScript&) {},
     "Opening the port",
     kNeutral,
     kNeutralText,
     {},
     "",
     "Passed 0    Failed 0"},
    {"Waiting",
     [](CPortScript& p) { p.State(PortState::Waiting); },
     "Waiting for a device",
     kNeutral,
     kNeutralText,
     {},
     "Connect the next device",
     "Passed 0    Failed 0"},
    {"Upgrading",
     [](CPortScript& p) {
         p.Line("Upgrade successful!"); // the last unit's, not to be shown again
         p.State(PortState::Upgrading).Progress(0, 8192).Line("Upgrading....").Progress(4096, 8192);
     },
     "Upgrading",
     kBusy,
     kWhite,
     {"4.0 KiB of 8.0 KiB"},
     "Upgrading....",
     "Passed 0    Failed 0"},
    {"UpgradingInAStep",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Progress(0, 8192);
         p.Line("Waiting for \"=> \"... Done.").Step("Verifying....");
     },
     "Upgrading",
     kBusy,
     kWhite,
     {"Verifying...."},
     "Waiting for \"=> \"... Done.",
     "Passed 0    Failed 0"},
    {"UpgradingAfterAStepEnded",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Progress(0, 8192);
         p.Step("Waiting for \"=> \"...").Line("Waiting for \"=> \"... Done.");
     },
     "Upgrading",
     kBusy,
     kWhite,
     {"0 bytes of 8.0 KiB"},
     "Waiting for \"=> \"... Done.",
     "Passed 0    Failed 0"},
    {"PassedDeviceStillThere",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Upgrade successful!");
         p.State(PortState::Passed).State(PortState::Leaving);
     },
     "Passed",
     kPassed,
     kWhite,
     {},
     "Remove the device",
     "Passed 1    Failed 0"},
    {"PassedVerified",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Verifying.... Verified.", true);
         p.State(PortState::Passed);
     },
     "Passed \u00b7 verified",
     kPassed,
     kWhite,
     {},
     "Remove the device",
     "Passed 1    Failed 0    Verified 1"},
    {"WaitingAfterAVerifiedUnit",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Verifying.... Verified.", true);
         p.State(PortState::Passed).State(PortState::Waiting);
     },
     "Waiting for a device",
     kNeutral,
     kNeutralText,
     {"Last unit: passed \u00b7 verified"},
     "Connect the next device",
     "Passed 1    Failed 0    Verified 1"},
    {"PassedWithoutAVerifyStep",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Upgrade successful!", false);
         p.State(PortState::Passed);
     },
     "Passed",
     kPassed,
     kWhite,
     {},
     "Remove the device",
     "Passed 1    Failed 0"},
    {"PassedDeviceGone",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Upgrade successful!");
         p.State(PortState::Passed).State(PortState::Leaving).State(PortState::Waiting);
     },
     "Waiting for a device",
     kNeutral,
     kNeutralText,
     {"Last unit: passed"},
     "Connect the next device",
     "Passed 1    Failed 0"},
    {"Failed",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Failed, "Error occurs!");
         p.State(PortState::Failed, "Error occurs!");
     },
     "Failed",
     kFailed,
     kWhite,
     {"Error occurs!"},
     "Remove the device",
     "Passed 0    Failed 1"},
    {"FailedDeviceGone",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Failed, "Error occurs!");
         p.State(PortState::Failed, "Error occurs!").State(PortState::Leaving);
         p.State(PortState::Waiting);
     },
     "Waiting for a device",
     kNeutral,
     kNeutralText,
     {"Last unit: failed (Error occurs!)"},
     "Connect the next device",
     "Passed 0    Failed 1"},
    {"FailedWithoutItsRecord",
     [](CPortScript& p) { p.State(PortState::Failed, "Error occurs!"); },
     "Failed",
     kFailed,
     kWhite,
     {"Error occurs!"},
     "",
     "Passed 0    Failed 0"},
    {"LeavingWithoutARecord",
     [](CPortScript& p) { p.State(PortState::Leaving); },
     "Waiting for the device to leave",
     kNeutral,
     kNeutralText,
     {},
     "",
     "Passed 0    Failed 0"},
    {"Unavailable",
     [](CPortScript& p) { p.State(PortState::Unavailable, "No such file or directory"); },
     "Port unavailable",
     kUnavailable,
     kWhite,
     {"No such file or directory"},
     "Tried again while the station runs",
     "Passed 0    Failed 0"},
    {"FailedThenThePortWentWithTheDevice",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Failed, "Error occurs!");
         p.State(PortState::Failed, "Error occurs!").State(PortState::Leaving);
         p.State(PortState::Unavailable, "No such file or directory");
     },
     "Port unavailable",
     kUnavailable,
     kWhite,
     {"No such file or directory", "Last unit: failed (Error occurs!)"},
     "Tried again while the station runs",
     "Passed 0    Failed 1"},
    {"Interrupted",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Interrupted, "Upgrading....");
         p.State(PortState::Interrupted);
     },
     "Interrupted",
     kInterrupted,
     kDark,
     {},
     "Remove the device",
     "Passed 0    Failed 0"},
    {"InterruptedThenStopped",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Interrupted, "Upgrading....");
         p.State(PortState::Interrupted).State(PortState::Done);
     },
     "Interrupted",
     kInterrupted,
     kDark,
     {},
     "Station stopped",
     "Passed 0    Failed 0"},
    {"VerifiedThenStopped",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Unit(UnitResult::Passed, "Verifying.... Verified.", true);
         p.State(PortState::Passed).State(PortState::Done);
     },
     "Passed \u00b7 verified",
     kPassed,
     kWhite,
     {},
     "Station stopped",
     "Passed 1    Failed 0    Verified 1"},
    {"StoppedWhileWaiting",
     [](CPortScript& p) { p.State(PortState::Waiting).State(PortState::Done); },
     "Stopped",
     kNeutral,
     kNeutralText,
     {},
     "",
     "Passed 0    Failed 0"},
    {"BlocksSentAgain",
     [](CPortScript& p) {
         p.State(PortState::Upgrading).Resent().Resent();
         p.Unit(UnitResult::Passed, "Upgrade successful!").State(PortState::Passed);
     },
     "Passed",
     kPassed,
     kWhite,
     {},
     "Remove the device",
     "Passed 1    Failed 0    Retries 2"},
};

INSTANTIATE_TEST_SUITE_P(EveryState, TileStateTest, testing::ValuesIn(kTileCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A running unit's bar, rate and time left, at a moment the test chooses.
TEST(TileGridTest, UpToFourInARowMoreInTwoRowsNeverMoreThanFourColumns) {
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
    report.rateStart = now - 400ms;
    const TileView view = DescribePort(report, now);
    EXPECT_EQ(view.nBarPerMille, 333);
    EXPECT_EQ(view.rate, "");
    EXPECT_EQ(view.timeLeft, "");
    EXPECT_EQ(view.DetailText(), "1.00 MiB of 3.00 MiB");
}

TEST(TileProgressTest, BarStaysWithinItsEnds) {
    PortReport report;
    report.state = PortState::Upgrading;
    // Before the header block the payload's size is not told yet.
    EXPECT_EQ(DescribePort(report, {}).nBarPerMille, 0);
    report.payloadBytes = 100;
    report.bytesAcked = 1024; // the last block's fill counted by a careless sender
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

INSTANTIATE_TEST_SUITE_P(Durations, FormatDurationTest,
                         testing::Values(DurationCase{-3, "0:00"}, DurationCase{7, "0:07"},
                                         DurationCase{723, "12:03"}, DurationCase{3723, "1:02:03"},
                                         DurationCase{36000, "10:00:00"}));

} // namespace
