// Creating and importing pools beside running stations, on both engines: a writer holds up no
// take or settle on another pool for long, its rows stay hidden until it ends, a failed writer
// leaves the pool as it was, and the next writer drops what a killed one left.
#include "linedb/LineDbTexts.h"
#include "tests/linedb/LineDbFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

class PoolWriterTest : public LineDbTest {
protected:
    // A new database of its own for each case of a table.
    void Fresh(const std::string& name) {
        SetUp();
        if (GetParam() == Engine::Sqlite)
            m_url = "sqlite:" + (m_dir / (name + ".db")).string();
    }
};

// A list of numbers "L-1", "L-2", ... that can stop after a number of them until let go, as a
// long import would be caught in the middle.
class CGatedList final : public ISerialList {
public:
    CGatedList(std::size_t count, std::size_t stopAfter) : m_nCount(count), m_nStop(stopAfter) {}

    Read Next(ListedSerial& serial, std::string&) override {
        if (m_nNext == m_nStop) {
            std::unique_lock lock(m_mutex);
            m_bStopped = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_bGo; });
        }
        if (m_nNext == m_nCount)
            return Read::End;
        ++m_nNext;
        serial = {m_nNext, "L-" + std::to_string(m_nNext)};
        return Read::Serial;
    }
    std::size_t FirstLine(const std::string&) override { return 0; }

    bool WaitStopped() {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(60), [this] { return m_bStopped; });
    }
    void Go() {
        const std::lock_guard lock(m_mutex);
        m_bGo = true;
        m_changed.notify_all();
    }

private:
    const std::size_t m_nCount;
    const std::size_t m_nStop;
    std::size_t m_nNext = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bStopped = false;
    bool m_bGo = false;
};

std::vector<ListedSerial> Listed(const std::string& prefix, std::size_t count) {
    std::vector<ListedSerial> serials;
    for (std::size_t i = 1; i <= count; ++i)
        serials.push_back({i, prefix + std::to_string(i)});
    return serials;
}

PoolStatus StatusOf(ILineDatabase& database, const std::string& pool) {
    PoolStatus status;
    const LineDbError error = database.Status(pool, status);
    EXPECT_FALSE(error) << error.message;
    return status;
}

