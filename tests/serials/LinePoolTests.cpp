// One pool, a whole line: three upgrade-cli stations of eight ports each drawing numbers from one
// line database at once, against device-sims that bring one board after another and some that
// fail every board, on a real SQLite file and on a PostgreSQL server of the tests' own. Afterwards
// the database and the stations' JSON records must tell one story: every number went to exactly
// one passed unit, a failed unit's number went to a later unit or was burnt, and a station killed
// with SIGKILL left its numbers reserved for itself until it came back under its name.
#include "linedb/LineDatabase.h"
#include "linedb/UnitColumns.h"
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
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr char kPool[] = "VB";
// Long enough for the slowest machine to serve a station's boards; a passing run ends long before.
constexpr auto kStationPatience = 600s;

// How a station's ports are supplied: good ports bring goodUnits boards each, the last port
// failingUnits boards that all fail (each unplugged after its first data block).
struct StationPlan {
    std::string name;
    int goodPorts = 0;
    int goodUnits = 0;
    int failingUnits = 0;
    std::vector<std::string> pacing; // device-sim options that slow the transfer

    int Ports() const { return goodPorts + 1; }
    int Units() const { return goodPorts * goodUnits + failingUnits; }
};

// A line of stations on one database: a folder of port links per station, one image, the pool
// VB (VB-000001 on), and per number its state as the database holds it.
class PoolLine {
public:
    PoolLine(Engine engine, std::uint64_t poolSize, std::uint32_t payloadBytes) {
        m_image = m_dir.Write("image.bin", MakeImageBytes(payloadBytes));
        if (engine == Engine::Sqlite) {
            m_sqlitePath = m_dir / "line.db";
            m_url = "sqlite:" + m_sqlitePath.string();
        } else {
            PostgresServer& server = PostgresServer::Shared();
            EXPECT_TRUE(server.Running()) << server.Problem();
            m_url = server.NewDatabase();
        }
        EXPECT_FALSE(OpenLineDatabase(m_url, m_pDatabase)) << m_url;
        if (m_pDatabase) {
            EXPECT_FALSE(m_pDatabase->CreatePool({kPool, "VB-{:06}", 1, poolSize}));
        }
    }

    const TempDir& Dir() const { return m_dir; }
    std::filesystem::path PortDir(const std::string& station) const { return m_dir / station; }
    std::filesystem::path Report(const std::string& station, int run = 1) const {
        return m_dir / (station + "-" + std::to_string(run) + ".jsonl");
    }

    // The station's device-sims, one a port, each bringing its boards one after another; between
    // two boards the line goes away and comes back, as when an operator swaps them.
    void PlugDevices(const StationPlan& plan) {
        std::filesystem::create_directories(PortDir(plan.name));
        for (int port = 1; port <= plan.Ports(); ++port) {
            const bool bFailing = port == plan.Ports();
            std::vector<std::string> arguments = {
                "--quiet",        "--vanish",
                "--gap",          "0.3",
                "--idle-timeout", "60",
                "--units",        std::to_string(bFailing ? plan.failingUnits : plan.goodUnits)};
            arguments.insert(arguments.end(), plan.pacing.begin(), plan.pacing.end());
            if (bFailing)
                arguments.insert(arguments.end(), {"--fault", "hangup-after:1"});
            auto device = std::make_unique<LinkedDeviceSim>(
                DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(PortDir(plan.name), port),
                std::filesystem::path(), arguments);
            EXPECT_TRUE(device->Ready()) << device->Err();
            m_devices.push_back(std::move(device));
        }
    }

    // upgrade-cli as the station, watching its ports until count units are recorded.
    std::unique_ptr<ChildProcess> StartStation(const StationPlan& plan, const std::string& policy,
                                               int count, int run = 1) const {
        std::vector<std::string> arguments = {"--watch",
                                              "--count",
                                              std::to_string(count),
                                              "--db",
                                              m_url,
                                              "--serials",
                                              kPool,
                                              "--station",
                                              plan.name,
                                              "--on-failure",
                                              policy,
                                              "--report",
                                              Report(plan.name, run).string()};
        for (int port = 1; port <= plan.Ports(); ++port)
            arguments.insert(arguments.end(), {"--port", "COM" + std::to_string(port)});
        arguments.push_back(m_image.string());
        ChildOptions options;
        options.environment = {"UPGRADE_PORT_DIR=" + PortDir(plan.name).string()};
        return std::make_unique<ChildProcess>(UPGRADE_CLI_PATH, arguments, options);
    }

