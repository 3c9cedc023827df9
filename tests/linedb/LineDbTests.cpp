// The line's database on both engines: the same behaviours against a real SQLite file and a real
// PostgreSQL server, with several processes where the behaviour is about several stations.
#include "linedb/LineDbTexts.h"
#include "linedb/PgConnection.h"
#include "linedb/UnitColumns.h"
#include "tests/linedb/LineDbFixture.h"
#include "tests/linedb/PostgresServer.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace {

const std::string kTime = "2026-12-16T06:45:12.345Z";

PoolStatus StatusOf(ILineDatabase& database, const std::string& pool) {
    PoolStatus status;
    const LineDbError error = database.Status(pool, status);
    EXPECT_FALSE(error) << error.message;
    return status;
}

TakenSerial Take(ILineDatabase& database, const std::string& pool, const std::string& station,
                 std::uint64_t unit = 1) {
    TakenSerial taken;
    const LineDbError error = database.TakeSerial(pool, {station, "COM3", unit}, taken);
    EXPECT_FALSE(error) << error.message;
    return taken;
}

void Settle(ILineDatabase& database, const std::string& station, const TakenSerial& taken,
            const std::string& result, FailurePolicy policy = FailurePolicy::Reuse,
            const std::string& time = kTime) {
    const LineDbError error =
        database.SettleUnit({station, UnitRecordJson(time, "COM3", 1, result), taken, policy});
    EXPECT_FALSE(error) << error.message;
}

// The lines of a serial-taker's output that start with word, without it.
std::vector<std::string> Lines(const std::string& out, const std::string& word) {
    std::vector<std::string> values;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(word + " "))
            values.push_back(line.substr(word.size() + 1));
    }
    return values;
}

TEST_P(LineDbTest, AUnitsOutcomeMovesItsNumberByThePolicy) {
    struct Case {
        const char* result;
        FailurePolicy policy;
        std::uint64_t free, used, burnt;
        const char* next; // the next unit's number: a number given back comes first
    };
    const Case cases[] = {
        {"passed", FailurePolicy::Reuse, 2, 1, 0, "VB-002"},
        {"passed", FailurePolicy::Burn, 2, 1, 0, "VB-002"},
        {"failed", FailurePolicy::Reuse, 3, 0, 0, "VB-001"},
        {"interrupted", FailurePolicy::Reuse, 3, 0, 0, "VB-001"},
        {"failed", FailurePolicy::Burn, 2, 0, 1, "VB-002"},
        {"interrupted", FailurePolicy::Burn, 2, 0, 1, "VB-002"},
    };
    auto database = Open();
    ASSERT_TRUE(database);
    int index = 0;
    for (const Case& c : cases) {
        const std::string pool = std::string(1, 'P').append(std::to_string(index++));
        SCOPED_TRACE(pool + ": " + c.result);
        ASSERT_FALSE(database->CreatePool({pool, "VB-{:03}", 1, 3}));
        const TakenSerial taken = Take(*database, pool, "PC-7");
        EXPECT_EQ(taken.value, "VB-001");
        EXPECT_EQ(StatusOf(*database, pool).reserved, 1u);
        Settle(*database, "PC-7", taken, c.result, c.policy);
        const PoolStatus status = StatusOf(*database, pool);
        EXPECT_EQ(status.free, c.free);
        EXPECT_EQ(status.reserved, 0u);
        EXPECT_EQ(status.used, c.used);
        EXPECT_EQ(status.burnt, c.burnt);
        EXPECT_EQ(status.nextFree.value_or("none"), c.next);
        EXPECT_EQ(Take(*database, pool, "PC-7", 2).value, c.next);
    }
}

TEST_P(LineDbTest, StatusCountsEachStationsReservations) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "{:08X}", 250, 259}));
    Take(*database, "VB", "PC-8");
    Take(*database, "VB", "PC-7");
    Take(*database, "VB", "PC-8");
    const PoolStatus status = StatusOf(*database, "VB");
    EXPECT_EQ(status.free, 7u);
    EXPECT_EQ(status.reserved, 3u);
    ASSERT_EQ(status.reservedBy.size(), 2u);
    EXPECT_EQ(status.reservedBy[0].station, "PC-7");
    EXPECT_EQ(status.reservedBy[0].count, 1u);
    EXPECT_EQ(status.reservedBy[1].station, "PC-8");
    EXPECT_EQ(status.reservedBy[1].count, 2u);
    EXPECT_EQ(status.nextFree.value_or("none"), "000000FD");
}

TEST_P(LineDbTest, AnEmptyPoolAndAMissingPoolAreToldApart) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 7, 7}));
    EXPECT_EQ(Take(*database, "VB", "PC-7").value, "7");
    TakenSerial taken;
    LineDbError error = database->TakeSerial("VB", {"PC-7", "COM3", 2}, taken);
    EXPECT_EQ(error.fault, LineDbFault::EmptyPool);
    EXPECT_EQ(error.message, "No serial number left in VB");
    EXPECT_FALSE(StatusOf(*database, "VB").nextFree);
    error = database->TakeSerial("NOPE", {"PC-7", "COM3", 2}, taken);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_EQ(error.message, "there is no pool named NOPE");
    PoolStatus status;
    EXPECT_EQ(database->Status("NOPE", status).fault, LineDbFault::BadInput);
}

