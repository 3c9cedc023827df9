// The line's database on both engines: the same behaviours against a real SQLite file and a real
// PostgreSQL server, with several processes where the behaviour is about several stations.
#include "linedb/UnitColumns.h"
#include "tests/linedb/LineDbFixture.h"
#include "tests/linedb/PostgresServer.h"
#include "tests/support/ChildProcess.h"

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <sstream>

namespace {

// Its length, 24 characters, also serves as the expected length of the timestamps the database
// makes itself.
const std::string kTime = "2026-12-16T06:45:12.345Z";

// A LineDbError is true when the call failed. The helpers use EXPECT because ASSERT cannot be used
// in a function that returns a value; after a failure the caller gets whatever the call left in
// status.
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

// The record says COM3 and unit 1 whatever the number was taken for, so tests that look at the
// unit in the history must build their own record.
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
        // The space is part of the match, so a longer word with the same beginning is not taken:
        // "used VB-0001" gives "VB-0001" for the word used.
        if (line.starts_with(word + " "))
            values.push_back(line.substr(word.size() + 1));
    }
    return values;
}

// Runs each result and policy on a pool of its own with three numbers, so one case cannot shift
// the counts of another.
TEST_P(LineDbTest, AUnitsOutcomeMovesItsNumberByThePolicy) {
    struct Case {
        const char* result;
        FailurePolicy policy;
        // Expected counts after the unit is settled; with nothing reserved they add up to the
        // pool's three numbers.
        std::uint64_t free, used, burnt;
        const char* next; // the next unit's number: a number given back comes first
    };
    // A passed unit uses up its number under either policy. For a failed or interrupted one the
    // policy decides: Reuse makes VB-001 free again, Burn retires it and the next unit gets
    // VB-002.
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
        // The pools are named P0 to P5, as all cases share one database.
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
        // Taking a number as well shows that the next free number in the status is the one really
        // handed out.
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
    // Ten numbers, 250 to 259, less three taken leave seven. The next is 253, which is FD in
    // hexadecimal and is padded to eight digits.
    const PoolStatus status = StatusOf(*database, "VB");
    EXPECT_EQ(status.free, 7u);
    EXPECT_EQ(status.reserved, 3u);
    ASSERT_EQ(status.reservedBy.size(), 2u);
    // Stations come sorted by name, not by who took first: PC-8 made the first reservation here
    // but is listed second.
    EXPECT_EQ(status.reservedBy[0].station, "PC-7");
    EXPECT_EQ(status.reservedBy[0].count, 1u);
    EXPECT_EQ(status.reservedBy[1].station, "PC-8");
    EXPECT_EQ(status.reservedBy[1].count, 2u);
    EXPECT_EQ(status.nextFree.value_or("none"), "000000FD");
}

TEST_P(LineDbTest, AnEmptyPoolAndAMissingPoolAreToldApart) {
    auto database = Open();
    ASSERT_TRUE(database);
    // First and last are both 7, so the range is inclusive and a single take empties the pool.
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 7, 7}));
    EXPECT_EQ(Take(*database, "VB", "PC-7").value, "7");
    TakenSerial taken;
    LineDbError error = database->TakeSerial("VB", {"PC-7", "COM3", 2}, taken);
    // An exhausted pool has a fault of its own, while a wrong pool name counts as bad input; a
    // caller can tell them apart without reading the message.
    EXPECT_EQ(error.fault, LineDbFault::EmptyPool);
    EXPECT_EQ(error.message, "No serial number left in VB");
    // An empty pool can still be asked for its status; it just has no next number.
    EXPECT_FALSE(StatusOf(*database, "VB").nextFree);
    error = database->TakeSerial("NOPE", {"PC-7", "COM3", 2}, taken);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_EQ(error.message, "there is no pool named NOPE");
    PoolStatus status;
    EXPECT_EQ(database->Status("NOPE", status).fault, LineDbFault::BadInput);
}

