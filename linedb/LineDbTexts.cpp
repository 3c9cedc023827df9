#include "linedb/LineDbTexts.h"

LineDbError NoSuchPool(const std::string& pool) {
    return BadInput("there is no pool named " + pool);
}

LineDbError PoolExists(const std::string& pool) {
    return BadInput("a pool named " + pool + " exists already");
}

LineDbError EmptyPool(const std::string& pool) {
    return {LineDbFault::EmptyPool, "No serial number left in " + pool};
}

LineDbError NewerSchema(const std::string& where, long long version) {
    return BadInput(where + " has schema version " + std::to_string(version) +
                    ", newer than this program's " + std::to_string(kLineDbSchemaVersion) +
                    ": use the newer program that wrote it");
}

LineDbError StationRunning(const std::string& station, const std::string& where) {
    return BadInput("a station named " + station + " is running on " + where +
                    " already: give this one another --station");
}

LineDbError ReleaseWhileRunning(const std::string& station, const std::string& where) {
    return BadInput("station " + station + " is running on " + where +
                    ": its numbers are released when it starts again, or stop it first");
}

LineDbError NotReserved(const std::string& pool, const std::string& value,
                        const std::string& station) {
    return Unavailable(value + " of pool " + pool + " is no longer reserved for station " +
                       station + ": released while the station ran?");
}

LineDbError AlreadyInPool(const std::string& pool, const std::string& value, std::size_t line) {
    return BadInput("line " + std::to_string(line) + ": " + value + " is already in pool " + pool);
}

LineDbError TwiceInList(const std::string& value, std::size_t line, std::size_t firstLine) {
    return BadInput("line " + std::to_string(line) + ": " + value + " is already on line " +
                    std::to_string(firstLine));
}

LineDbError PoolBeingWritten(const std::string& pool) {
    return BadInput("pool " + pool +
                    " is being written by another create or import; run this one when it ends");
}

std::string SettledLeftoverText(const SettledLeftover& settled) {
    return settled.value + " of pool " + settled.pool + ", reserved by " + settled.station +
           " on " + settled.port + " for unit " + std::to_string(settled.unit) + " since " +
           settled.since + ": now " + SerialStateName(settled.state);
}