TEST_P(LineDbTest, HistoryKeepsEveryFieldAndFilters) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "VB-{:03}", 1, 10}));
    const TakenSerial first = Take(*database, "VB", "PC-7");
    Settle(*database, "PC-7", first, "failed", FailurePolicy::Reuse, "2026-12-15T23:59:59.999Z");
    const TakenSerial again = Take(*database, "VB", "PC-8");
    Settle(*database, "PC-8", again, "passed", FailurePolicy::Reuse, "2026-12-16T08:00:00.000Z");
    const TakenSerial other = Take(*database, "VB", "PC-7");
    Settle(*database, "PC-7", other, "passed", FailurePolicy::Reuse, "2026-12-16T09:00:00.000Z");
    // A unit of a line without a pool: a row with no serial number.
    ASSERT_FALSE(database->SettleUnit(
        {"PC-9", UnitRecordJson("2026-12-16T10:00:00.000Z", "COM1", 4, "passed"), {}, {}}));
    ASSERT_EQ(first.value, again.value) << "the failed unit's number goes to the next unit";

    struct Case {
        HistoryFilter filter;
        std::vector<std::string> stations; // of the rows, oldest first
    };
    const Case cases[] = {
        {{}, {"PC-7", "PC-8", "PC-7", "PC-9"}},
        {{"VB-001", {}, {}}, {"PC-7", "PC-8"}},
        {{{}, "PC-7", {}}, {"PC-7", "PC-7"}},
        {{{}, {}, "2026-12-16T00:00:00.000Z"}, {"PC-8", "PC-7", "PC-9"}},
        {{"VB-001", {}, "2026-12-16T00:00:00.000Z"}, {"PC-8"}},
        {{"VB-009", {}, {}}, {}},
    };
    const auto columns = UnitColumns();
    const auto column = [&](const HistoryRow& row, const std::string& name) {
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (columns[i].name == name)
                return row.columns.at(i).value_or("NULL");
        }
        return std::string("no such column");
    };
    for (const Case& c : cases) {
        std::vector<HistoryRow> rows;
        ASSERT_FALSE(database->History(c.filter, rows));
        std::vector<std::string> stations;
        for (const HistoryRow& row : rows)
            stations.push_back(column(row, "station"));
        EXPECT_EQ(stations, c.stations)
            << c.filter.serial.value_or("") << " " << c.filter.station.value_or("") << " "
            << c.filter.since.value_or("");
    }
    std::vector<HistoryRow> rows;
    ASSERT_FALSE(database->History({}, rows));
    ASSERT_EQ(rows.size(), 4u);
    const HistoryRow& row = rows[1];
    EXPECT_EQ(column(row, "time"), "2026-12-16T08:00:00.000Z");
    EXPECT_EQ(column(row, "pool"), "VB");
    EXPECT_EQ(column(row, "serial"), "VB-001");
    EXPECT_EQ(column(row, "result"), "passed");
    EXPECT_EQ(column(row, "exit_code"), "0");
    EXPECT_EQ(column(row, "verified"), "true");
    EXPECT_EQ(column(row, "step"), "NULL");
    EXPECT_EQ(column(row, "version"), "240630");
    EXPECT_EQ(std::stod(column(row, "seconds")), 12.345);
    EXPECT_EQ(row.recordJson, UnitRecordJson("2026-12-16T08:00:00.000Z", "COM3", 1, "passed"));
    EXPECT_EQ(column(rows[3], "serial"), "NULL");
}

TEST_P(LineDbTest, ABrokenRecordLeavesTheNumberReservedAndNoRow) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 1, 3}));
    const TakenSerial taken = Take(*database, "VB", "PC-7");
    for (const char* record : {"not json", "[1, 2]", "{\"unit\": \"seven\"}"}) {
        const LineDbError error =
            database->SettleUnit({"PC-7", record, taken, FailurePolicy::Reuse});
        EXPECT_EQ(error.fault, LineDbFault::BadInput) << record;
    }
    EXPECT_EQ(StatusOf(*database, "VB").reserved, 1u);
    std::vector<HistoryRow> rows;
    ASSERT_FALSE(database->History({}, rows));
    EXPECT_TRUE(rows.empty());
    // Settled by another station's name: not its reservation, nothing changes.
    const LineDbError error = database->SettleUnit(
        {"PC-8", UnitRecordJson(kTime, "COM3", 1, "passed"), taken, FailurePolicy::Reuse});
    EXPECT_EQ(error.fault, LineDbFault::Unavailable);
    EXPECT_EQ(StatusOf(*database, "VB").reserved, 1u);
    ASSERT_FALSE(database->History({}, rows));
    EXPECT_TRUE(rows.empty());
}

