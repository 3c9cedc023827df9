#pragma once

#include "linedb/LineDatabase.h"
#include "linedb/LineDbError.h"

#include <string>

// The schema this program writes; it opens this one and refuses a newer one.
inline constexpr int kLineDbSchemaVersion = 2;

// The faults both engines report, in the same words.
LineDbError NoSuchPool(const std::string& pool);
LineDbError PoolExists(const std::string& pool);
LineDbError EmptyPool(const std::string& pool); // "No serial number left in POOL"
LineDbError NewerSchema(const std::string& where, long long version);
LineDbError StationRunning(const std::string& station, const std::string& where);
LineDbError ReleaseWhileRunning(const std::string& station, const std::string& where);
// A station that ran when its server restarted, and whose time to come back for its name (until,
// the server's time) has not run out: unavailable for now, not bad input, since the same command
// succeeds once the time is up or the station is back.
LineDbError StationReturning(const std::string& station, const std::string& where,
                             const std::string& until);
LineDbError ReleaseWhileReturning(const std::string& station, const std::string& where,
                                  const std::string& until);
// A running station that found its name claimed by another, or released, when it came back to
// the server: it must stop.
LineDbError ClaimLost(const std::string& station, const std::string& where);
LineDbError NotReserved(const std::string& pool, const std::string& value,
                        const std::string& station);
// Whether error is NotReserved's: the reservation was settled by another (a release by hand), so
// a settle kept for later has nothing left to do.
bool IsNotReserved(const LineDbError& error);
LineDbError AlreadyInPool(const std::string& pool, const std::string& value, std::size_t line);
LineDbError TwiceInList(const std::string& value, std::size_t line, std::size_t firstLine);
// A second create or import of a pool while one writes to it.
LineDbError PoolBeingWritten(const std::string& pool);

// A settled leftover reservation as one log line: "VB-000123 of pool VB, reserved by PC-7 on COM3
// for unit 17 since 2026-12-16T06:45:12.345Z: now free".
std::string SettledLeftoverText(const SettledLeftover& settled);

// A new reservation token: 128 random bits as 32 hex digits.
std::string NewReservationToken();