// A station's take and settle on pool VB while another connection creates a pool or appends a
// long list to one: each take and settle ends within a small part of the writer's whole time (in
// one transaction the writer held SQLite's lock throughout, and the take waited all of it), and
// a take from the pool being written never sees a number before the writer ends.
TEST_P(PoolWriterTest, AWriterHoldsUpNoTakeOrSettle) {
    constexpr std::size_t kRows = 60000;
    struct Case {
        const char* pool;
        bool bImport;
    };
    for (const Case c : {Case{"BIG", false}, Case{"LIST", true}}) {
        SCOPED_TRACE(c.pool);
        Fresh(c.pool);
        auto station = Open();
        auto writer = Open();
        ASSERT_TRUE(station && writer);
        ASSERT_FALSE(station->CreatePool({"VB", "VB-{:03}", 1, 9}));
        if (c.bImport) {
            ASSERT_FALSE(station->ImportSerials(c.pool, {{1, "SHOWN"}}));
        }
        writer->SetBatchRows(2000);
        const std::vector<ListedSerial> list = Listed("L-", kRows);
        std::atomic<bool> bDone{false};
        LineDbError written;
        Clock::time_point writeStart, writeEnd;
        std::thread thread([&] {
            writeStart = Clock::now();
            written = c.bImport ? writer->ImportSerials(c.pool, list)
                                : writer->CreatePool({c.pool, "B-{:07}", 1, kRows});
            writeEnd = Clock::now();
            bDone = true;
        });
        std::vector<Clock::duration> cycles; // each take and settle, from before to after
        std::vector<std::string> seen;       // what takes from the written pool got
        std::size_t nHidden = 0;             // takes from it that found nothing to take
        std::uint64_t unit = 0;
        while (!bDone) {
            const auto start = Clock::now();
            TakenSerial taken;
            LineDbError error = station->TakeSerial("VB", {"PC-7", "COM3", ++unit}, taken);
            ASSERT_FALSE(error) << error.message;
            // Failed, by the reuse policy: the number is free again for the next cycle.
            error = station->SettleUnit(
                {"PC-7", UnitRecordJson("2026-12-16T06:45:12.345Z", "COM3", unit, "failed"), taken,
                 FailurePolicy::Reuse});
            ASSERT_FALSE(error) << error.message;
            cycles.push_back(Clock::now() - start);
            if (!seen.empty() && seen.back() != "SHOWN")
                continue; // a number written: the writer showed its rows and is ending
            error = station->TakeSerial(c.pool, {"PC-7", "COM4", ++unit}, taken);
            if (!error)
                seen.push_back(taken.value);
            else if (error.fault == (c.bImport ? LineDbFault::EmptyPool : LineDbFault::BadInput))
                ++nHidden;
            else
                ADD_FAILURE() << error.message;
        }
        thread.join();
        ASSERT_FALSE(written) << written.message;
        const auto writing = writeEnd - writeStart;
        const auto longest = *std::max_element(cycles.begin(), cycles.end());
        const auto ms = [](Clock::duration d) {
            return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
        };
        EXPECT_LT(longest * 3, writing)
            << "a take and settle took " << ms(longest) << " ms of the writer's " << ms(writing);
        EXPECT_GE(cycles.size(), 10u) << "takes and settles while the writer wrote";
        EXPECT_GE(nHidden, 5u);
        // Only the pool's number from before, and at most one written number, taken after the
        // writer showed its rows.
        const std::size_t nShownBefore = c.bImport ? 1 : 0;
        ASSERT_LE(seen.size(), nShownBefore + 1);
        if (c.bImport) {
            EXPECT_EQ(seen.at(0), "SHOWN");
        }
        const PoolStatus status = StatusOf(*station, c.pool);
        EXPECT_EQ(status.free + status.reserved, kRows + nShownBefore);
        if (seen.size() > nShownBefore) {
            EXPECT_EQ(seen.back(), c.bImport ? "L-1" : "B-0000001");
        }
    }
}

// Caught in the middle, a writer shows nothing: a new pool is not there, an existing one counts
// only what it had, and a second writer of the pool is refused at once.
TEST_P(PoolWriterTest, WrittenRowsStayHiddenUntilTheWriterEnds) {
    for (const bool bExisting : {false, true}) {
        SCOPED_TRACE(bExisting ? "existing pool" : "new pool");
        Fresh(bExisting ? "existing" : "new");
        auto watcher = Open();
        auto writer = Open();
        auto second = Open(); // opened first: the writer stops inside its batch's transaction
        ASSERT_TRUE(watcher && writer && second);
        if (bExisting) {
            ASSERT_FALSE(watcher->ImportSerials("LIST", {{1, "SHOWN-1"}, {2, "SHOWN-2"}}));
        }
        writer->SetBatchRows(100);
        CGatedList list(1000, 450); // stopped in its fifth batch, four written
        LineDbError written;
        std::thread thread([&] { written = writer->ImportSerials("LIST", list); });
        ASSERT_TRUE(list.WaitStopped());
        PoolStatus status;
        const LineDbError error = watcher->Status("LIST", status);
        if (bExisting) {
            EXPECT_FALSE(error) << error.message;
            EXPECT_EQ(status.free, 2u);
            EXPECT_EQ(status.nextFree.value_or("none"), "SHOWN-1");
            std::optional<std::string> widest;
            EXPECT_FALSE(watcher->WidestFree("LIST", widest));
            EXPECT_EQ(widest.value_or("none"), "SHOWN-1");
        } else {
            EXPECT_EQ(error.message, NoSuchPool("LIST").message);
        }
        EXPECT_EQ(second->ImportSerials("LIST", {{1, "OTHER"}}).message,
                  PoolBeingWritten("LIST").message);
        EXPECT_EQ(second->CreatePool({"LIST", "{}", 1, 5}).message,
                  PoolBeingWritten("LIST").message);
        list.Go();
        thread.join();
        ASSERT_FALSE(written) << written.message;
        EXPECT_EQ(StatusOf(*watcher, "LIST").free, bExisting ? 1002u : 1000u);
    }
}