TEST_P(LineDbTest, AnImportWithADuplicateImportsNothing) {
    auto database = Open();
    ASSERT_FALSE(database->ImportSerials("LIST", {{1, "A-1"}, {2, "A-2"}, {4, "A-\"3\\"}}));
    PoolStatus status = StatusOf(*database, "LIST");
    EXPECT_EQ(status.free, 3u);
    EXPECT_EQ(status.nextFree.value_or("none"), "A-1");
    const LineDbError error = database->ImportSerials("LIST", {{1, "B-1"}, {7, "A-\"3\\"}});
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_EQ(error.message, "line 7: A-\"3\\ is already in pool LIST");
    EXPECT_EQ(StatusOf(*database, "LIST").free, 3u);
    // Appended after the numbers already there, taken in the list's order.
    ASSERT_FALSE(database->ImportSerials("LIST", {{1, "0-first"}}));
    for (const char* expected : {"A-1", "A-2", "A-\"3\\", "0-first"})
        EXPECT_EQ(Take(*database, "LIST", "PC-7").value, expected);
}

TEST_P(LineDbTest, ABadPoolIsRefusedBeforeAnythingIsWritten) {
    const PoolRange refused[] = {
        {"VB", "SN-", 1, 5},       {"VB", "{}{}", 1, 5},    {"VB", "{:6}", 1, 5},
        {"VB", "{:06s}", 1, 5},    {"VB", "{0}", 1, 5},     {"VB", "A B{}", 1, 5},
        {"VB", "{}", 5, 1},        {"", "{}", 1, 5},        {"V B", "{}", 1, 5},
        {"VB", "{}", 1, 20000000}, {"VB", "{:064}x", 1, 5},
    };
    auto database = Open();
    ASSERT_TRUE(database);
    for (const PoolRange& range : refused) {
        const LineDbError error = database->CreatePool(range);
        EXPECT_EQ(error.fault, LineDbFault::BadInput) << range.name << " " << range.format;
        PoolStatus status;
        EXPECT_EQ(database->Status(range.name, status).fault, LineDbFault::BadInput);
    }
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 1, 5}));
    const LineDbError error = database->CreatePool({"VB", "{}", 6, 9});
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_EQ(StatusOf(*database, "VB").free, 5u);
}

TEST_P(LineDbTest, ANewerSchemaIsRefused) {
    ASSERT_TRUE(Open());
    ExecuteRaw("UPDATE schema_version SET version = 3");
    std::unique_ptr<ILineDatabase> database;
    const LineDbError error = OpenLineDatabase(m_url, database);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_NE(error.message.find("has schema version 3, newer than this program's 2"),
              std::string::npos)
        << error.message;
    EXPECT_FALSE(database);
}

// The same file by any path: a link to the database, or another spelling of its path, finds the
// station running on it, and finds the name free once the station is gone.
TEST(SqliteLine, AStationNameIsOneWhateverPathLeadsToTheFile) {
    TempDir dir;
    const std::filesystem::path database = dir / "line.db";
    std::filesystem::create_directory(dir / "sub");
    std::filesystem::create_symlink(database, dir / "alias.db");
    std::filesystem::create_directory_symlink(dir.Path(), dir / "linked");
    std::unique_ptr<ILineDatabase> running;
    ASSERT_FALSE(OpenLineDatabase(database.string(), running));
    ASSERT_FALSE(running->CreatePool({"VB", "{}", 1, 5}));
    std::vector<SettledLeftover> settled;
    ASSERT_FALSE(running->ClaimStation("S8", FailurePolicy::Reuse, settled));
    Take(*running, "VB", "S8");
    for (const std::filesystem::path& path :
         {dir / "alias.db", dir / "sub" / ".." / "line.db", dir / "linked" / "line.db",
          dir / "." / "linked" / "alias.db"}) {
        SCOPED_TRACE(path.string());
        std::unique_ptr<ILineDatabase> other;
        ASSERT_FALSE(OpenLineDatabase("sqlite:" + path.string(), other));
        LineDbError error = other->ReleaseStation("VB", "S8", FailurePolicy::Reuse, settled);
        EXPECT_EQ(error.fault, LineDbFault::BadInput);
        EXPECT_NE(error.message.find("station S8 is running"), std::string::npos) << error.message;
        error = other->ClaimStation("S8", FailurePolicy::Reuse, settled);
        EXPECT_EQ(error.fault, LineDbFault::BadInput);
        EXPECT_NE(error.message.find("a station named S8 is running"), std::string::npos)
            << error.message;
        EXPECT_EQ(StatusOf(*other, "VB").reserved, 1u);
    }
    running.reset();
    std::unique_ptr<ILineDatabase> again;
    ASSERT_FALSE(OpenLineDatabase((dir / "alias.db").string(), again));
    ASSERT_FALSE(again->ClaimStation("S8", FailurePolicy::Reuse, settled));
    EXPECT_EQ(settled.size(), 1u);
}

TEST_P(LineDbTest, AStationNameIsClaimedOnce) {
    auto first = Open();
    auto second = Open();
    ASSERT_TRUE(first && second);
    std::vector<SettledLeftover> settled;
    ASSERT_FALSE(first->ClaimStation("PC-7", FailurePolicy::Reuse, settled));
    LineDbError error = second->ClaimStation("PC-7", FailurePolicy::Reuse, settled);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_NE(error.message.find("a station named PC-7 is running"), std::string::npos)
        << error.message;
    EXPECT_FALSE(second->ClaimStation("PC-8", FailurePolicy::Reuse, settled));
    // Another process is refused as well; the name is free again once its holder is gone.
    ChildProcess refused(SERIAL_TAKER_PATH, {m_url, "VB", "PC-7", "0"});
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.Err().find("is running"), std::string::npos) << refused.Err();
    first.reset();
    ChildProcess taken(SERIAL_TAKER_PATH, {m_url, "VB", "PC-7", "0"});
    EXPECT_EQ(taken.Wait(), 0) << taken.Err();
}