    PoolStatus Status() {
        PoolStatus status;
        EXPECT_FALSE(m_pDatabase->Status(kPool, status));
        return status;
    }
    std::vector<HistoryRow> Rows() {
        std::vector<HistoryRow> rows;
        EXPECT_FALSE(m_pDatabase->History({}, rows));
        return rows;
    }

    // Each number of the pool with its state and the station holding it, straight from the
    // serials table through the engine's own shell.
    struct NumberState {
        std::string state;
        std::string station;
        std::string port;
    };
    std::map<std::string, NumberState> Numbers() const {
        const std::string query =
            "SELECT value, state, coalesce(station, '') || '|' || coalesce(port, '') FROM serials"
            " WHERE pool = 'VB'";
        const CommandResult result =
            m_sqlitePath.empty()
                ? RunCommand("/usr/bin/psql", {"-X", "-A", "-t", "-F", "|", "-c", query, m_url})
                : RunCommand("/usr/bin/sqlite3", {m_sqlitePath.string(), query});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::map<std::string, NumberState> numbers;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream split(line);
            for (std::string field; std::getline(split, field, '|');)
                fields.push_back(field);
            fields.resize(4);
            const bool bFresh =
                numbers.emplace(fields[0], NumberState{fields[1], fields[2], fields[3]}).second;
            EXPECT_TRUE(bFresh) << "the number is in the pool twice: " << line;
        }
        return numbers;
    }

private:
    TempDir m_dir;
    std::filesystem::path m_image;
    std::filesystem::path m_sqlitePath; // empty on PostgreSQL
    std::string m_url;
    std::unique_ptr<ILineDatabase> m_pDatabase;
    std::vector<std::unique_ptr<LinkedDeviceSim>> m_devices;
};

// The records a station has written so far, whole lines only: it may be writing one now.
std::size_t RecordsSoFar(const std::filesystem::path& report) {
    std::ifstream in(report);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line) && !in.eof();)
        ++lines;
    return lines;
}

// Every row of the units table is whole: its record parses, and its columns are the record's
// fields with the station, pool and serial beside them. Gives the records, in the table's order.
std::vector<Json> WholeRows(const std::vector<HistoryRow>& rows) {
    std::vector<Json> records;
    const auto columns = UnitColumns();
    const auto ColumnOf = [&](const HistoryRow& row, std::string_view name) {
        for (std::size_t i = 0; i < columns.size() && i < row.columns.size(); ++i)
            if (name == columns[i].name)
                return row.columns[i];
        ADD_FAILURE() << "no column " << name;
        return std::optional<std::string>();
    };
    for (const HistoryRow& row : rows) {
        Json record;
        try {
            record = Json::parse(row.recordJson);
        } catch (const Json::exception& error) {
            ADD_FAILURE() << "a torn row: " << error.what() << "\n" << row.recordJson;
            continue;
        }
        const std::optional<std::string> serial =
            record["serial"].is_null() ? std::nullopt
                                       : std::optional(record["serial"].get<std::string>());
        UnitRowValues expected;
        std::string problem;
        EXPECT_TRUE(UnitRowFromRecord(record["station"].get<std::string>(),
                                      serial ? std::optional<std::string>(kPool) : std::nullopt,
                                      serial, row.recordJson, expected, problem))
            << problem;
        // Each column the record's field; a real number as the same number, whatever digits the
        // engine writes it with.
        EXPECT_EQ(row.columns.size(), expected.values.size());
        for (std::size_t i = 0;
             i < columns.size() && i < row.columns.size() && i < expected.values.size(); ++i) {
            const auto& got = row.columns[i];
            const auto& want = expected.values[i];
            if (columns[i].kind == ColumnKind::Real && got && want)
                EXPECT_DOUBLE_EQ(std::stod(*got), std::stod(*want)) << columns[i].name;
            else
                EXPECT_EQ(got, want) << columns[i].name << " of " << row.recordJson;
        }
        EXPECT_EQ(ColumnOf(row, "serial"), serial) << row.recordJson;
        EXPECT_EQ(ColumnOf(row, "station"), record["station"].get<std::string>());
        EXPECT_EQ(ColumnOf(row, "result"), record["result"].get<std::string>());
        EXPECT_EQ(ColumnOf(row, "unit"), std::to_string(record["unit"].get<std::uint64_t>()));
        records.push_back(std::move(record));
    }
    return records;
}

