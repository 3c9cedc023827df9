/*
 * Prepares a database for each test on the engine named by its parameter and gives access to it.
 * SetUp must run first, since it fills m_url, which both Open and ExecuteRaw use. Open goes
 * through the library, while ExecuteRaw makes a short-lived connection of its own, closed on
 * return.
 */
#include "tests/linedb/LineDbFixture.h"

#include "linedb/PgConnection.h"
#include "linedb/SqliteConnection.h"
#include "tests/linedb/PostgresServer.h"

void LineDbTest::SetUp() {
    if (GetParam() == Engine::Sqlite) {
        m_url = "sqlite:" + (m_dir / "line.db").string();
        return;
    }
    PostgresServer& server = PostgresServer::Shared();
    // A fatal failure in SetUp makes GoogleTest skip the test's body, so no test runs with an
    // empty URL.
    ASSERT_TRUE(server.Running()) << server.Problem();
    m_url = server.NewDatabase();
    ASSERT_FALSE(m_url.empty()) << server.Problem();
}

// A failure is recorded but does not stop the test; callers check the pointer before using it.
std::unique_ptr<ILineDatabase> LineDbTest::Open() {
    std::unique_ptr<ILineDatabase> database;
    const LineDbError error = OpenLineDatabase(m_url, database);
    EXPECT_FALSE(error) << error.message;
    return database;
}

void LineDbTest::ExecuteRaw(const std::string& sql) {
    if (GetParam() == Engine::Sqlite) {
        SqliteConnection connection;
        LineDbError error = connection.Open(m_url.substr(std::string("sqlite:").size()));
        if (!error)
            error = connection.Execute(sql);
        ASSERT_FALSE(error) << error.message;
        return;
    }
    PgConnection connection;
    LineDbError error = connection.Connect(m_url);
    if (!error)
        error = connection.Execute(sql);
    ASSERT_FALSE(error) << error.message;
}

std::string UnitRecordJson(const std::string& time, const std::string& port, std::uint64_t unit,
                           const std::string& result) {
    // The texts are inserted without escaping, so they must hold no quote or backslash. Any result
    // but "passed" gets exit code 6.
    return "{\"time\":\"" + time + "\",\"port\":\"" + port + "\",\"device\":\"/dev/pts/3\"," +
           "\"unit\":" + std::to_string(unit) + ",\"result\":\"" + result +
           "\",\"exit_code\":" + (result == "passed" ? "0" : "6") +
           ",\"stage\":\"end\",\"status\":\"Upgrade successful!\",\"version\":\"240630\"," +
           "\"verified\":true,\"step\":null,\"seconds\":12.345}";
}