// A station killed with SIGKILL while its unit ran: its number stays reserved, no other station
// gets it, and the station's next start settles it by its policy.
TEST_P(LineDbTest, AKilledStationsNumberIsSettledWhenItStartsAgain) {
    for (const FailurePolicy policy : {FailurePolicy::Reuse, FailurePolicy::Burn}) {
        const std::string pool = policy == FailurePolicy::Reuse ? "REUSE" : "BURN";
        SCOPED_TRACE(pool);
        auto database = Open();
        ASSERT_TRUE(database);
        ASSERT_FALSE(database->CreatePool({pool, "VB-{:03}", 1, 5}));
        ChildProcess station(SERIAL_TAKER_PATH, {m_url, pool, "PC-7", "1", "--hold"});
        ASSERT_TRUE(station.WaitForOut("reserved VB-001\n", ChildProcess::kPatience))
            << station.Err();
        station.Signal(SIGKILL);
        station.Wait();
        EXPECT_EQ(Take(*database, pool, "PC-8").value, "VB-002");
        PoolStatus status = StatusOf(*database, pool);
        ASSERT_EQ(status.reservedBy.size(), 2u);
        EXPECT_EQ(status.reservedBy[0].station, "PC-7");

        // Released by hand while the station is away, or settled at its start.
        std::vector<SettledLeftover> settled;
        if (policy == FailurePolicy::Reuse)
            ASSERT_FALSE(database->ClaimStation("PC-7", policy, settled));
        else
            ASSERT_FALSE(database->ReleaseStation(pool, "PC-7", policy, settled));
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].value, "VB-001");
        EXPECT_EQ(settled[0].pool, pool);
        EXPECT_EQ(settled[0].station, "PC-7");
        EXPECT_EQ(settled[0].port, "COM2");
        EXPECT_EQ(settled[0].unit, 1u);
        EXPECT_EQ(settled[0].since.size(), kTime.size()) << settled[0].since;
        EXPECT_EQ(settled[0].state, StateAfterUnit(false, policy));
        status = StatusOf(*database, pool);
        EXPECT_EQ(status.reserved, 1u);
        EXPECT_EQ(status.burnt, policy == FailurePolicy::Burn ? 1u : 0u);
        EXPECT_EQ(Take(*database, pool, "PC-8", 2).value,
                  policy == FailurePolicy::Reuse ? "VB-001" : "VB-003");
    }
}

TEST_P(LineDbTest, ARunningStationsNumbersAreNotReleased) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 1, 5}));
    ChildProcess station(SERIAL_TAKER_PATH, {m_url, "VB", "PC-7", "1", "--hold"});
    ASSERT_TRUE(station.WaitForOut("reserved 1\n", ChildProcess::kPatience)) << station.Err();
    std::vector<SettledLeftover> settled;
    const LineDbError error = database->ReleaseStation("VB", "PC-7", FailurePolicy::Reuse, settled);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_NE(error.message.find("station PC-7 is running"), std::string::npos) << error.message;
    EXPECT_EQ(StatusOf(*database, "VB").reserved, 1u);
    EXPECT_EQ(database->ReleaseStation("NOPE", "PC-7", FailurePolicy::Reuse, settled).fault,
              LineDbFault::BadInput);
}

// Several stations take and settle numbers from one pool at once, some units failing: every
// passed unit has a number no other unit has, and every number is in exactly one state.
TEST_P(LineDbTest, SeveralStationsTakeEachNumberOnce) {
    constexpr int kStations = 4;
    constexpr int kUnits = 60;
    constexpr std::uint64_t kNumbers = 300;
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "VB-{:04}", 1, kNumbers}));
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (int i = 0; i < kStations; ++i)
        stations.push_back(std::make_unique<ChildProcess>(
            SERIAL_TAKER_PATH,
            std::vector<std::string>{m_url, "VB", "PC-" + std::to_string(i), std::to_string(kUnits),
                                     "--fail-every", "4"}));
    std::multiset<std::string> used;
    std::size_t given = 0;
    for (auto& station : stations) {
        ASSERT_EQ(station->Wait(), 0) << station->Err();
        for (const std::string& value : Lines(station->Out(), "used"))
            used.insert(value);
        given += Lines(station->Out(), "free").size();
    }
    ASSERT_EQ(used.size() + given, std::size_t{kStations * kUnits});
    EXPECT_EQ(std::set<std::string>(used.begin(), used.end()).size(), used.size())
        << "a number was used twice";
    const PoolStatus status = StatusOf(*database, "VB");
    EXPECT_EQ(status.used, used.size());
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_EQ(status.burnt, 0u);
    EXPECT_EQ(status.free + status.used, kNumbers);
    // Each take gets the lowest free number, so no unit got one above the count of takes.
    const std::string highest = "VB-" + std::to_string(1000 + kStations * kUnits).substr(1);
    EXPECT_LE(*used.rbegin(), highest);
    std::vector<HistoryRow> rows;
    ASSERT_FALSE(database->History({}, rows));
    EXPECT_EQ(rows.size(), std::size_t{kStations * kUnits});
}