// The stations' own records, every run's report of every station.
std::vector<Json> ReportedRecords(const PoolLine& line, const std::vector<StationPlan>& plans,
                                  int runs) {
    std::vector<Json> records;
    for (const StationPlan& plan : plans)
        for (int run = 1; run <= runs; ++run)
            if (std::filesystem::exists(line.Report(plan.name, run)))
                for (Json& record : ReadJsonLines(line.Report(plan.name, run)))
                    records.push_back(std::move(record));
    return records;
}

// The records as a set of their texts, to compare the table with the reports whatever the order.
std::multiset<std::string> Texts(const std::vector<Json>& records) {
    std::multiset<std::string> texts;
    for (const Json& record : records)
        texts.insert(record.dump());
    return texts;
}

class LinePool : public testing::TestWithParam<Engine> {};

// 3 stations x 8 ports, 600 boards for 600 numbers, one port of each station failing its first
// boards. With reuse, each failed board's number goes back and the next board takes it, so every
// passed board has a number of its own and the pool ends with only the failures' share free.
TEST_P(LinePool, ThreeStationsDrawEachNumberExactlyOnce) {
    constexpr std::uint64_t kPoolSize = 600;
    // 7 x 28 + 4 = 200 boards a station.
    std::vector<StationPlan> plans = {
        {"A", 7, 28, 4, {}}, {"B", 7, 28, 4, {}}, {"C", 7, 28, 4, {}}};
    PoolLine line(GetParam(), kPoolSize, 2048);
    for (const StationPlan& plan : plans)
        line.PlugDevices(plan);
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (const StationPlan& plan : plans)
        stations.push_back(line.StartStation(plan, "reuse", plan.Units()));
    for (std::size_t i = 0; i < stations.size(); ++i) {
        // Each station has a failing port: 6 is "a unit failed".
        EXPECT_EQ(stations[i]->Wait(kStationPatience), 6)
            << plans[i].name << "\n"
            << stations[i]->Out().substr(0, 4000) << stations[i]->Err().substr(0, 4000);
    }

    const std::vector<Json> reported = ReportedRecords(line, plans, 1);
    ASSERT_EQ(reported.size(), 600u);
    const std::vector<Json> table = WholeRows(line.Rows());
    EXPECT_EQ(Texts(table), Texts(reported)); // the table holds exactly the stations' records

    std::set<std::string> passedSerials;
    std::vector<const Json*> failed;
    for (const Json& record : table) {
        ASSERT_TRUE(record["serial"].is_string()) << record.dump();
        if (record["result"] == "passed") {
            EXPECT_TRUE(passedSerials.insert(record["serial"]).second)
                << "two passed units share " << record["serial"];
        } else {
            failed.push_back(&record);
        }
    }
    EXPECT_EQ(failed.size(), 12u);
    EXPECT_EQ(passedSerials.size(), 588u);

    // Every failed board's number went to a later board, which passed with it.
    for (const Json* pFailed : failed) {
        const std::string serial = (*pFailed)["serial"];
        const auto later = std::find_if(table.begin(), table.end(), [&](const Json& record) {
            return record["serial"] == serial && record["result"] == "passed" &&
                   record["time"].get<std::string>() >= (*pFailed)["time"].get<std::string>();
        });
        EXPECT_NE(later, table.end()) << serial << " of a failed unit was not used again";
    }

    // Number by number: used exactly when a passed unit holds it; nothing reserved or burnt.
    const auto numbers = line.Numbers();
    ASSERT_EQ(numbers.size(), kPoolSize);
    for (const auto& [value, state] : numbers) {
        EXPECT_EQ(state.state, passedSerials.count(value) ? "used" : "free") << value;
    }
    const PoolStatus status = line.Status();
    EXPECT_EQ(status.used, 588u);
    EXPECT_EQ(status.free, 12u);
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_EQ(status.burnt, 0u);
}

