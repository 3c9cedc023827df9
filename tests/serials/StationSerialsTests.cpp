// Serial numbers on the line: upgrade-cli drawing from a pool in the line's database, against
// device-sims on pseudo-terminals, real SQLite files and a PostgreSQL server of the tests' own.
#include "common/Sha256.h"
#include "linedb/LineDatabase.h"
#include "linedb/PgConnection.h"
#include "linedb/SqliteConnection.h"
#include "tests/linedb/Engines.h"
#include "tests/linedb/PostgresServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/JsonLines.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/PseudoTerminal.h"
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
    // upgrade-cli as Run starts it, with the database named by url instead.
    CommandResult RunOn(const std::string& url, std::vector<std::string> arguments) const {
        arguments.insert(arguments.end(), {"--db", url, m_image.string()});
        return RunCommand(UPGRADE_CLI_PATH, arguments, Options().environment, 120s);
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
    // Its payload had begun to go: the board on the line may carry the number, so it is burnt
    // under the default reuse too, and the next board gets a fresh one.
    const auto again = line.Device(1);
    const CommandResult run = line.Run({"--port", "COM1", "--serials", "VB", "--station", "A"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("VB-000001 of pool VB, reserved by A on COM1 for unit 1"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(": now burnt (its payload had begun to go"), std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("COM1: Serial number VB-000003"), std::string::npos) << run.out;
    status = line.Status();
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_EQ(status.used, 2u);
    EXPECT_EQ(status.burnt, 1u);
    EXPECT_EQ(line.Units().size(), 2u);
}

// Killed while it waited for its device to ask, before a byte of the unit went: nothing can carry
// the number, and under reuse the station's next start gives it back.
TEST_P(StationSerialsOn, AStationKilledBeforeItsPayloadBeganGivesItsNumberBack) {
    SerialsLine line(GetParam(), 5);
    {
        PseudoTerminal silent; // a port whose device never asks
        silent.LinkAsComPort(line.Dir().Path(), 1);
        auto killed = line.Start({"--port", "COM1", "--serials", "VB", "--station", "A"});
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (line.Status().reserved == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        killed->Signal(SIGKILL);
        killed->Wait();
        ASSERT_EQ(line.Status().reserved, 1u) << killed->Out() << killed->Err();
        std::filesystem::remove(line.Dir() / "COM1");
    }
    const auto device = line.Device(1);
    const CommandResult run = line.Run({"--port", "COM1", "--serials", "VB", "--station", "A"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("VB-000001 of pool VB, reserved by A on COM1 for unit 1 since"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find(": now free"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("COM1: Serial number VB-000001"), std::string::npos) << run.out;
    const PoolStatus status = line.Status();
    EXPECT_EQ(status.used, 1u);
    EXPECT_EQ(status.burnt, 0u);
    EXPECT_EQ(status.free, 4u);
}

// Stopped (SIGTERM) while its payload goes: the unit ends interrupted with its record, and since
// the board may hold the number by now, it is burnt under reuse too; the next board gets the next.
TEST_P(StationSerialsOn, AUnitInterruptedAfterItsPayloadBeganBurnsItsNumber) {
    SerialsLine line(GetParam(), 5, 200 * 1024);
    const auto report = line.Dir() / "units.jsonl";
    {
        const auto slow = line.Device(1, {"--baud", "115200"});
        auto run = line.Start(
            {"--port", "COM1", "--serials", "VB", "--station", "A", "--report", report.string()});
        ASSERT_TRUE(run->WaitForOut("COM1: Upgrading....", 30s)) << run->Out();
        run->Signal(SIGTERM);
        run->Wait(60s);
    }
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "interrupted");
    EXPECT_EQ(records[0]["serial"], "VB-000001");
    PoolStatus status = line.Status();
    EXPECT_EQ(status.burnt, 1u);
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_EQ(status.nextFree.value_or("none"), "VB-000002");
    ASSERT_EQ(line.Units().size(), 1u);
    EXPECT_EQ(line.Units()[0]["result"], "interrupted");
}

// A unit passes, but its settle cannot land: SQLite's write lock held by another program past the
// busy time-out, or the PostgreSQL server stopped. The run ends with 11 and the number stays
// reserved; the station's next start settles the unit from its journal, so the number is used,
// its row is in the table once, and the next board gets the next number.
TEST_P(StationSerialsOn, APassedUnitWhoseSettleFailedIsUsedAtTheNextStart) {
    SerialsLine line(GetParam(), 5, 200 * 1024);
    const auto report = line.Dir() / "units.jsonl";
    const std::filesystem::path journal = report.string() + ".A.unsettled";
    const std::vector<std::string> arguments = {"--port",    "COM1", "--serials", "VB",
                                                "--station", "A",    "--report",  report.string()};
    // A station that was running when the server restarted keeps its name for 30 s from the
    // server's start, in case it comes back: this run's next start waits that out.
    std::chrono::steady_clock::time_point nameFree = std::chrono::steady_clock::now();
    {
        const auto slow = line.Device(1, {"--baud", "115200"});
        auto run = line.Start(arguments);
        ASSERT_TRUE(run->WaitForOut("COM1: Upgrading....", 30s)) << run->Out();
        SqliteConnection holder;
        if (GetParam() == Engine::Sqlite) {
            ASSERT_FALSE(holder.Open((line.Dir() / "line.db").string()));
            ASSERT_FALSE(holder.Execute("BEGIN IMMEDIATE"));
        } else {
            PostgresServer::Shared().Stop();
        }
        const int code = run->Wait(180s);
        if (GetParam() == Engine::Sqlite)
            EXPECT_FALSE(holder.Execute("ROLLBACK"));
        else
            EXPECT_TRUE(PostgresServer::Shared().Start()) << PostgresServer::Shared().Problem();
        nameFree = std::chrono::steady_clock::now() + 31s;
        EXPECT_EQ(code, 11) << run->Out() << run->Err();
    }
    std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["result"], "passed");
    EXPECT_EQ(records[0]["serial"], "VB-000001");
    EXPECT_TRUE(std::filesystem::exists(journal));
    if (GetParam() == Engine::Postgres)
        std::this_thread::sleep_until(nameFree);
    std::unique_ptr<ILineDatabase> database;
    ASSERT_FALSE(OpenLineDatabase(line.Url(), database));
    PoolStatus status;
    ASSERT_FALSE(database->Status("VB", status));
    EXPECT_EQ(status.reserved, 1u);
    EXPECT_EQ(status.used, 0u);

    const auto device = line.Device(1);
    const CommandResult again = line.Run(arguments);
    EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_NE(again.err.find("VB-000001 of pool VB, unit 1 on COM1 (passed), settled from the "
                             "journal: now used"),
              std::string::npos)
        << again.err;
    EXPECT_NE(again.out.find("COM1: Serial number VB-000002"), std::string::npos) << again.out;
    EXPECT_FALSE(std::filesystem::exists(journal));
    ASSERT_FALSE(database->Status("VB", status));
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_EQ(status.used, 2u);
    EXPECT_EQ(status.free, 3u);
    std::multiset<std::string> serials;
    for (const Json& unit : line.Units())
        serials.insert(unit["serial"].get<std::string>());
    EXPECT_EQ(serials, (std::multiset<std::string>{"VB-000001", "VB-000002"}));
    records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["serial"], "VB-000002");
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

// A link to the database, or another spelling of its path, leads to the same file and so to the
// same station names: a release and a second station through it are refused as through the
// path the running station was given.
TEST(StationSerials, AStationsNameHoldsWhateverPathLeadsToItsDatabase) {
    SerialsLine line(Engine::Sqlite, 5);
    const std::filesystem::path database = line.Dir() / "line.db";
    std::filesystem::create_symlink(database, line.Dir() / "alias.db");
    std::filesystem::create_directory(line.Dir() / "sub");
    std::filesystem::create_directory_symlink(line.Dir().Path(), line.Dir() / "linked");
    const auto device = line.Device(1, {"--idle-timeout", "60"});
    auto first = line.Start({"--port", "COM1", "--watch", "--serials", "VB", "--station", "S8"});
    ASSERT_TRUE(first->WaitForOut("File verified!", 30s)) << first->Err();
    for (const std::filesystem::path& path :
         {line.Dir() / "alias.db", line.Dir() / "sub" / ".." / "line.db",
          line.Dir() / "linked" / "line.db"}) {
        SCOPED_TRACE(path.string());
        const CommandResult release = RunCommand(
            UPGRADE_SERIALS_PATH, {"--db", path.string(), "release", "VB", "--station", "S8"});
        EXPECT_EQ(release.exitCode, 1) << release.out << release.err;
        EXPECT_NE(release.err.find("station S8 is running"), std::string::npos) << release.err;
        const CommandResult second = line.RunOn(
            "sqlite:" + path.string(), {"--port", "COM9", "--serials", "VB", "--station", "S8"});
        EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
        EXPECT_NE(second.err.find("a station named S8 is running"), std::string::npos)
            << second.err;
    }
    first->Signal(SIGTERM);
    EXPECT_EQ(first->Wait(), 130) << first->Err();
    // Free once its holder is gone, through the link too.
    const CommandResult release =
        RunCommand(UPGRADE_SERIALS_PATH, {"--db", (line.Dir() / "alias.db").string(), "release",
                                          "VB", "--station", "S8"});
    EXPECT_EQ(release.exitCode, 0) << release.err;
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

// Whether the station's claim on its name is back on the server after a restart: its row names
// the server's present start.
bool ClaimBackAfterRestart(const std::string& url, const std::string& station) {
    PgConnection connection;
    if (connection.Connect(url))
        return false;
    PgResult result;
    if (connection.Execute("SELECT 1 FROM stations WHERE name = $1"
                           " AND server_start = pg_postmaster_start_time()",
                           {station}, result))
        return false;
    return PgRows(result) == 1;
}

// The server restarts in the middle of a station's unit. Right after, before the station may be
// back, and once it is, a release for it and a second station of its name are refused; the
// station finishes its units, each on a number of its own.
TEST(StationSerialsPostgres, AStationKeepsItsNameThroughAServerRestart) {
    SerialsLine line(Engine::Postgres, 5, 200 * 1024);
    PostgresServer& server = PostgresServer::Shared();
    const auto device = line.Device(1, {"--baud", "115200", "--units", "2", "--gap", "1"});
    const auto report = line.Dir() / "units.jsonl";
    auto station = line.Start({"--port", "COM1", "--watch", "--count", "2", "--serials", "VB",
                               "--station", "S9", "--report", report.string()});
    ASSERT_TRUE(station->WaitForOut("COM1: Upgrading....", 30s))
        << station->Out() << station->Err();
    server.Stop();
    ASSERT_TRUE(server.Start()) << server.Problem();
    for (const bool bBack : {false, true}) {
        SCOPED_TRACE(bBack ? "once the station is back" : "right after the restart");
        if (bBack) {
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (!ClaimBackAfterRestart(line.Url(), "S9") &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(50ms);
            ASSERT_TRUE(ClaimBackAfterRestart(line.Url(), "S9"));
        }
        const CommandResult release = RunCommand(
            UPGRADE_SERIALS_PATH, {"--db", line.Url(), "release", "VB", "--station", "S9"});
        EXPECT_NE(release.exitCode, 0) << release.out;
        EXPECT_NE(release.err.find("station S9"), std::string::npos) << release.err;
        EXPECT_EQ(release.out.find("now free"), std::string::npos) << release.out;
        const CommandResult second =
            line.Run({"--port", "COM9", "--serials", "VB", "--station", "S9"});
        EXPECT_NE(second.exitCode, 0) << second.out << second.err;
        EXPECT_NE(second.err.find("a station named S9"), std::string::npos) << second.err;
    }
    EXPECT_EQ(station->Wait(120s), 0) << station->Out() << station->Err();
    const std::vector<Json> records = ReadJsonLines(report);
    ASSERT_EQ(records.size(), 2u);
    std::set<std::string> serials;
    for (const Json& record : records) {
        EXPECT_EQ(record["result"], "passed");
        serials.insert(record["serial"].get<std::string>());
    }
    EXPECT_EQ(serials, (std::set<std::string>{"VB-000001", "VB-000002"}));
    const PoolStatus status = line.Status();
    EXPECT_EQ(status.used, 2u);
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_EQ(line.Units().size(), 2u);
}

// The station's sessions end while it waits for a device (a network fault; the server stays up)
// and another station takes its name before it is back: the station stops with 11 and says so,
// rather than running beside the other under one name.
TEST(StationSerialsPostgres, AStationWhoseNameWasTakenWhileItWasAwayStops) {
    SerialsLine line(Engine::Postgres, 5);
    // No device on its port: the station is idle, and only its claim keeper uses the server.
    auto station = line.Start({"--port", "COM1", "--watch", "--serials", "VB", "--station", "S9"});
    ASSERT_TRUE(station->WaitForOut("File verified!", 30s)) << station->Err();
    // The station may be back before the other claims: then its sessions end once more.
    std::unique_ptr<ILineDatabase> other;
    ASSERT_FALSE(OpenLineDatabase(line.Url(), other));
    std::vector<SettledLeftover> settled;
    LineDbError claimed = Unavailable("not tried");
    for (int attempt = 0; attempt < 20 && claimed; ++attempt) {
        PgConnection admin;
        ASSERT_FALSE(admin.Connect(line.Url()));
        PgResult result;
        ASSERT_FALSE(
            admin.Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                          " WHERE datname = current_database() AND pid <> pg_backend_pid()",
                          {}, result));
        // Until the server has dropped the ended session's lock, or the station took it back.
        for (int look = 0; look < 50; ++look) {
            ASSERT_FALSE(admin.Execute("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory'",
                                       {}, result));
            if (PgValue(result, 0, 0) == "0")
                break;
            std::this_thread::sleep_for(10ms);
        }
        claimed = other->ClaimStation("S9", FailurePolicy::Reuse, settled);
    }
    ASSERT_FALSE(claimed) << claimed.message;
    EXPECT_EQ(station->Wait(60s), 11) << station->Out() << station->Err();
    EXPECT_NE(station->Err().find("station S9's claim on its name"), std::string::npos)
        << station->Err();
    EXPECT_NE(station->Err().find("was taken by another station, or released"), std::string::npos)
        << station->Err();
}

} // namespace