// Each take's token is its own: a settle or a sent mark with the token of a take whose
// reservation was released and taken again changes nothing, while the new take's settle lands.
TEST_P(LineDbTest, ASettleChangesOnlyTheReservationItsTokenNames) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "VB-{:03}", 1, 3}));
    const TakenSerial stale = Take(*database, "VB", "PC-7", 1);
    std::vector<SettledLeftover> settled;
    ASSERT_FALSE(database->ReleaseStation("VB", "PC-7", FailurePolicy::Reuse, settled));
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].state, SerialState::Free);
    // The same station, port and place in the pool: only the token tells the takes apart.
    const TakenSerial fresh = Take(*database, "VB", "PC-7", 1);
    ASSERT_EQ(fresh.id, stale.id);
    EXPECT_NE(fresh.token, stale.token);
    for (const TakenSerial* taken : {&stale, &fresh})
        EXPECT_GE(taken->token.size(), 32u) << taken->token; // 128 bits, as hex digits

    struct Case {
        const char* result;
        FailurePolicy policy;
    };
    const Case cases[] = {{"passed", FailurePolicy::Reuse},
                          {"failed", FailurePolicy::Reuse},
                          {"failed", FailurePolicy::Burn}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.result) + (c.policy == FailurePolicy::Burn ? " burn" : ""));
        const LineDbError error = database->SettleUnit(
            {"PC-7", UnitRecordJson(kTime, "COM3", 1, c.result), stale, c.policy});
        EXPECT_EQ(error.fault, LineDbFault::Unavailable);
        EXPECT_TRUE(IsNotReserved(error)) << error.message;
        const PoolStatus status = StatusOf(*database, "VB");
        EXPECT_EQ(status.reserved, 1u);
        EXPECT_EQ(status.free, 2u);
        EXPECT_EQ(status.used + status.burnt, 0u);
    }
    EXPECT_TRUE(IsNotReserved(database->MarkSent("PC-7", stale)));
    std::vector<HistoryRow> rows;
    ASSERT_FALSE(database->History({}, rows));
    EXPECT_TRUE(rows.empty()) << "a refused settle wrote the unit's row";

    // The take that holds it settles; the same settle again (its answer lost) writes nothing more.
    ASSERT_FALSE(database->MarkSent("PC-7", fresh));
    Settle(*database, "PC-7", fresh, "passed");
    Settle(*database, "PC-7", fresh, "passed");
    ASSERT_FALSE(database->History({}, rows));
    EXPECT_EQ(rows.size(), 1u);
    const PoolStatus status = StatusOf(*database, "VB");
    EXPECT_EQ(status.used, 1u);
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_TRUE(IsNotReserved(database->SettleUnit(
        {"PC-7", UnitRecordJson(kTime, "COM3", 1, "failed"), stale, FailurePolicy::Reuse})));
    EXPECT_EQ(StatusOf(*database, "VB").used, 1u);
}

// What a release or a station's start makes of a number left reserved: under reuse only a number
// whose payload never began to go is free again; one a device may carry is burnt under either
// policy. A unit interrupted after its payload began is burnt when it settles, too.
TEST_P(LineDbTest, OnlyANumberThatNeverReachedADeviceIsFreedAgain) {
    struct Case {
        FailurePolicy policy;
        bool bSent;
        bool bStart; // settled at the station's start, else released by hand
        SerialState state;
    };
    const Case cases[] = {
        {FailurePolicy::Reuse, false, false, SerialState::Free},
        {FailurePolicy::Reuse, true, false, SerialState::Burnt},
        {FailurePolicy::Burn, false, false, SerialState::Burnt},
        {FailurePolicy::Burn, true, false, SerialState::Burnt},
        {FailurePolicy::Reuse, false, true, SerialState::Free},
        {FailurePolicy::Reuse, true, true, SerialState::Burnt},
    };
    auto database = Open();
    ASSERT_TRUE(database);
    int index = 0;
    for (const Case& c : cases) {
        const std::string pool = "P" + std::to_string(index);
        const std::string station = "PC-" + std::to_string(index++);
        SCOPED_TRACE(pool);
        ASSERT_FALSE(database->CreatePool({pool, "VB-{:03}", 1, 3}));
        const TakenSerial taken = Take(*database, pool, station);
        if (c.bSent) {
            ASSERT_FALSE(database->MarkSent(station, taken));
        }
        std::vector<SettledLeftover> settled;
        auto other = Open();
        ASSERT_TRUE(other);
        if (c.bStart) {
            ASSERT_FALSE(other->ClaimStation(station, c.policy, settled));
        } else {
            ASSERT_FALSE(other->ReleaseStation(pool, station, c.policy, settled));
        }
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].value, "VB-001");
        EXPECT_EQ(settled[0].state, c.state);
        EXPECT_EQ(settled[0].payloadSent, c.bSent);
        EXPECT_EQ(SettledLeftoverText(settled[0]).find("may carry it") != std::string::npos,
                  c.bSent);
        const PoolStatus status = StatusOf(*database, pool);
        EXPECT_EQ(status.reserved, 0u);
        EXPECT_EQ(status.burnt, c.state == SerialState::Burnt ? 1u : 0u);
        EXPECT_EQ(status.nextFree.value_or("none"),
                  c.state == SerialState::Free ? "VB-001" : "VB-002");
        // The take's own late settle finds nothing of its own left.
        EXPECT_TRUE(IsNotReserved(database->SettleUnit(
            {station, UnitRecordJson(kTime, "COM3", 1, "passed"), taken, FailurePolicy::Reuse})));
        EXPECT_EQ(StatusOf(*database, pool).used, 0u);
    }

    struct Settled {
        const char* result;
        bool bUnknown;
        SerialState state;
    };
    const Settled settles[] = {{"interrupted", true, SerialState::Burnt},
                               {"interrupted", false, SerialState::Free},
                               {"passed", true, SerialState::Used}};
    for (const Settled& s : settles) {
        const std::string pool = "P" + std::to_string(index++);
        SCOPED_TRACE(pool);
        ASSERT_FALSE(database->CreatePool({pool, "VB-{:03}", 1, 3}));
        const TakenSerial taken = Take(*database, pool, "PC-7");
        ASSERT_FALSE(database->MarkSent("PC-7", taken));
        SettledUnit unit{"PC-7", UnitRecordJson(kTime, "COM3", 1, s.result), taken,
                         FailurePolicy::Reuse};
        unit.outcomeUnknown = s.bUnknown;
        ASSERT_FALSE(database->SettleUnit(unit));
        const PoolStatus status = StatusOf(*database, pool);
        EXPECT_EQ(status.burnt, s.state == SerialState::Burnt ? 1u : 0u);
        EXPECT_EQ(status.used, s.state == SerialState::Used ? 1u : 0u);
        EXPECT_EQ(status.free, s.state == SerialState::Free ? 3u : 2u);
    }
}