// A list that fails late, after several batches were written, leaves the pool as it was, and
// the rows it wrote are gone, not only hidden: shown by hand, the counts are the same.
TEST_P(PoolWriterTest, AFailedWriteLeavesThePoolAsItWas) {
    struct Case {
        const char* pool;
        std::size_t line; // where the list goes wrong
        const char* value;
        const char* message;
    };
    const Case cases[] = {
        {"LIST", 950, "SHOWN-2", "line 950: SHOWN-2 is already in pool LIST"},
        {"LIST", 950, "L-17", "line 950: L-17 is already on line 17"},
        {"NEW", 950, "L-17", "line 950: L-17 is already on line 17"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Fresh(std::string(c.pool) + std::to_string(&c - cases));
        auto database = Open();
        ASSERT_TRUE(database);
        ASSERT_FALSE(database->ImportSerials("LIST", {{1, "SHOWN-1"}, {2, "SHOWN-2"}}));
        database->SetBatchRows(100);
        std::vector<ListedSerial> list = Listed("L-", 1000);
        list.at(c.line - 1).value = c.value;
        const LineDbError error = database->ImportSerials(c.pool, list);
        EXPECT_EQ(error.fault, LineDbFault::BadInput);
        EXPECT_EQ(error.message, c.message);
        ExecuteRaw("UPDATE pools SET ready = true, shown_to = NULL");
        EXPECT_EQ(StatusOf(*database, "LIST").free, 2u);
        PoolStatus status;
        EXPECT_EQ(database->Status("NEW", status).message, NoSuchPool("NEW").message);
        // The same list without its fault goes in whole.
        list.at(c.line - 1).value = "L-" + std::to_string(c.line);
        ASSERT_FALSE(database->ImportSerials(c.pool, list));
        EXPECT_EQ(StatusOf(*database, c.pool).free, std::string(c.pool) == "LIST" ? 1002u : 1000u);
    }
}

// What a writer killed in the middle leaves (rows hidden above shown_to, a pool not ready) is
// dropped by the next create or import of that pool, and meanwhile no take or count sees it.
TEST_P(PoolWriterTest, RowsLeftByAKilledWriterAreDroppedByTheNext) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->ImportSerials("LIST", {{1, "SHOWN-1"}, {2, "SHOWN-2"}}));
    ExecuteRaw("INSERT INTO pools (name, created, ready, shown_to) VALUES"
               " ('GONE', '2026-12-16T06:45:12.345Z', false, -1);"
               "INSERT INTO serials (pool, id, value, state) VALUES ('GONE', 0, 'G-0', 'free'),"
               " ('GONE', 1, 'G-1', 'free');"
               "UPDATE pools SET shown_to = 1 WHERE name = 'LIST';"
               "INSERT INTO serials (pool, id, value, state) VALUES ('LIST', 2, 'X-1', 'free'),"
               " ('LIST', 3, 'X-2', 'free');");
    PoolStatus status;
    EXPECT_EQ(database->Status("GONE", status).message, NoSuchPool("GONE").message);
    EXPECT_EQ(StatusOf(*database, "LIST").free, 2u);
    TakenSerial taken;
    EXPECT_EQ(database->TakeSerial("GONE", {"PC-7", "COM3", 1}, taken).message,
              NoSuchPool("GONE").message);
    ASSERT_FALSE(database->CreatePool({"GONE", "G-{}", 5, 7}));
    status = StatusOf(*database, "GONE");
    EXPECT_EQ(status.free, 3u);
    EXPECT_EQ(status.nextFree.value_or("none"), "G-5");
    // X-1 was never shown: it is no duplicate, and it comes after the pool's own numbers.
    ASSERT_FALSE(database->ImportSerials("LIST", {{1, "X-1"}}));
    EXPECT_EQ(StatusOf(*database, "LIST").free, 3u);
    for (const char* expected : {"SHOWN-1", "SHOWN-2", "X-1"}) {
        ASSERT_FALSE(database->TakeSerial("LIST", {"PC-7", "COM3", 1}, taken));
        EXPECT_EQ(taken.value, expected);
    }
    EXPECT_EQ(database->TakeSerial("LIST", {"PC-7", "COM3", 1}, taken).fault,
              LineDbFault::EmptyPool);
}

