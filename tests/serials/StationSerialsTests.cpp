// Serial numbers on the line: upgrade-cli drawing from a pool in the line's database, against
// device-sims on pseudo-terminals, real SQLite files and a PostgreSQL server of the tests' own.
#include "common/Sha256.h"
#include "linedb/LineDatabase.h"
#include "tests/linedb/Engines.h"
#include "tests/linedb/PostgresServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/JsonLines.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// The SQLite database's content as SQL text: what it holds, whatever pages and journal say.
std::string DumpSqlite(const std::filesystem::path& path) {
    const CommandResult dump = RunCommand("/usr/bin/sqlite3", {path.string(), ".dump"});
    EXPECT_EQ(dump.exitCode, 0) << dump.err;
    return dump.out;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A line of one station's ports: a folder for the port links, an image, the line's database
// with the pool VB (VB-000001 on), and upgrade-cli run against it.
class SerialsLine {
public:
    SerialsLine(Engine engine, std::uint64_t poolSize, std::uint32_t payloadBytes = 3000)
        : m_imageBytes(MakeImageBytes(payloadBytes)) {
        m_image = m_dir.Write("image.bin", m_imageBytes);
        if (engine == Engine::Sqlite) {
            m_url = "sqlite:" + (m_dir / "line.db").string();
        } else {
            PostgresServer& server = PostgresServer::Shared();
            EXPECT_TRUE(server.Running()) << server.Problem();
            m_url = server.NewDatabase();
        }
        EXPECT_FALSE(OpenLineDatabase(m_url, m_pDatabase)) << m_url;
        if (m_pDatabase && poolSize > 0) {
            EXPECT_FALSE(m_pDatabase->CreatePool({"VB", "VB-{:06}", 1, poolSize}));
        }
    }

    const TempDir& Dir() const { return m_dir; }
    const std::string& Url() const { return m_url; }
    const Bytes& ImageBytes() const { return m_imageBytes; }
    ILineDatabase& Database() { return *m_pDatabase; }

    std::unique_ptr<LinkedDeviceSim> Device(int number, std::vector<std::string> extra = {}) {
        auto device = std::make_unique<LinkedDeviceSim>(
            DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(m_dir.Path(), number),
            m_dir / ("received" + std::to_string(number) + ".bin"), extra);
        EXPECT_TRUE(device->Ready()) << device->Err();
        return device;
    }

    // upgrade-cli with the ports' folder, the database and the image added to arguments.
    std::vector<std::string> Arguments(std::vector<std::string> arguments) const {
        arguments.insert(arguments.end(), {"--db", m_url, m_image.string()});
        return arguments;
    }
    ChildOptions Options() const {
        ChildOptions options;
        options.environment = {"UPGRADE_PORT_DIR=" + m_dir.Path().string()};
        return options;
    }
    CommandResult Run(std::vector<std::string> arguments) const {
        return RunCommand(UPGRADE_CLI_PATH, Arguments(std::move(arguments)), Options().environment,
                          120s);
    }
    std::unique_ptr<ChildProcess> Start(std::vector<std::string> arguments) const {
        return std::make_unique<ChildProcess>(UPGRADE_CLI_PATH, Arguments(std::move(arguments)),
                                              Options());
    }

    PoolStatus Status() {
        PoolStatus status;
        EXPECT_FALSE(m_pDatabase->Status("VB", status));
        return status;
    }
    std::vector<Json> Units() {
        std::vector<HistoryRow> rows;
        EXPECT_FALSE(m_pDatabase->History({}, rows));
        std::vector<Json> units;
        for (const HistoryRow& row : rows)
            units.push_back(Json::parse(row.recordJson));
        return units;
    }

private:
    TempDir m_dir;
    Bytes m_imageBytes;
    std::filesystem::path m_image;
    std::string m_url;
    std::unique_ptr<ILineDatabase> m_pDatabase;
};

// A U-Boot console that is given the unit's number with setenv and says it back with printenv;
// [serial] writes the number into the payload at offset 100, and the board's crc32 of what it
// received must be the CRC of that patched payload.
constexpr char kSerialisedProfile[] = R"toml(name = "serialised"
replies = "tolerant"
pauses = false

[serial]
offset = 100
size = 16
format = "ascii"

[[before]]
send = " "
every = 0.1
until = "=> "
timeout = 30
[[before]]
send = "setenv serial# ${serial}\r"
[[before]]
expect = "=> "
[[before]]
send = "printenv serial#\r"
[[before]]
match = "^serial#=(\\S+)"
into = ["board_serial"]
[[before]]
send = "loady 0x41000000\r"

[[after]]
expect = "=> "
[[after]]
send = "crc32 0x41000000 ${payload_size_hex}\r"
[[after]]
expect = "==> ${payload_crc32}"
fail = ["==> "]
verify = true
)toml";