// The tables as the first release of the line's database wrote them, with rows in each.
std::string VersionOneSchema(Engine engine) {
    const bool bSqlite = engine == Engine::Sqlite;
    std::string units = bSqlite ? "CREATE TABLE units (id INTEGER PRIMARY KEY"
                                : "CREATE TABLE units (id bigserial PRIMARY KEY";
    for (const UnitColumn& column : UnitColumns()) {
        const char* type = column.kind == ColumnKind::Integer   ? "bigint"
                           : column.kind == ColumnKind::Boolean ? (bSqlite ? "INTEGER" : "boolean")
                           : column.kind == ColumnKind::Real    ? "double precision"
                           : column.kind == ColumnKind::Time && !bSqlite ? "timestamptz"
                                                                         : "text";
        units += std::string(", ") + column.name + " " + type;
    }
    const std::string time = bSqlite ? "text" : "timestamptz";
    return "CREATE TABLE schema_version (version integer NOT NULL);\n"
           "CREATE TABLE pools (name text PRIMARY KEY, format text, first bigint, last bigint,"
           " created " +
           time +
           " NOT NULL);\n"
           "CREATE TABLE serials (pool text NOT NULL REFERENCES pools (name), id bigint NOT NULL,"
           " value text NOT NULL, state text NOT NULL"
           " CHECK (state IN ('free', 'reserved', 'used', 'burnt')),"
           " station text, port text, unit bigint, since " +
           time +
           ", PRIMARY KEY (pool, id), UNIQUE (pool, value));\n"
           "CREATE INDEX serials_free ON serials (pool, id) WHERE state = 'free';\n"
           "CREATE INDEX serials_reserved ON serials (station) WHERE state = 'reserved';\n" +
           units +
           ", record text NOT NULL);\n"
           "INSERT INTO schema_version VALUES (1);\n"
           "INSERT INTO pools VALUES ('VB', 'VB-{:03}', 1, 4, '2026-12-16T06:45:12.345Z');\n"
           "INSERT INTO serials (pool, id, value, state, station, port, unit, since) VALUES"
           " ('VB', 1, 'VB-001', 'used', 'PC-7', NULL, NULL, '2026-12-16T06:45:12.345Z'),"
           " ('VB', 2, 'VB-002', 'reserved', 'PC-7', 'COM3', 2, '2026-12-16T06:45:12.345Z'),"
           " ('VB', 3, 'VB-003', 'free', NULL, NULL, NULL, NULL),"
           " ('VB', 4, 'VB-004', 'free', NULL, NULL, NULL, NULL);\n"
           "INSERT INTO units (station, serial, record) VALUES ('PC-7', 'VB-001', '{}');\n";
}

