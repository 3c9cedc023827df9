// linedb-bench: what the line's database costs a station, on SQLite and on a local PostgreSQL
// server of its own (started durable, as a line runs it). Prints one JSON object.
//
//   linedb-bench unit sqlite|postgresql [UNITS]
//       take a number, mark it sent, settle it with a unit's record, UNITS times in a row: each
//       unit's time
//   linedb-bench parallel sqlite|postgresql [PROCESSES] [NUMBERS]
//       PROCESSES stations take and settle NUMBERS numbers from one pool at once
//   linedb-bench writer sqlite|postgresql [NUMBERS]
//       a station takes and settles from a small pool while another process creates a pool of
//       NUMBERS numbers: how long each take and settle waited for the writer
//   linedb-bench server postgresql
//       starts the server alone for a line of upgrade-cli processes: prints the URI of a new,
//       empty database on it, and stops it when standard input ends
#include "linedb/LineDatabase.h"
#include "tests/linedb/PostgresServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A record as long as the station writes.
std::string RecordJson(std::uint64_t unit) {
    return "{\"time\":\"2026-12-16T06:45:12.345Z\",\"port\":\"COM3\",\"device\":\"/dev/ttyUSB2\","
           "\"unit\":" +
           std::to_string(unit) +
           ",\"result\":\"passed\",\"exit_code\":0,\"stage\":\"end\",\"status\":\"Upgrade "
           "successful!\",\"bytes_acked\":1048576,\"payload_bytes\":1048576,\"payload_sha256\":"
           "\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\"image\":"
           "\"fw.bin\",\"version\":\"240630\",\"profile\":\"uboot\",\"verified\":true,\"step\":"
           "null,\"retries\":0,\"baud\":115200,\"seconds\":92.512}";
}

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "linedb-bench: %s\n", message.c_str());
    std::exit(1);
}

std::unique_ptr<ILineDatabase> Open(const std::string& url) {
    std::unique_ptr<ILineDatabase> database;
    if (LineDbError error = OpenLineDatabase(url, database))
        Fail(error.message);
    return database;
}

// Takes and settles count numbers as station; writes each value to out, one a line.
void TakeAndSettle(const std::string& url, const std::string& station, std::uint64_t count,
                   std::vector<double>* pMilliseconds, std::FILE* out) {
    auto database = Open(url);
    std::vector<SettledLeftover> settled;
    if (LineDbError error = database->ClaimStation(station, FailurePolicy::Reuse, settled))
        Fail(error.message);
    for (std::uint64_t unit = 1; unit <= count; ++unit) {
        const auto start = Clock::now();
        TakenSerial taken;
        if (LineDbError error = database->TakeSerial("VB", {station, "COM3", unit}, taken))
            Fail(error.message);
        // The sent mark, as a station makes it before the unit's first byte may carry the number.
        if (LineDbError error = database->MarkSent(station, taken))
            Fail(error.message);
        if (LineDbError error =
                database->SettleUnit({station, RecordJson(unit), taken, FailurePolicy::Reuse}))
            Fail(error.message);
        if (pMilliseconds)
            pMilliseconds->push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (out)
            std::fprintf(out, "%s\n", taken.value.c_str());
    }
}

double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

int UnitCost(const std::string& url, std::uint64_t units) {
    auto database = Open(url);
    if (LineDbError error = database->CreatePool({"VB", "VB-{:06}", 1, units}))
        Fail(error.message);
    std::vector<double> times;
    TakeAndSettle(url, "PC-1", units, &times, nullptr);
    nlohmann::ordered_json result;
    result["units"] = units;
    result["median_ms"] = Percentile(times, 0.5);
    result["p90_ms"] = Percentile(times, 0.9);
    result["max_ms"] = Percentile(times, 1.0);
    std::printf("%s\n", result.dump().c_str());
    return 0;
}