TEST(StationSerials, AUnitCarriesItsNumberIntoTheRecordTheTableTheConsoleAndThePayload) {
    SerialsLine line(Engine::Sqlite, 5);
    const auto profile = line.Dir() / "serialised.toml";
    std::ofstream(profile) << kSerialisedProfile;
    const auto device = line.Device(1, {"--console", "uboot", "--fault", "late-c:header:100"});
    const auto report = line.Dir() / "units.jsonl";
    const CommandResult run =
        line.Run({"--port", "COM1", "--profile", profile.string(), "--serials", "VB", "--station",
                  "PC-7", "--report", report.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("COM1: Serial number VB-000001"), std::string::npos) << run.out;

    // What the device received holds the number at the offset, NUL-padded; the rest is the image.
    Bytes expected = PayloadOf(line.ImageBytes());
    const std::string number = "VB-000001";
    std::fill_n(expected.begin() + 100, 16, 0);
    std::copy(number.begin(), number.end(), expected.begin() + 100);
    const std::string received = ReadFile(device->Received());
    ASSERT_EQ(Bytes(received.begin(), received.end()), expected);
    CSha256 sha;
    sha.Update(expected.data(), expected.size());
    const std::string patchedSha = CSha256::ToHex(sha.Finish());

    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    const Json& record = records.front();
    EXPECT_EQ(record["serial"], number);
    EXPECT_EQ(record["station"], "PC-7");
    EXPECT_EQ(record["payload_sha256"], patchedSha);
    EXPECT_EQ(record["verified"], true); // the board's crc32 is that of the patched payload
    EXPECT_EQ(record["captured"]["board_serial"], number); // setenv arrived: printenv says it

    const std::vector<Json> units = line.Units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units.front(), record);
    std::vector<HistoryRow> rows;
    ASSERT_FALSE(line.Database().History(
        {.serial = number, .station = "PC-7", .since = std::nullopt}, rows));
    EXPECT_EQ(rows.size(), 1u);
    const PoolStatus status = line.Status();
    EXPECT_EQ(status.used, 1u);
    EXPECT_EQ(status.free, 4u);
}