// Settles four units whose times increase, three from a pool and one without, then reads them back
// through filters and field by field.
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
    // The filter's fields are serial, station and earliest time; those left unset do not restrict,
    // and those set must all match. Midnight as the earliest time drops the first unit, which
    // ended one millisecond before it. A serial that no unit had gives an empty list and no error.
    const Case cases[] = {
        {{}, {"PC-7", "PC-8", "PC-7", "PC-9"}},
        {{"VB-001", {}, {}}, {"PC-7", "PC-8"}},
        {{{}, "PC-7", {}}, {"PC-7", "PC-7"}},
        {{{}, {}, "2026-12-16T00:00:00.000Z"}, {"PC-8", "PC-7", "PC-9"}},
        {{"VB-001", {}, "2026-12-16T00:00:00.000Z"}, {"PC-8"}},
        {{"VB-009", {}, {}}, {}},
    };
    const auto columns = UnitColumns();
    // The values of a row stand in the same order as UnitColumns, so the name's index there finds
    // the value. A database null reads as "NULL", and an unknown name gives a text that matches no
    // expected value.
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
    // Rows come oldest first, so index 1 is the unit PC-8 passed with the number given back by
    // PC-7.
    const HistoryRow& row = rows[1];
    EXPECT_EQ(column(row, "time"), "2026-12-16T08:00:00.000Z");
    EXPECT_EQ(column(row, "pool"), "VB");
    EXPECT_EQ(column(row, "serial"), "VB-001");
    EXPECT_EQ(column(row, "result"), "passed");
    // Values of all types arrive as text, and these checks hold both engines to the same spelling:
    // "0" for a number and "true" for a boolean, not 1 or t.
    EXPECT_EQ(column(row, "exit_code"), "0");
    EXPECT_EQ(column(row, "verified"), "true");
    // A JSON null in the record is stored as a missing value, not as the text null.
    EXPECT_EQ(column(row, "step"), "NULL");
    EXPECT_EQ(column(row, "version"), "240630");
    // Compared as a number, so the digits an engine prints may differ as long as they read back as
    // the same double.
    EXPECT_EQ(std::stod(column(row, "seconds")), 12.345);
    // The record also comes back character for character, beside the columns filled from it.
    EXPECT_EQ(row.recordJson, UnitRecordJson("2026-12-16T08:00:00.000Z", "COM3", 1, "passed"));
    EXPECT_EQ(column(rows[3], "serial"), "NULL");
}

TEST_P(LineDbTest, ABrokenRecordLeavesTheNumberReservedAndNoRow) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 1, 3}));
    const TakenSerial taken = Take(*database, "VB", "PC-7");
    // Three ways to be broken: text that is not JSON, JSON that is not an object, and an object
    // whose unit is text where a number belongs.
    for (const char* record : {"not json", "[1, 2]", "{\"unit\": \"seven\"}"}) {
        const LineDbError error =
            database->SettleUnit({"PC-7", record, taken, FailurePolicy::Reuse});
        EXPECT_EQ(error.fault, LineDbFault::BadInput) << record;
    }
    // Writing the row and moving the number succeed or fail together. The same reservation is
    // still there after three refused records, so a unit's outcome is not lost halfway.
    EXPECT_EQ(StatusOf(*database, "VB").reserved, 1u);
    std::vector<HistoryRow> rows;
    ASSERT_FALSE(database->History({}, rows));
    EXPECT_TRUE(rows.empty());
    // Settled by another station's name: not its reservation, nothing changes.
    const LineDbError error = database->SettleUnit(
        {"PC-8", UnitRecordJson(kTime, "COM3", 1, "passed"), taken, FailurePolicy::Reuse});
    // The record is valid this time, so the refusal comes from the station's name alone. It is
    // reported as Unavailable, unlike a broken record, and again leaves no row behind.
    EXPECT_EQ(error.fault, LineDbFault::Unavailable);
    EXPECT_EQ(StatusOf(*database, "VB").reserved, 1u);
    ASSERT_FALSE(database->History({}, rows));
    EXPECT_TRUE(rows.empty());
}

TEST_P(LineDbTest, AnImportWithADuplicateImportsNothing) {
    auto database = Open();
    // Each entry pairs a line number in the list with its serial, and the line numbers may have
    // gaps. The quote and the backslash in the third serial check that such characters survive
    // storage and error messages.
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
    // As text "0-first" sorts before "A-1", so receiving it last shows that numbers follow the
    // order of import and not the alphabet.
    for (const char* expected : {"A-1", "A-2", "A-\"3\\", "0-first"})
        EXPECT_EQ(Take(*database, "LIST", "PC-7").value, expected);
}

TEST_P(LineDbTest, ABadPoolIsRefusedBeforeAnythingIsWritten) {
    // The formats lack a placeholder, have two, or use one in a form that is refused: a width
    // without a leading zero, a type letter or an index. Others have a space in the format or the
    // name, a range that runs backwards, or no name. The last two ask for 20,000,000 numbers and
    // for serials of 65 characters.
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
        // Asking for the status of a pool that does not exist is bad input, so this shows that the
        // refused call left no pool behind.
        EXPECT_EQ(database->Status(range.name, status).fault, LineDbFault::BadInput);
    }
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 1, 5}));
    // The range 6 to 9 does not overlap the first one, yet the name alone is enough to refuse it.
    // The pool keeps its five numbers and is not extended.
    const LineDbError error = database->CreatePool({"VB", "{}", 6, 9});
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_EQ(StatusOf(*database, "VB").free, 5u);
}

