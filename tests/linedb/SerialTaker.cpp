// serial-taker: one station of a test line. It claims its name on the line's database, then takes
// numbers from a pool and settles each with a unit's record, printing "used VALUE" or "free VALUE"
// for each; with --hold it takes one number, prints "reserved VALUE" and waits to be killed.
//
// Usage: serial-taker URL POOL STATION UNITS [--fail-every N] [--hold]
#include "linedb/LineDatabase.h"
#include "linedb/LineDbTexts.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string RecordJson(const std::string& port, std::uint64_t unit, bool bPassed) {
    return std::string("{\"time\":\"2026-12-16T06:45:12.345Z\",\"port\":\"") + port +
           "\",\"unit\":" + std::to_string(unit) + ",\"result\":\"" +
           (bPassed ? "passed" : "failed") + "\",\"exit_code\":" + (bPassed ? "0" : "6") + "}";
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr,
                     "usage: serial-taker URL POOL STATION UNITS [--fail-every N] [--hold]\n");
        return 2;
    }
    const std::string url = argv[1], pool = argv[2], station = argv[3];
    const unsigned long units = std::strtoul(argv[4], nullptr, 10);
    unsigned long failEvery = 0;
    bool bHold = false;
    for (int i = 5; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--fail-every" && i + 1 < argc)
            failEvery = std::strtoul(argv[++i], nullptr, 10);
        else if (option == "--hold")
            bHold = true;
    }
    std::unique_ptr<ILineDatabase> database;
    std::vector<SettledLeftover> settled;
    LineDbError error = OpenLineDatabase(url, database);
    if (!error)
        error = database->ClaimStation(station, FailurePolicy::Reuse, settled);
    if (error) {
        std::fprintf(stderr, "serial-taker: %s\n", error.message.c_str());
        return 1;
    }
    for (const SettledLeftover& leftover : settled)
        std::printf("settled %s\n", SettledLeftoverText(leftover).c_str());
    for (std::uint64_t unit = 1; unit <= units; ++unit) {
        const std::string port = "COM" + std::to_string(1 + unit % 8);
        TakenSerial taken;
        if (LineDbError failed = database->TakeSerial(pool, {station, port, unit}, taken)) {
            std::fprintf(stderr, "serial-taker: %s\n", failed.message.c_str());
            return failed.fault == LineDbFault::EmptyPool ? 10 : 1;
        }
        if (bHold) {
            std::printf("reserved %s\n", taken.value.c_str());
            std::fflush(stdout);
            for (;;)
                ::pause();
        }
        const bool bPassed = failEvery == 0 || unit % failEvery != 0;
        SettledUnit settledUnit{station, RecordJson(port, unit, bPassed), taken,
                                FailurePolicy::Reuse};
        if (LineDbError failed = database->SettleUnit(settledUnit)) {
            std::fprintf(stderr, "serial-taker: %s\n", failed.message.c_str());
            return 1;
        }
        std::printf("%s %s\n", bPassed ? "used" : "free", taken.value.c_str());
    }
    return 0;
}