TEST(StationSerials, WithoutAPoolTheRecordHasNoSerialAndTheTableStillGetsIt) {
    SerialsLine line(Engine::Sqlite, 0);
    const auto device = line.Device(1);
    const auto report = line.Dir() / "units.jsonl";
    const CommandResult run =
        line.Run({"--port", "COM1", "--station", "PC-8", "--report", report.string()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records.front()["serial"].is_null());
    EXPECT_EQ(records.front()["station"], "PC-8");
    EXPECT_EQ(line.Units(), records);
}

// Each bad input: a clear message and exit 1, nothing on the line, the database file unchanged.
TEST(StationSerials, BadInputIsRefusedBeforeAnyPortOpensAndChangesNothing) {
    SerialsLine line(Engine::Sqlite, 3);
    const TempDir& dir = line.Dir();
    std::ofstream(dir / "uses-serial.toml") << "name = \"x\"\n[[before]]\nsend = \"${serial}\"\n";
    std::ofstream(dir / "writes-serial.toml")
        << "name = \"x\"\n\n[serial]\noffset = 0\nsize = 4\nformat = \"u32le\"\n";
    std::ofstream(dir / "outside.toml")
        << "name = \"x\"\n\n[serial]\noffset = 2990\nsize = 16\nformat = \"ascii\"\n";
    std::ofstream(dir / "too-short.toml")
        << "name = \"x\"\n\n[serial]\noffset = 0\nsize = 4\nformat = \"ascii\"\n";
    std::ofstream(dir / "not-sqlite.db") << "this is no database, only some text\n";
    std::ofstream(dir / "one-byte.toml")
        << "name = \"x\"\n\n[serial]\noffset = 0\nsize = 1\nformat = \"ascii\"\n";
    // Its next number, 8, fits one byte; 10 and 11 do not.
    ASSERT_FALSE(line.Database().CreatePool({"R", "{}", 8, 12}));
    const std::string db = line.Url();
    const std::string image = (dir / "image.bin").string();
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Case> kCases = {
        {"a URL of no known kind", {"--db", "mysql://db/line"}, "is not a database"},
        {"a pool that does not exist", {"--db", db, "--serials", "NOPE"}, "no pool named NOPE"},
        {"a file that is no SQLite database",
         {"--db", (dir / "not-sqlite.db").string(), "--serials", "VB"},
         "not an SQLite database"},
        {"--serials without --db", {"--serials", "VB"}, "--serials needs --db URL"},
        {"--on-failure without --serials", {"--db", db, "--on-failure", "burn"}, "--on-failure"},
        {"--on-failure of no known kind",
         {"--db", db, "--serials", "VB", "--on-failure", "keep"},
         "reuse or burn"},
        {"${serial} without a pool",
         {"--db", db, "--profile", (dir / "uses-serial.toml").string()},
         "give --db URL --serials POOL"},
        {"[serial] without a pool",
         {"--db", db, "--profile", (dir / "writes-serial.toml").string()},
         "writes-serial.toml:3: [serial]"},
        {"[serial] outside the payload",
         {"--db", db, "--serials", "VB", "--profile", (dir / "outside.toml").string()},
         "outside.toml:3: [serial] at offset 2990 with size 16 does not lie inside"},
        {"a number longer than [serial]",
         {"--db", db, "--serials", "VB", "--profile", (dir / "too-short.toml").string()},
         "longer than the profile's [serial] of 4"},
        {"a pool with a later number longer than [serial]",
         {"--db", db, "--serials", "R", "--profile", (dir / "one-byte.toml").string()},
         "longer than the profile's [serial] of 1"},
        {"--on-failure given twice",
         {"--db", db, "--serials", "VB", "--on-failure", "burn", "--on-failure", "reuse"},
         "--on-failure is given more than once"},
    };
    // A device that would tell of any byte sent to it.
    const auto device = line.Device(1);
    const std::string before = DumpSqlite(dir / "line.db");
    for (const Case& c : kCases) {
        std::vector<std::string> arguments = {"--port", "COM1"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        arguments.push_back(image);
        const CommandResult run =
            RunCommand(UPGRADE_CLI_PATH, arguments, line.Options().environment, 30s);
        EXPECT_EQ(run.exitCode, 1) << c.what << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.what << "\n" << run.err;
        EXPECT_EQ(run.out.find("Connecting"), std::string::npos) << c.what << "\n" << run.out;
    }
    EXPECT_TRUE(DumpSqlite(dir / "line.db") == before);
    EXPECT_EQ(line.Status().free, 3u);
    EXPECT_TRUE(line.Units().empty());
}

// The pool's schema from a newer program is refused, and left as it is.
TEST(StationSerials, ADatabaseOfANewerSchemaIsRefused) {
    SerialsLine line(Engine::Sqlite, 0);
    const std::string path = (line.Dir() / "line.db").string();
    ASSERT_EQ(RunQuietly("/usr/bin/sqlite3", {path, "UPDATE schema_version SET version = 99"}), 0);
    const std::string before = DumpSqlite(path);
    const CommandResult run = line.Run({"--port", "COM1"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("schema version 99, newer than this program's"), std::string::npos)
        << run.err;
    EXPECT_TRUE(DumpSqlite(path) == before);
}

// Three ports, two numbers: two units pass, the third port takes none and says why; exit 10.
TEST(StationSerials, AnEmptyPoolStartsNoFurtherUnitAndEndsWithTen) {
    SerialsLine line(Engine::Sqlite, 2);
    std::vector<std::unique_ptr<LinkedDeviceSim>> devices;
    for (int i = 1; i <= 3; ++i)
        devices.push_back(line.Device(i));
    const auto report = line.Dir() / "units.jsonl";
    const CommandResult run = line.Run({"--port", "COM1", "--port", "COM2", "--port", "COM3",
                                        "--serials", "VB", "--report", report.string()});
    EXPECT_EQ(run.exitCode, 10) << run.out << run.err;
    EXPECT_NE(run.out.find(": No serial number left in VB"), std::string::npos) << run.out;
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> serials;
    for (const Json& record : records) {
        EXPECT_EQ(record["result"], "passed");
        serials.insert(record["serial"].get<std::string>());
    }
    EXPECT_EQ(serials, (std::set<std::string>{"VB-000001", "VB-000002"}));
    EXPECT_EQ(line.Status().used, 2u);
}

class StationSerialsOn : public testing::TestWithParam<Engine> {};

// A failed unit's number goes to the next unit with reuse, never with burn.
TEST_P(StationSerialsOn, AFailedUnitsNumberIsReusedOrBurntByThePolicy) {
    for (const char* policy : {"reuse", "burn"}) {
        SerialsLine line(GetParam(), 5);
        {
            const auto failing = line.Device(1, {"--fault", "nak-block:1"});
            const CommandResult run =
                line.Run({"--port", "COM1", "--serials", "VB", "--on-failure", policy});
            EXPECT_EQ(run.exitCode, 6) << policy << run.out << run.err;
        }
        const auto good = line.Device(1);
        const CommandResult run =
            line.Run({"--port", "COM1", "--serials", "VB", "--on-failure", policy});
        EXPECT_EQ(run.exitCode, 0) << policy << run.out << run.err;
        const std::vector<Json> units = line.Units();
        ASSERT_EQ(units.size(), 2u) << policy;
        EXPECT_EQ(units[0]["result"], "failed");
        EXPECT_EQ(units[0]["serial"], "VB-000001");
        const bool bReuse = std::string(policy) == "reuse";
        EXPECT_EQ(units[1]["serial"], bReuse ? "VB-000001" : "VB-000002") << policy;
        const PoolStatus status = line.Status();
        EXPECT_EQ(status.used, 1u) << policy;
        EXPECT_EQ(status.burnt, bReuse ? 0u : 1u) << policy;
    }
}

// A station killed mid-unit keeps its number reserved: another station gets the next one, and
// the killed station, started again, settles it by its policy before anything else.
TEST_P(StationSerialsOn, AStationKilledMidUnitGetsItsNumberSettledWhenItStartsAgain) {
    SerialsLine line(GetParam(), 5, 200 * 1024);
    {
        const auto slow = line.Device(1, {"--baud", "115200"});
        auto killed = line.Start({"--port", "COM1", "--serials", "VB", "--station", "A"});
        ASSERT_TRUE(killed->WaitForOut("COM1: Upgrading....", 30s)) << killed->Out();
        killed->Signal(SIGKILL);
        killed->Wait();
    }
    PoolStatus status = line.Status();
    EXPECT_EQ(status.reserved, 1u);
    ASSERT_EQ(status.reservedBy.size(), 1u);
    EXPECT_EQ(status.reservedBy.front().station, "A");
    EXPECT_TRUE(line.Units().empty()); // nothing half-written

    {
        const auto other = line.Device(2);
        const CommandResult run = line.Run({"--port", "COM2", "--serials", "VB", "--station", "B"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.out.find("COM2: Serial number VB-000002"), std::string::npos) << run.out;
    }
    const auto again = line.Device(1);
    const CommandResult run = line.Run({"--port", "COM1", "--serials", "VB", "--station", "A"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("VB-000001 of pool VB, reserved by A on COM1 for unit 1"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("COM1: Serial number VB-000001"), std::string::npos) << run.out;
    status = line.Status();
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_EQ(status.used, 2u);
    EXPECT_EQ(line.Units().size(), 2u);
}

// Two processes under one name on one database: the second is refused before any port opens.
TEST_P(StationSerialsOn, ASecondStationOfTheSameNameIsRefused) {
    SerialsLine line(GetParam(), 5);
    const auto device = line.Device(1, {"--idle-timeout", "60"});
    auto first = line.Start({"--port", "COM1", "--watch", "--serials", "VB", "--station", "A"});
    ASSERT_TRUE(first->WaitForOut("File verified!", 30s)) << first->Err();
    const CommandResult second = line.Run({"--port", "COM9", "--serials", "VB", "--station", "A"});
    EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("a station named A is running"), std::string::npos) << second.err;
    first->Signal(SIGTERM);
    first->Wait();
}

INSTANTIATE_TEST_SUITE_P(Engines, StationSerialsOn,
                         testing::Values(Engine::Sqlite, Engine::Postgres), EngineName);

// A server that goes away mid-unit: the unit finishes and keeps its JSON record, its number stays
// reserved, the run ends with 11. A server back between units: the run goes on.
TEST(StationSerialsPostgres, AServerLostMidUnitEndsWithElevenAndLosesNoNumber) {
    SerialsLine line(Engine::Postgres, 5, 200 * 1024);
    PostgresServer& server = PostgresServer::Shared();
    const auto device = line.Device(1, {"--baud", "115200"});
    const auto report = line.Dir() / "units.jsonl";
    auto run = line.Start(
        {"--port", "COM1", "--serials", "VB", "--station", "A", "--report", report.string()});
    ASSERT_TRUE(run->WaitForOut("COM1: Upgrading....", 30s)) << run->Out();
    server.Stop();
    const int code = run->Wait(120s);
    EXPECT_TRUE(server.Start()) << server.Problem();
    EXPECT_EQ(code, 11) << run->Out() << run->Err();
    EXPECT_NE(run->Err().find("the line's database was lost"), std::string::npos) << run->Err();
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records.front()["result"], "passed");
    EXPECT_EQ(records.front()["serial"], "VB-000001");
    // Not lost: still reserved for the station, or settled with its row.
    std::unique_ptr<ILineDatabase> database;
    ASSERT_FALSE(OpenLineDatabase(line.Url(), database));
    PoolStatus status;
    ASSERT_FALSE(database->Status("VB", status));
    EXPECT_EQ(status.reserved + status.used, 1u);
    EXPECT_EQ(status.free, 4u);
}

TEST(StationSerialsPostgres, AServerRestartedBetweenUnitsIsReconnectedTo) {
    SerialsLine line(Engine::Postgres, 5);
    PostgresServer& server = PostgresServer::Shared();
    const auto device = line.Device(1, {"--units", "2", "--gap", "3"});
    auto run = line.Start({"--port", "COM1", "--watch", "--count", "2", "--serials", "VB"});
    ASSERT_TRUE(run->WaitForOut("COM1: Upgrade successful!", 60s)) << run->Out();
    // Between units: once the first is settled, and before the device-sim's next one asks.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (line.Status().used < 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(line.Status().used, 1u);
    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Problem();
    EXPECT_EQ(run->Wait(120s), 0) << run->Out() << run->Err();
    EXPECT_NE(run->Out().find("COM1: Serial number VB-000002"), std::string::npos) << run->Out();
    std::unique_ptr<ILineDatabase> database;
    ASSERT_FALSE(OpenLineDatabase(line.Url(), database));
    PoolStatus status;
    ASSERT_FALSE(database->Status("VB", status));
    EXPECT_EQ(status.used, 2u);
}

} // namespace