TEST_P(LineDbTest, ANewerSchemaIsRefused) {
    // Opening creates the schema, including the version row changed below. The temporary is
    // destroyed at the end of this statement, so that connection is closed before the update.
    ASSERT_TRUE(Open());
    ExecuteRaw("UPDATE schema_version SET version = 3");
    std::unique_ptr<ILineDatabase> database;
    const LineDbError error = OpenLineDatabase(m_url, database);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_NE(error.message.find("has schema version 3, newer than this program's 2"),
              std::string::npos)
        << error.message;
    // A refused open hands out no database, so a caller cannot go on by mistake with a schema it
    // does not know.
    EXPECT_FALSE(database);
}

TEST_P(LineDbTest, AStationNameIsClaimedOnce) {
    auto first = Open();
    // The claim belongs to a connection, not to a process: the second one here is refused although
    // both live in this program.
    auto second = Open();
    ASSERT_TRUE(first && second);
    std::vector<SettledLeftover> settled;
    ASSERT_FALSE(first->ClaimStation("PC-7", FailurePolicy::Reuse, settled));
    LineDbError error = second->ClaimStation("PC-7", FailurePolicy::Reuse, settled);
    EXPECT_EQ(error.fault, LineDbFault::BadInput);
    EXPECT_NE(error.message.find("a station named PC-7 is running"), std::string::npos)
        << error.message;
    // Being refused one name does not spoil the connection; it can still claim another.
    EXPECT_FALSE(second->ClaimStation("PC-8", FailurePolicy::Reuse, settled));
    // Another process is refused as well; the name is free again once its holder is gone.
    ChildProcess refused(SERIAL_TAKER_PATH, {m_url, "VB", "PC-7", "0"});
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(refused.Err().find("is running"), std::string::npos) << refused.Err();
    // Destroying the database object ends its connection and with it the claim on PC-7. This must
    // come before the next child starts, or that one would be refused too.
    first.reset();
    ChildProcess taken(SERIAL_TAKER_PATH, {m_url, "VB", "PC-7", "0"});
    EXPECT_EQ(taken.Wait(), 0) << taken.Err();
}

// A station killed with SIGKILL while its unit ran: its number stays reserved, no other station
// gets it, and the station's next start settles it by its policy.
TEST_P(LineDbTest, AKilledStationsNumberIsSettledWhenItStartsAgain) {
    for (const FailurePolicy policy : {FailurePolicy::Reuse, FailurePolicy::Burn}) {
        // Both rounds use the same database, so each policy needs a pool of its own name.
        const std::string pool = policy == FailurePolicy::Reuse ? "REUSE" : "BURN";
        SCOPED_TRACE(pool);
        // Opened anew in each round: the claim on PC-7 made in the Reuse round ends with this
        // object, and without that the station started in the Burn round would be refused its
        // name.
        auto database = Open();
        ASSERT_TRUE(database);
        ASSERT_FALSE(database->CreatePool({pool, "VB-{:03}", 1, 5}));
        ChildProcess station(SERIAL_TAKER_PATH, {m_url, pool, "PC-7", "1", "--hold"});
        // The signal must not come before the reservation is stored, so the test waits for the
        // station to report it.
        ASSERT_TRUE(station.WaitForOut("reserved VB-001\n", ChildProcess::kPatience))
            << station.Err();
        station.Signal(SIGKILL);
        // Waits until the killed process is gone; while it still ran, its name would count as in
        // use and its number could not be settled.
        station.Wait();
        // VB-001 is free of its station but not free to take: it stays reserved, and the other
        // station gets the next one.
        EXPECT_EQ(Take(*database, pool, "PC-8").value, "VB-002");
        PoolStatus status = StatusOf(*database, pool);
        ASSERT_EQ(status.reservedBy.size(), 2u);
        EXPECT_EQ(status.reservedBy[0].station, "PC-7");

        // Released by hand while the station is away, or settled at its start.
        std::vector<SettledLeftover> settled;
        // The two rounds cover the two ways to settle a leftover: Reuse through the station's own
        // claim, Burn through a release that makes no claim.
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
        // The moment of the reservation is not known in advance, so just the length of the
        // timestamp is checked.
        EXPECT_EQ(settled[0].since.size(), kTime.size()) << settled[0].since;
        EXPECT_EQ(settled[0].state, StateAfterUnit(false, policy));
        status = StatusOf(*database, pool);
        // The one still reserved is VB-002, held by PC-8; settling one station's leftovers must
        // not touch another's.
        EXPECT_EQ(status.reserved, 1u);
        EXPECT_EQ(status.burnt, policy == FailurePolicy::Burn ? 1u : 0u);
        // After Reuse the lowest free number is VB-001 again. After Burn it is gone for good and
        // VB-002 is held, so VB-003 follows.
        EXPECT_EQ(Take(*database, pool, "PC-8", 2).value,
                  policy == FailurePolicy::Reuse ? "VB-001" : "VB-003");
    }
}