int Parallel(const std::string& url, const std::string& folder, int processes,
             std::uint64_t numbers) {
    auto database = Open(url);
    if (LineDbError error = database->CreatePool({"VB", "VB-{:06}", 1, numbers}))
        Fail(error.message);
    // No connection crosses a fork: each station opens its own.
    database.reset();
    const std::uint64_t share = numbers / static_cast<std::uint64_t>(processes);
    std::vector<pid_t> children;
    const auto start = Clock::now();
    for (int i = 0; i < processes; ++i) {
        const std::string list = folder + "/taken." + std::to_string(i);
        const pid_t child = ::fork();
        if (child == 0) {
            std::FILE* out = std::fopen(list.c_str(), "w");
            TakeAndSettle(url, "PC-" + std::to_string(i), share, nullptr, out);
            std::fclose(out);
            std::_Exit(0);
        }
        children.push_back(child);
    }
    bool bAllDone = true;
    for (const pid_t child : children) {
        int status = 0;
        ::waitpid(child, &status, 0);
        bAllDone = bAllDone && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::set<std::string> distinct;
    std::uint64_t taken = 0;
    for (int i = 0; i < processes; ++i) {
        std::FILE* in = std::fopen((folder + "/taken." + std::to_string(i)).c_str(), "r");
        char line[128];
        while (in && std::fgets(line, sizeof line, in)) {
            distinct.insert(line);
            ++taken;
        }
        if (in)
            std::fclose(in);
    }
    PoolStatus status;
    database = Open(url);
    if (LineDbError error = database->Status("VB", status))
        Fail(error.message);
    nlohmann::ordered_json result;
    result["processes"] = processes;
    result["numbers"] = share * static_cast<std::uint64_t>(processes);
    result["all_done"] = bAllDone;
    result["taken"] = taken;
    result["distinct"] = distinct.size();
    result["used"] = status.used;
    result["seconds"] = seconds;
    result["per_second"] = static_cast<double>(taken) / seconds;
    std::printf("%s\n", result.dump().c_str());
    return 0;
}

int BesideAWriter(const std::string& url, std::uint64_t numbers) {
    auto database = Open(url);
    if (LineDbError error = database->CreatePool({"VB", "VB-{:06}", 1, 9}))
        Fail(error.message);
    database.reset();
    const auto start = Clock::now();
    const pid_t writer = ::fork();
    if (writer == 0) {
        auto own = Open(url);
        LineDbError error = own->CreatePool({"BIG", "BIG-{:08}", 1, numbers});
        std::_Exit(error ? 1 : 0);
    }
    database = Open(url);
    std::vector<double> times;
    int status = 0;
    for (std::uint64_t unit = 1; ::waitpid(writer, &status, WNOHANG) == 0; ++unit) {
        const auto before = Clock::now();
        TakenSerial taken;
        if (LineDbError error = database->TakeSerial("VB", {"PC-1", "COM3", unit}, taken))
            Fail(error.message);
        // Failed, by the reuse policy: the number is free again for the next unit.
        std::string record = RecordJson(unit);
        record.replace(record.find("\"passed\""), 8, "\"failed\"");
        if (LineDbError error = database->SettleUnit({"PC-1", record, taken, FailurePolicy::Reuse}))
            Fail(error.message);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    PoolStatus big;
    database->Status("BIG", big);
    nlohmann::ordered_json result;
    result["numbers"] = numbers;
    result["written"] = WIFEXITED(status) && WEXITSTATUS(status) == 0 && big.free == numbers;
    result["writer_seconds"] = seconds;
    result["units"] = times.size();
    result["median_ms"] = times.empty() ? 0.0 : Percentile(times, 0.5);
    result["p99_ms"] = times.empty() ? 0.0 : Percentile(times, 0.99);
    result["max_ms"] = times.empty() ? 0.0 : Percentile(times, 1.0);
    std::printf("%s\n", result.dump().c_str());
    return 0;
}

// The server stays up while whoever started this program still holds its standard input.
int Serve(const std::string& url) {
    std::printf("%s\n", url.c_str());
    std::fflush(stdout);
    char buffer[256];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        Fail("usage: linedb-bench unit|parallel|writer|server sqlite|postgresql [COUNTS]");
    const std::string mode = argv[1], engine = argv[2];
    char pattern[] = "/tmp/linedb-bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
        Fail("cannot make a temporary folder");
    const std::string folder = pattern;
    std::unique_ptr<PostgresServer> server;
    std::string url = "sqlite:" + folder + "/line.db";
    if (engine == "postgresql") {
        server = std::make_unique<PostgresServer>(true);
        if (!server->Running())
            Fail(server->Problem());
        url = server->NewDatabase();
    } else if (engine != "sqlite") {
        Fail("the engine is sqlite or postgresql");
    }
    int status = 1;
    if (mode == "unit")
        status = UnitCost(url, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000);
    else if (mode == "server" && server)
        status = Serve(url);
    else if (mode == "writer")
        status = BesideAWriter(url, argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000);
    else if (mode == "parallel")
        status = Parallel(url, folder, argc > 3 ? std::atoi(argv[3]) : 8,
                          argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 10000);
    std::filesystem::remove_all(folder);
    return status;
}