// With burn, three stations of four ports; station C is killed with SIGKILL while boards are on
// its lines, and started again under its name only after the others have taken more numbers.
// Its reserved numbers are never handed to anyone meanwhile; on its return they are burnt and
// told; no failed unit's number comes back; no row of the table is torn.
TEST_P(LinePool, AKilledStationsNumbersStayItsOwnAndBurntNumbersNeverReturn) {
    constexpr std::uint64_t kPoolSize = 100;
    // About 3 s a board at 115200 bit/s: at most moments most of C's boards are on the line.
    const std::vector<std::string> kPaced = {"--baud", "115200"};
    std::vector<StationPlan> plans = {
        {"A", 3, 6, 2, {}}, {"B", 3, 6, 2, {}}, {"C", 3, 4, 2, kPaced}};
    PoolLine line(GetParam(), kPoolSize, 32 * 1024);
    for (const StationPlan& plan : plans)
        line.PlugDevices(plan);
    std::vector<std::unique_ptr<ChildProcess>> stations;
    for (const StationPlan& plan : plans)
        stations.push_back(line.StartStation(plan, "burn", plan.Units()));

    // Kill C once it has recorded a unit and holds a number for a board on its line.
    const auto ReservedByC = [&] {
        std::map<std::string, std::string> reserved; // number -> port
        for (const auto& [value, state] : line.Numbers())
            if (state.state == "reserved" && state.station == "C")
                reserved.emplace(value, state.port);
        return reserved;
    };
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline &&
           !(RecordsSoFar(line.Report("C")) > 0 && !ReservedByC().empty()))
        std::this_thread::sleep_for(50ms);
    stations[2]->Signal(SIGKILL);
    stations[2]->Wait();
    const std::map<std::string, std::string> leftovers = ReservedByC();
    ASSERT_FALSE(leftovers.empty()) << "C was killed holding no number";
    const std::size_t recordedByC = ReadJsonLines(line.Report("C")).size();

    // A and B go on meanwhile and take numbers after C's.
    const std::size_t takenBefore = line.Rows().size();
    const auto othersDeadline = std::chrono::steady_clock::now() + 60s;
    while (line.Rows().size() < takenBefore + 4 &&
           std::chrono::steady_clock::now() < othersDeadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ReservedByC(), leftovers) << "C's numbers changed while it was away";

    // C again, for the boards still to come on its lines: the boards on the line at the kill
    // failed with it.
    const int leftForC =
        plans[2].Units() - static_cast<int>(recordedByC) - static_cast<int>(leftovers.size());
    auto again = line.StartStation(plans[2], "burn", leftForC, 2);
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(stations[i]->Wait(kStationPatience), 6) << plans[i].name << stations[i]->Err();
    EXPECT_EQ(again->Wait(kStationPatience), 6) << again->Out() << again->Err();
    for (const auto& [value, port] : leftovers)
        EXPECT_NE(again->Err().find(value + " of pool VB, reserved by C"), std::string::npos)
            << value << "\n"
            << again->Err();

    const std::vector<Json> reported = ReportedRecords(line, plans, 2);
    const std::vector<Json> table = WholeRows(line.Rows());
    EXPECT_EQ(Texts(table), Texts(reported));
    std::set<std::string> passedSerials, failedSerials;
    for (const Json& record : table) {
        ASSERT_TRUE(record["serial"].is_string()) << record.dump();
        const std::string serial = record["serial"];
        EXPECT_EQ(leftovers.count(serial), 0u) << serial << " of the killed station was handed out";
        const bool bFresh = record["result"] == "passed" ? passedSerials.insert(serial).second
                                                         : failedSerials.insert(serial).second;
        EXPECT_TRUE(bFresh) << serial << " was handed out twice";
    }
    // Two failing boards a station, less one of C's if the kill took it off the line.
    const auto killedFailing = static_cast<std::size_t>(
        std::count_if(leftovers.begin(), leftovers.end(),
                      [&](const auto& leftover) { return leftover.second == "COM4"; }));
    EXPECT_EQ(failedSerials.size() + killedFailing, 6u);
    for (const std::string& serial : failedSerials)
        EXPECT_EQ(passedSerials.count(serial), 0u) << serial << " was burnt, then handed out";

    const auto numbers = line.Numbers();
    ASSERT_EQ(numbers.size(), kPoolSize);
    for (const auto& [value, state] : numbers) {
        const char* expected = passedSerials.count(value)                             ? "used"
                               : failedSerials.count(value) || leftovers.count(value) ? "burnt"
                                                                                      : "free";
        EXPECT_EQ(state.state, expected) << value;
    }
    const PoolStatus status = line.Status();
    EXPECT_EQ(status.reserved, 0u);
    EXPECT_EQ(status.burnt, failedSerials.size() + leftovers.size());
}

INSTANTIATE_TEST_SUITE_P(Engines, LinePool, testing::Values(Engine::Sqlite, Engine::Postgres),
                         EngineName);

} // namespace