TEST_P(LineDbTest, ARunningStationsNumbersAreNotReleased) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "{}", 1, 5}));
    ChildProcess station(SERIAL_TAKER_PATH, {m_url, "VB", "PC-7", "1", "--hold"});
    // The release is tried once the station has reported its number. Before that it could fail for
    // another reason or find nothing to release.
    ASSERT_TRUE(station.WaitForOut("reserved 1\n", ChildProcess::kPatience)) << station.Err();
    std::vector<SettledLeftover> settled;
    // Releasing now could give number 1 to a second unit while the first is still being worked on,
    // so a live claim on the name blocks it.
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
    // Four stations with 60 units make 240 takes, so 300 numbers are enough even if none came
    // back, and no take can fail on an empty pool.
    constexpr std::uint64_t kNumbers = 300;
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"VB", "VB-{:04}", 1, kNumbers}));
    // All stations are started before the first is waited for, so that their takes and settlements
    // overlap.
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (int i = 0; i < kStations; ++i)
        stations.push_back(std::make_unique<ChildProcess>(
            SERIAL_TAKER_PATH,
            std::vector<std::string>{m_url, "VB", "PC-" + std::to_string(i), std::to_string(kUnits),
                                     "--fail-every", "4"}));
    // A multiset keeps a number reported twice, which makes it larger than the set built from it
    // below. A plain set would hide the very fault the test looks for.
    std::multiset<std::string> used;
    std::size_t given = 0;
    for (auto& station : stations) {
        ASSERT_EQ(station->Wait(), 0) << station->Err();
        for (const std::string& value : Lines(station->Out(), "used"))
            used.insert(value);
        given += Lines(station->Out(), "free").size();
    }
    // Each of the 240 units must report its number as either used or given back; a unit that
    // reported nothing would show here.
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
    // Failed units leave a row too, so the history has one for each unit and more rows than there
    // are used numbers.
    EXPECT_EQ(rows.size(), std::size_t{kStations * kUnits});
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

    // The server stops while the database object is open and holds the name PC-7; the same object
    // is used again after each restart.
    server.Stop();
    TakenSerial taken;
    const LineDbError error = database->TakeSerial("VB", {"PC-7", "COM3", 2}, taken);
    // The take's outcome is kept and checked after the restart, so the shared server is up again
    // whatever the outcome was.
    ASSERT_TRUE(server.Start()) << server.Problem();
    EXPECT_EQ(error.fault, LineDbFault::Unavailable) << error.message;
    // The failed take reserved nothing: number 1 is used and the next one is 2, not 3.
    EXPECT_EQ(Take(*database, "VB", "PC-7", 2).value, "2");

    // No call is made during this outage, so the next take is the first to meet the dead
    // connection. It must reconnect and succeed within that one call.
    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Problem();
    const TakenSerial third = Take(*database, "VB", "PC-7", 3);
    EXPECT_EQ(third.value, "3");
    Settle(*database, "PC-7", third, "passed");
    std::unique_ptr<ILineDatabase> other;
    ASSERT_FALSE(OpenLineDatabase(url, other));
    // The name must be claimed again along with the new connection; otherwise a second station
    // could start as PC-7 after any restart of the server.
    EXPECT_EQ(other->ClaimStation("PC-7", FailurePolicy::Reuse, settled).fault,
              LineDbFault::BadInput);
    const PoolStatus status = StatusOf(*other, "VB");
    // Numbers 1 and 3 were settled as passed. Number 2 was taken and not settled, and it outlived
    // the second restart.
    EXPECT_EQ(status.used, 2u);
    EXPECT_EQ(status.reserved, 1u) << "the number taken between the restarts is still reserved";
}

// Runs each LineDbTest once per engine, with the engine's name in the test's name. PostgresLine is
// a plain test and runs once.
INSTANTIATE_TEST_SUITE_P(Engines, LineDbTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         EngineName);

} // namespace
