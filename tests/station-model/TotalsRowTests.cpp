// The station's bottom row and its list of the last units.
#include "ui/station-model/EventList.h"
#include "ui/station-model/TotalsRow.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::chrono_literals;

// Checks the station's totals with their pace, and the list of finished units. MakeTotalsRow turns
// a tally and a running time into numbers and ready texts, which TotalsRowTest compares column by
// column. The event list tests build units with Finished, add them to a CEventList and read its
// rows, where the newest is at index 0. Rows stay until Clear or until newer ones push them out.
struct TotalsCase {
    const char* name;
    StationTally run;
    std::chrono::milliseconds running;
    const char* passed;
    const char* failed;
    const char* verified;
    const char* unitsPerHour;
    const char* runningText;
};

class TotalsRowTest : public testing::TestWithParam<TotalsCase> {};

// The pace is passed plus failed units over the running time: 10 + 2 in half an hour give 24. 2 in
// 7 minutes are 17.14 an hour, shown as 17. With no finished unit a dash stands for the pace, even
// when time has run.
TEST_P(TotalsRowTest, CountsTheRunAndItsPace) {
    const TotalsCase& row = GetParam();
    const TotalsRow totals = MakeTotalsRow(row.run, row.running);
    EXPECT_EQ(totals.PassedText(), row.passed);
    EXPECT_EQ(totals.FailedText(), row.failed);
    EXPECT_EQ(totals.VerifiedText(), row.verified);
    EXPECT_EQ(totals.UnitsPerHourText(), row.unitsPerHour);
    EXPECT_EQ(totals.RunningText(), row.runningText);
}

// StationTally: started, passed, failed, interrupted, verified.
const TotalsCase kTotalsCases[] = {
    {"NothingYet",
     {},
     0ms,
     "Passed 0",
     "Failed 0",
     "Verified 0",
     "Units per hour -",
     "Running 0:00"},
    {"WaitingForTheFirstUnit",
     {1, 0, 0, 0, 0},
     95s,
     "Passed 0",
     "Failed 0",
     "Verified 0",
     "Units per hour -",
     "Running 1:35"},
    {"HalfAnHour",
     {12, 10, 2, 0, 7},
     30min,
     "Passed 10",
     "Failed 2",
     "Verified 7",
     "Units per hour 24",
     "Running 30:00"},
    // Interrupted units are the operator's Stop, not the line's pace.
    {"InterruptedUnitsDoNotCount",
     {5, 3, 0, 2, 3},
     1h,
     "Passed 3",
     "Failed 0",
     "Verified 3",
     "Units per hour 3",
     "Running 1:00:00"},
    {"RoundedToTheNearestUnit",
     {2, 2, 0, 0, 0},
     7min,
     "Passed 2",
     "Failed 0",
     "Verified 0",
     "Units per hour 17",
     "Running 7:00"},
};

INSTANTIATE_TEST_SUITE_P(Runs, TotalsRowTest, testing::ValuesIn(kTotalsCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TotalsRowTest, KeepsTheNumbersForAFrontEndToLayOut) {
    // 6 passed and 2 failed in 2 hours make 4 an hour; the interrupted one is left out of the
    // pace.
    const TotalsRow totals = MakeTotalsRow({9, 6, 2, 1, 4}, 2h);
    EXPECT_EQ(totals.run.passed, 6u);
    EXPECT_EQ(totals.run.failed, 2u);
    EXPECT_EQ(totals.run.verified, 4u);
    // The pace is optional and empty until there is one, so it has to be tested before it is read.
    ASSERT_TRUE(totals.unitsPerHour.has_value());
    EXPECT_EQ(*totals.unitsPerHour, 4u);
}

// Builds a finished unit with the fields the list shows. Its time is the present moment, so a test
// can check only the form of the time text, not its value. Left out, verified stays empty, which
// is distinct from false.
FinishedUnit Finished(std::uint64_t unit, std::string port, UnitResult result,
                      std::string status = {}, std::optional<bool> verified = std::nullopt) {
    UnitRecord record;
    record.time = std::chrono::system_clock::now();
    record.port = std::move(port);
    record.unit = unit;
    record.result = result;
    record.status = std::move(status);
    record.verified = verified;
    return {0, record};
}

TEST(EventListTest, NewestFirstAndNoMoreThanAHundred) {
    CEventList events;
    // 105 units go into a list of 100, so units 1 to 5 drop out: the front is 105 and the back is
    // 6.
    for (std::uint64_t unit = 1; unit <= 105; ++unit)
        events.Add(Finished(unit, "COM1", UnitResult::Passed));
    ASSERT_EQ(events.Rows().size(), CEventList::kMaxEvents);
    EXPECT_EQ(CEventList::kMaxEvents, 100u);
    EXPECT_EQ(events.Rows().front().unit, 105u);
    // The five oldest fell off the end.
    EXPECT_EQ(events.Rows().back().unit, 6u);
    // Neighbours must differ by exactly one, which shows that nothing in between was lost or
    // reordered.
    for (std::size_t i = 1; i < events.Rows().size(); ++i)
        EXPECT_EQ(events.Rows()[i].unit + 1, events.Rows()[i - 1].unit) << "row " << i;
}

TEST(EventListTest, ARowSaysWhenWhereWhichAndHow) {
    CEventList events;
    events.Add(Finished(1, "COM3", UnitResult::Passed, "Upgrade successful!"));
    events.Add(Finished(2, "/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0", UnitResult::Failed,
                        "Error occurs!"));
    events.Add(Finished(3, "COM3", UnitResult::Interrupted, "Upgrading...."));
    events.Add(Finished(4, "COM3", UnitResult::Passed, "Verifying.... Verified.", true));
    ASSERT_EQ(events.Rows().size(), 4u);
    // The verified mark appears only when the flag is true. The next unit passed with the flag
    // false and reads plain "passed", whatever its status text says.
    EXPECT_EQ(events.Rows()[0].result, "passed \u00b7 verified");
    events.Add(Finished(5, "COM3", UnitResult::Passed, "Verifying.... Failed.", false));
    EXPECT_EQ(events.Rows()[0].result, "passed");
    // Empties the list so that the indexes below count from a fresh start.
    events.Clear();
    events.Add(Finished(1, "COM3", UnitResult::Passed, "Upgrade successful!"));
    events.Add(Finished(2, "/dev/serial/by-id/usb-FTDI_FT232R_A1B2-if00-port0", UnitResult::Failed,
                        "Error occurs!"));
    events.Add(Finished(3, "COM3", UnitResult::Interrupted, "Upgrading...."));
    ASSERT_EQ(events.Rows().size(), 3u);
    EXPECT_EQ(events.Rows()[0].result, "interrupted");
    // A failed row carries its status as the reason; passed and interrupted rows leave theirs out.
    EXPECT_EQ(events.Rows()[1].result, "failed: Error occurs!");
    // The long device path is cut to its last part, as on the tile; COM3 stays whole.
    EXPECT_EQ(events.Rows()[1].port, "usb-FTDI_FT232R_A1B2-if00-port0");
    EXPECT_EQ(events.Rows()[2].result, "passed");
    EXPECT_EQ(events.Rows()[2].port, "COM3");
    // Local wall-clock time, HH:MM:SS.
    const std::string& time = events.Rows()[2].time;
    // The length is asserted first, since the next checks index into the text.
    ASSERT_EQ(time.size(), 8u) << time;
    EXPECT_EQ(time[2], ':');
    EXPECT_EQ(time[5], ':');
    events.Clear();
    EXPECT_TRUE(events.Rows().empty());
}

} // namespace