// A database of the first schema is upgraded in place when opened: every row stays, and the
// reservation it had is settled by the rules of the new one.
TEST_P(LineDbTest, AVersionOneDatabaseIsUpgradedKeepingItsRows) {
    ExecuteRaw(VersionOneSchema(GetParam()));
    auto database = Open();
    ASSERT_TRUE(database);
    auto second = Open(); // a second program opening it finds it upgraded
    ASSERT_TRUE(second);
    PoolStatus status = StatusOf(*database, "VB");
    EXPECT_EQ(status.used, 1u);
    EXPECT_EQ(status.reserved, 1u);
    EXPECT_EQ(status.free, 2u);
    std::vector<HistoryRow> rows;
    ASSERT_FALSE(database->History({}, rows));
    EXPECT_EQ(rows.size(), 1u);
    ExecuteRaw("SELECT token, sent FROM serials"); // the new columns are there

    // The old reservation has no token and no sent mark: a release under reuse frees it.
    std::vector<SettledLeftover> settled;
    ASSERT_FALSE(database->ReleaseStation("VB", "PC-7", FailurePolicy::Reuse, settled));
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].value, "VB-002");
    EXPECT_EQ(settled[0].state, SerialState::Free);
    ASSERT_FALSE(database->ClaimStation("PC-8", FailurePolicy::Reuse, settled))
        << "the claims of the new schema work on the upgraded one";
    const TakenSerial taken = Take(*database, "VB", "PC-8");
    EXPECT_EQ(taken.value, "VB-002");
    ASSERT_FALSE(database->MarkSent("PC-8", taken));
    Settle(*database, "PC-8", taken, "passed");
    status = StatusOf(*database, "VB");
    EXPECT_EQ(status.used, 2u);
    EXPECT_EQ(status.free, 2u);
}

// The server goes away between units: a take fails as "unavailable" while it is down, the next
// one after its return reconnects, and the station keeps its name.
TEST(PostgresLine, ReconnectsAfterTheServerCameBack) {
    PostgresServer& server = PostgresServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Problem();
    const std::string url = server.NewDatabase();
    std::unique_ptr<ILineDatabase> database;
    ASSERT_FALSE(OpenLineDatabase(url, database));
    std::vector<SettledLeftover> settled;
    ASSERT_FALSE(database->ClaimStation("PC-7", FailurePolicy::Reuse, settled));
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 1, 9}));
    const TakenSerial first = Take(*database, "VB", "PC-7");
    Settle(*database, "PC-7", first, "passed");

    server.Stop();
    TakenSerial taken;
    const LineDbError error = database->TakeSerial("VB", {"PC-7", "COM3", 2}, taken);
    ASSERT_TRUE(server.Start()) << server.Problem();
    EXPECT_EQ(error.fault, LineDbFault::Unavailable) << error.message;
    EXPECT_EQ(Take(*database, "VB", "PC-7", 2).value, "2");

    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Problem();
    const TakenSerial third = Take(*database, "VB", "PC-7", 3);
    EXPECT_EQ(third.value, "3");
    Settle(*database, "PC-7", third, "passed");
    std::unique_ptr<ILineDatabase> other;
    ASSERT_FALSE(OpenLineDatabase(url, other));
    EXPECT_EQ(other->ClaimStation("PC-7", FailurePolicy::Reuse, settled).fault,
              LineDbFault::BadInput);
    const PoolStatus status = StatusOf(*other, "VB");
    EXPECT_EQ(status.used, 2u);
    EXPECT_EQ(status.reserved, 1u) << "the number taken between the restarts is still reserved";
}

// Runs SQL on a PostgreSQL database beside the library, as a person with a database shell would.
void PgRaw(const std::string& url, const std::string& sql) {
    PgConnection connection;
    LineDbError error = connection.Connect(url);
    if (!error)
        error = connection.Execute(sql);
    EXPECT_FALSE(error) << error.message;
}

