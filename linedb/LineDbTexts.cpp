/*
 * Builds the operator's messages for database faults, the log line for a settled leftover, and the
 * random tokens that mark reservations. Each message function also fixes the fault kind, which
 * tells the caller whether the input, an empty pool or the database is to blame. The functions
 * keep no state between calls, but NotReserved and IsNotReserved depend on each other: the second
 * knows the first's error by its wording.
 */
#include "linedb/LineDbTexts.h"

#include <cstdint>
#include <cstdio>
#include <random>

namespace {

// More than wording: IsNotReserved searches messages for this phrase. NotReserved must go on
// building its text from it, and no other Unavailable message may contain it, or that error would
// be taken for a settled reservation.
constexpr const char* kNotReservedWords = " is no longer reserved for station ";

} // namespace

LineDbError NoSuchPool(const std::string& pool) {
    return BadInput("there is no pool named " + pool);
}

LineDbError PoolExists(const std::string& pool) {
    return BadInput("a pool named " + pool + " exists already");
}

LineDbError EmptyPool(const std::string& pool) {
    // The helpers cover only BadInput and Unavailable, so this kind is set directly.
    return {LineDbFault::EmptyPool, "No serial number left in " + pool};
}

LineDbError NewerSchema(const std::string& where, long long version) {
    // Does not compare the versions itself; the caller must have found version to be the higher.
    // With version 3 the text names 3 and this program's 2.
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

LineDbError StationReturning(const std::string& station, const std::string& where,
                             const std::string& until) {
    return Unavailable("a station named " + station + " was running on " + where +
                       " when the server restarted and may come back for its name until " + until +
                       ": give this one another --station, or start it again after then");
}

LineDbError ReleaseWhileReturning(const std::string& station, const std::string& where,
                                  const std::string& until) {
    return Unavailable("station " + station + " was running on " + where +
                       " when the server restarted and may come back until " + until +
                       ": release it after then, or stop it first");
}

LineDbError ClaimLost(const std::string& station, const std::string& where) {
    return Unavailable("station " + station + "'s claim on its name on " + where +
                       " was taken by another station, or released, while this one was away"
                       " from the server: this station stops");
}

LineDbError NotReserved(const std::string& pool, const std::string& value,
                        const std::string& station) {
    return Unavailable(value + " of pool " + pool + kNotReservedWords + station +
                       ": released while the station ran?");
}

bool IsNotReserved(const LineDbError& error) {
    // Both tests count: the fault kind rules out bad input, and the search accepts the phrase at
    // any place, since value and pool stand before it and station after it.
    return error.fault == LineDbFault::Unavailable &&
           error.message.find(kNotReservedWords) != std::string::npos;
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
           settled.since + ": now " + SerialStateName(settled.state) +
           (settled.payloadSent && settled.state == SerialState::Burnt
                ? " (its payload had begun to go to the device, which may carry it)"
                : "");
}

std::string NewReservationToken() {
    // A local device for each call, so threads asking for tokens at the same time share nothing
    // here.
    std::random_device random;
    std::string token;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t bits = random();
        // Eight digits and the closing zero byte.
        char hex[9];
        // The padding keeps the length fixed: a draw of 0x1f adds "0000001f", not "1f", so four
        // draws give 4 x 8 = 32 digits.
        std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(bits));
        token += hex;
    }
    return token;
}
