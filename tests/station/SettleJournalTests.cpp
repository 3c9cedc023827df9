// The station's settle journal: what one run leaves unsettled is what the next one reads back,
// field for field, whatever bytes a record holds, and a line cut short by a crash is skipped.
#include "station/SettleJournal.h"
#include "station/StationConfig.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Checks the settle journal in two ways: a round trip through a real file, and the choice of that
// file's path. Unit builds entries and ExpectSame compares them after a second journal object has
// loaded them, so whatever matches came from disk and not from memory. The round trip depends on
// its order: add, land one, append half a line, reload, then land the rest. The path test touches
// no file and only compares strings.
UnsettledUnit Unit(const std::string& key, const std::string& record, bool bSerial) {
    UnsettledUnit entry{key, {"PC-7", record, std::nullopt, FailurePolicy::Burn}};
    if (bSerial)
        entry.unit.serial = TakenSerial{"VB", 42, "VB\\000042", key};
    return entry;
}

void ExpectSame(const UnsettledUnit& read, const UnsettledUnit& written) {
    EXPECT_EQ(read.key, written.key);
    EXPECT_EQ(read.unit.station, written.unit.station);
    EXPECT_EQ(read.unit.recordJson, written.unit.recordJson);
    EXPECT_EQ(read.unit.onFailure, written.unit.onFailure);
    EXPECT_EQ(read.unit.outcomeUnknown, written.unit.outcomeUnknown);
    // Stops before the dereferences below when only one side has a serial; it leaves this helper,
    // not the calling test.
    ASSERT_EQ(read.unit.serial.has_value(), written.unit.serial.has_value());
    if (written.unit.serial) {
        EXPECT_EQ(read.unit.serial->pool, written.unit.serial->pool);
        EXPECT_EQ(read.unit.serial->id, written.unit.serial->id);
        EXPECT_EQ(read.unit.serial->value, written.unit.serial->value);
        EXPECT_EQ(read.unit.serial->token, written.unit.serial->token);
    }
}

TEST(SettleJournal, WhatWaitsIsReadBackAndWhatLandedIsNot) {
    TempDir dir;
    const std::string path = (dir / "units.jsonl.unsettled").string();
    // The first record holds a backslash followed by t, not a tab, while the second holds a real
    // newline, two backslashes and a carriage return. The second lands and is never compared, but
    // c3 is written after it and must still load intact.
    std::vector<UnsettledUnit> written = {
        Unit("a1", R"({"result":"passed","status":"tab\there"})", true),
        Unit("b2", "{\"result\":\"failed\",\"status\":\"two\nlines\\\\\r\"}", false),
        Unit("c3", R"({"result":"interrupted"})", true),
    };
    written[2].unit.outcomeUnknown = true;
    written[2].unit.onFailure = FailurePolicy::Reuse;
    {
        CSettleJournal journal(path);
        std::string problem;
        for (const UnsettledUnit& unit : written)
            ASSERT_TRUE(journal.Add(unit, problem)) << problem;
        ASSERT_TRUE(journal.Landed("b2", problem)) << problem;
    }
    // A crash in the middle of the next line: what reached the disk is half a line.
    std::ofstream(path, std::ios::app | std::ios::binary) << "unsettled\td4\tPC-7\tre";

    CSettleJournal again(path);
    std::vector<UnsettledUnit> read;
    std::string problem;
    ASSERT_TRUE(again.Load(read, problem)) << problem;
    // Three added, less the landed b2 and the half line d4, leaves a1 and c3 in the order they
    // were added, so read[1] pairs with written[2].
    ASSERT_EQ(read.size(), 2u);
    ExpectSame(read[0], written[0]);
    ExpectSame(read[1], written[2]);

    // Settled one by one: the file stays while anything waits, and goes with the last.
    ASSERT_TRUE(again.Landed("c3", problem)) << problem;
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(again.Landed("a1", problem)) << problem;
    EXPECT_FALSE(std::filesystem::exists(path));
    CSettleJournal third(path);
    // The vector still holds the two entries from the first load, so finding it empty shows that
    // Load replaces its contents, and that a missing file counts as success.
    ASSERT_TRUE(third.Load(read, problem)) << problem;
    EXPECT_TRUE(read.empty());
}

TEST(SettleJournal, LivesBesideTheReportOrTheDatabase) {
    struct Case {
        const char* reportPath;
        const char* reportFolder;
        const char* databaseUrl;
        const char* expected;
    };
    // The first row sets a database too, yet the report path wins; a server database offers no
    // local file, which leaves a bare relative name.
    const Case cases[] = {
        {"/srv/units.jsonl", "", "sqlite:/srv/line.db", "/srv/units.jsonl.PC%207%2F.unsettled"},
        {"", "/srv/reports", "postgresql://line@db/line", "/srv/reports/PC%207%2F.unsettled"},
        {"", "", "sqlite:/srv/line.db", "/srv/line.db.station.PC%207%2F.unsettled"},
        {"", "", "/srv/line.db", "/srv/line.db.station.PC%207%2F.unsettled"},
        {"", "", "postgresql://line@db/line", "PC%207%2F.unsettled"},
    };
    for (const Case& c : cases) {
        StationConfig config;
        // The space becomes %20 and the slash %2F, which keeps the station name a single path
        // component.
        config.station = "PC 7/";
        config.reportPath = c.reportPath;
        config.reportFolder = c.reportFolder;
        config.databaseUrl = c.databaseUrl;
        EXPECT_EQ(SettleJournalPath(config), c.expected);
    }
}

} // namespace