// The longest free number, the first to outgrow a field: in a counted pool that is not always
// the last one left, and in a list it may be anywhere.
TEST_P(PoolWriterTest, TheWidestFreeNumberIsTold) {
    auto database = Open();
    ASSERT_TRUE(database);
    ASSERT_FALSE(database->CreatePool({"R", "{}", 8, 12}));
    ASSERT_FALSE(database->ImportSerials("L", {{1, "A"}, {2, "CCC"}, {3, "BB"}}));
    const auto widest = [&](const std::string& pool) {
        std::optional<std::string> value;
        const LineDbError error = database->WidestFree(pool, value);
        EXPECT_FALSE(error) << error.message;
        return value.value_or("none");
    };
    EXPECT_EQ(StatusOf(*database, "R").nextFree.value_or("none"), "8");
    EXPECT_EQ(widest("R"), "10");
    EXPECT_EQ(widest("L"), "CCC");
    TakenSerial taken;
    for (int i = 0; i < 2; ++i)
        ASSERT_FALSE(database->TakeSerial("L", {"PC-7", "COM3", 1}, taken));
    EXPECT_EQ(widest("L"), "BB");
    ASSERT_FALSE(database->TakeSerial("L", {"PC-7", "COM3", 1}, taken));
    EXPECT_EQ(widest("L"), "none");
}

// A database written by schema version 1, with a pool and its numbers, opens upgraded in place:
// its rows kept, and a second program opening it finds version 2 and changes nothing.
TEST_P(PoolWriterTest, AVersionOneDatabaseIsUpgradedKeepingItsRows) {
    const bool bSqlite = GetParam() == Engine::Sqlite;
    const std::string time = bSqlite ? "TEXT" : "timestamptz";
    const std::string integer = bSqlite ? "INTEGER" : "bigint";
    // The version-1 tables that the upgrade touches or reads, as version 1 wrote them.
    ExecuteRaw("CREATE TABLE schema_version (version integer NOT NULL);"
               "INSERT INTO schema_version VALUES (1);"
               "CREATE TABLE pools (name text PRIMARY KEY, format text, first " +
               integer + ", last " + integer + ", created " + time +
               " NOT NULL);"
               "CREATE TABLE serials (pool text NOT NULL REFERENCES pools (name), id " +
               integer +
               " NOT NULL, value text NOT NULL, state text NOT NULL"
               " CHECK (state IN ('free', 'reserved', 'used', 'burnt')),"
               " station text, port text, unit " +
               integer + ", since " + time +
               ", PRIMARY KEY (pool, id), UNIQUE (pool, value));"
               "CREATE INDEX serials_free ON serials (pool, id) WHERE state = 'free';"
               "CREATE INDEX serials_reserved ON serials (station) WHERE state = 'reserved';"
               "INSERT INTO pools VALUES ('VB', 'VB-{}', 1, 3, '2026-12-16T06:45:12.345Z');"
               "INSERT INTO serials (pool, id, value, state) VALUES ('VB', 1, 'VB-1', 'used'),"
               " ('VB', 2, 'VB-2', 'free'), ('VB', 3, 'VB-3', 'free');");
    for (int opening = 0; opening < 2; ++opening) {
        auto database = Open();
        ASSERT_TRUE(database);
        const PoolStatus status = StatusOf(*database, "VB");
        EXPECT_EQ(status.used, 1u);
        EXPECT_EQ(status.free, 2u);
        EXPECT_EQ(status.nextFree.value_or("none"), "VB-2");
    }
    auto database = Open();
    ASSERT_FALSE(database->ImportSerials("VB", {{1, "VB-9"}}));
    EXPECT_EQ(StatusOf(*database, "VB").free, 3u);
    ExecuteRaw("UPDATE schema_version SET version = 3");
    std::unique_ptr<ILineDatabase> newer;
    EXPECT_EQ(OpenLineDatabase(m_url, newer).fault, LineDbFault::BadInput);
}

INSTANTIATE_TEST_SUITE_P(Engines, PoolWriterTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres), EngineName);

} // namespace