// Ends every other session on the database, as a network fault or a killed backend ends them,
// and waits until they have ended (a backend told to end does so in its own time).
void EndOtherSessions(const std::string& url) {
    PgRaw(url, "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
               " WHERE datname = current_database() AND pid <> pg_backend_pid()");
    PgConnection connection;
    ASSERT_FALSE(connection.Connect(url));
    const auto deadline = std::chrono::steady_clock::now() + ChildProcess::kPatience;
    for (;;) {
        PgResult result;
        ASSERT_FALSE(connection.Execute("SELECT count(*) FROM pg_stat_activity WHERE datname ="
                                        " current_database() AND pid <> pg_backend_pid()",
                                        {}, result));
        if (PgValue(result, 0, 0) == "0")
            return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the sessions did not end";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::unique_ptr<ILineDatabase> OpenPg(const std::string& url) {
    std::unique_ptr<ILineDatabase> database;
    const LineDbError error = OpenLineDatabase(url, database);
    EXPECT_FALSE(error) << error.message;
    return database;
}

// The server restarts under a running station. Until the station is back its name is neither
// claimed nor released by another, since it may still come back; back, it holds the name by its
// lock again; once it has ended, the name is free at once.
TEST(PostgresLine, AClaimOutlivesAServerRestart) {
    PostgresServer& server = PostgresServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Problem();
    const std::string url = server.NewDatabase();
    auto holder = OpenPg(url);
    ASSERT_TRUE(holder);
    std::vector<SettledLeftover> settled;
    ASSERT_FALSE(holder->ClaimStation("S9", FailurePolicy::Reuse, settled));
    ASSERT_FALSE(holder->CreatePool({"VB", "{}", 1, 5}));
    const TakenSerial taken = Take(*holder, "VB", "S9");

    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Problem();
    auto other = OpenPg(url);
    ASSERT_TRUE(other);
    LineDbError error = other->ClaimStation("S9", FailurePolicy::Reuse, settled);
    EXPECT_EQ(error.fault, LineDbFault::Unavailable);
    EXPECT_NE(error.message.find("may come back for its name until"), std::string::npos)
        << error.message;
    error = other->ReleaseStation("VB", "S9", FailurePolicy::Reuse, settled);
    EXPECT_EQ(error.fault, LineDbFault::Unavailable);
    EXPECT_NE(error.message.find("may come back until"), std::string::npos) << error.message;
    EXPECT_EQ(StatusOf(*other, "VB").reserved, 1u);

    std::string problem;
    EXPECT_EQ(holder->KeepClaim(problem), ClaimHold::Held) << problem;
    error = other->ClaimStation("S9", FailurePolicy::Reuse, settled);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_NE(error.message.find("a station named S9 is running"), std::string::npos)
        << error.message;
    error = other->ReleaseStation("VB", "S9", FailurePolicy::Reuse, settled);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_NE(error.message.find("station S9 is running"), std::string::npos) << error.message;
    Settle(*holder, "S9", taken, "passed");
    EXPECT_EQ(holder->KeepClaim(problem), ClaimHold::Held) << problem;

    // The server drops the lock once it has seen the session end, a moment after the close.
    holder.reset();
    const auto deadline = std::chrono::steady_clock::now() + ChildProcess::kPatience;
    while ((error = other->ClaimStation("S9", FailurePolicy::Reuse, settled)) &&
           error.fault == LineDbFault::BadInput && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(error) << error.message;
    EXPECT_TRUE(settled.empty());
}

// The holder's session ends while it runs (a network fault, a killed backend; the server stays
// up). Nobody else on the name: the holder takes its claim back. A station that claimed the
// name meanwhile, or a release: the holder finds its claim lost, says so, and never takes the
// name back.
TEST(PostgresLine, AHolderWhoseNameChangedHandsMeanwhileFindsItsClaimLost) {
    enum class Meanwhile { Nothing, Claimed, Released };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        ClaimHold hold;
    };
    const Case cases[] = {{"nothing", Meanwhile::Nothing, ClaimHold::Held},
                          {"claimed", Meanwhile::Claimed, ClaimHold::Lost},
                          {"released", Meanwhile::Released, ClaimHold::Lost}};
    PostgresServer& server = PostgresServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Problem();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::string url = server.NewDatabase();
        auto holder = OpenPg(url);
        ASSERT_TRUE(holder);
        std::vector<SettledLeftover> settled;
        ASSERT_FALSE(holder->ClaimStation("S9", FailurePolicy::Reuse, settled));
        ASSERT_FALSE(holder->CreatePool({"VB", "{}", 1, 5}));
        Take(*holder, "VB", "S9");
        EndOtherSessions(url);
        auto other = OpenPg(url);
        ASSERT_TRUE(other);
        if (test.meanwhile == Meanwhile::Claimed) {
            // A killed station started again at once: its name is free, its number settled.
            const LineDbError error = other->ClaimStation("S9", FailurePolicy::Reuse, settled);
            ASSERT_FALSE(error) << error.message;
            EXPECT_EQ(settled.size(), 1u);
        } else if (test.meanwhile == Meanwhile::Released) {
            const LineDbError error =
                other->ReleaseStation("VB", "S9", FailurePolicy::Reuse, settled);
            ASSERT_FALSE(error) << error.message;
            EXPECT_EQ(settled.size(), 1u);
        }
        for (int look = 0; look < 2; ++look) {
            std::string problem;
            EXPECT_EQ(holder->KeepClaim(problem), test.hold) << problem;
            if (test.hold == ClaimHold::Lost) {
                EXPECT_NE(problem.find("was taken by another station, or released"),
                          std::string::npos)
                    << problem;
            }
        }
        // A session's advisory lock is its own to take again: a third connection asks.
        auto third = OpenPg(url);
        ASSERT_TRUE(third);
        const LineDbError error = third->ClaimStation("S9", FailurePolicy::Reuse, settled);
        EXPECT_EQ(!error, test.meanwhile == Meanwhile::Released) << error.message;
        EXPECT_EQ(StatusOf(*other, "VB").reserved, test.meanwhile == Meanwhile::Nothing ? 1u : 0u);
    }
}

// A station last seen long before the server started (it went down with the server in a power
// cut, an hour ago) does not keep its name through the restart: the name is free at once.
TEST(PostgresLine, ANameWhoseHolderWasLongGoneBeforeARestartIsFree) {
    PostgresServer& server = PostgresServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Problem();
    const std::string url = server.NewDatabase();
    {
        auto holder = OpenPg(url);
        ASSERT_TRUE(holder);
        std::vector<SettledLeftover> settled;
        ASSERT_FALSE(holder->ClaimStation("S9", FailurePolicy::Reuse, settled));
        ASSERT_FALSE(holder->CreatePool({"VB", "{}", 1, 5}));
        Take(*holder, "VB", "S9");
        PgRaw(url, "UPDATE stations SET heartbeat = heartbeat - interval '1 hour',"
                   " server_start = server_start - interval '1 hour'");
        server.Stop();
    }
    ASSERT_TRUE(server.Start()) << server.Problem();
    auto station = OpenPg(url);
    ASSERT_TRUE(station);
    std::vector<SettledLeftover> settled;
    const LineDbError error = station->ClaimStation("S9", FailurePolicy::Reuse, settled);
    EXPECT_FALSE(error) << error.message;
    EXPECT_EQ(settled.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Engines, LineDbTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         EngineName);

} // namespace
