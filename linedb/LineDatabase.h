#pragma once

#include "linedb/LineDbError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A number's life in a pool: free -> reserved (by a station's port for one unit) -> used when the
// unit passed, or free again / burnt when it did not, by the station's policy.
enum class SerialState { Free, Reserved, Used, Burnt };
const char* SerialStateName(SerialState state); // "free", "reserved", "used", "burnt"

// What becomes of the number of a unit that failed or was interrupted.
enum class FailurePolicy {
    Reuse, // back to free: the next unit gets it
    Burn,  // never handed out again
};
SerialState StateAfterUnit(bool bPassed, FailurePolicy policy);
// The policy as --on-failure names it: "reuse" or "burn". False, with why in problem, for any
// other word.
bool ParseFailurePolicy(const std::string& word, FailurePolicy& policy, std::string& problem);

// A pool of numbers counted from first to last, each written by a format such as "SN-{:06}".
struct PoolRange {
    std::string name;
    std::string format = "{}";
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};

// One line of a list of numbers to import.
struct ListedSerial {
    std::size_t line = 0; // 1, 2, ... in the file
    std::string value;
};

// The numbers of a list to import, read one by one, so that a list of millions is never held
// whole.
class ISerialList {
public:
    enum class Read { Serial, End, Bad };
    virtual ~ISerialList() = default;
    // The next number of the list; Bad, with why and where in problem, for a line that is not one.
    virtual Read Next(ListedSerial& serial, std::string& problem) = 0;
    // The first line that holds value (reading the list again), 0 for none: where a number that
    // comes twice came first.
    virtual std::size_t FirstLine(const std::string& value) = 0;
};

// Who takes a number: the station, its port and the unit's counter there.
struct Reservation {
    std::string station;
    std::string port;
    std::uint64_t unit = 0;
};

// A number taken from a pool, reserved until its unit is settled.
struct TakenSerial {
    std::string pool;
    std::int64_t id = 0; // its place in the pool: the lowest free one is taken first
    std::string value;
    // This take's own mark on the reservation: a settle or a mark with another token changes
    // nothing, so a late settle never touches a reservation another take holds.
    std::string token;
};

// A finished unit for the units table: its JSON record (the fields become columns, the whole
// text is kept beside them), the station, and the number it took, if any.
struct SettledUnit {
    std::string station;
    std::string recordJson;
    std::optional<TakenSerial> serial;
    FailurePolicy onFailure = FailurePolicy::Reuse;
    // Interrupted after its payload began to go: the device may hold the number, so it is burnt
    // whatever the policy.
    bool outcomeUnknown = false;
};

// What a settled unit's number becomes: as StateAfterUnit, but burnt when its outcome is unknown.
SerialState StateAfterSettle(const SettledUnit& unit, bool bPassed);

// A reservation left by a station that ended without settling it, now settled by the policy.
struct SettledLeftover {
    std::string pool;
    std::string value;
    std::string station;
    std::string port;
    std::uint64_t unit = 0;
    std::string since; // when it was reserved, UTC, ISO 8601
    SerialState state = SerialState::Free;
    bool payloadSent = false; // its payload had begun to go: burnt under either policy
};

// How a running station's claim on its name stands, as KeepClaim finds it.
enum class ClaimHold {
    Held,       // the claim is this connection's
    OutOfReach, // the server cannot be reached now; nobody else can claim the name meanwhile
    Lost,       // another station took the name, or it was released, while this one was away
};

struct StationReservations {
    std::string station;
    std::uint64_t count = 0;
};

struct PoolStatus {
    std::string name;
    std::uint64_t free = 0;
    std::uint64_t reserved = 0;
    std::vector<StationReservations> reservedBy; // by station name
    std::uint64_t used = 0;
    std::uint64_t burnt = 0;
    std::optional<std::string> nextFree; // the number the next unit takes
};

// Which units the history shows; every filter given must match.
struct HistoryFilter {
    std::optional<std::string> serial;
    std::optional<std::string> station;
    std::optional<std::string> since; // UTC, "YYYY-MM-DDTHH:MM:SS.mmmZ"
};

// One row of the units table: its columns as text (none for NULL), in the order of UnitColumns(),
// and the whole record as it was written.
struct HistoryRow {
    std::vector<std::optional<std::string>> columns;
    std::string recordJson;
};

// The line's database: the serial-number pools and the history of every unit. One object is one
// connection, used by one thread at a time; each worker opens its own. No call keeps a
// transaction open when it returns, so a unit that runs for minutes holds no lock.
class ILineDatabase {
public:
    virtual ~ILineDatabase() = default;

    // Numbers range.first..range.last, each written with range.format.
    // ImportSerials appends a list of numbers to a pool, creating it as a list pool when it does
    // not exist. A number already in the pool, or twice in the list, is refused with its line;
    // nothing is imported then.
    //
    // Both write their rows in many short transactions, each holding the write lock a fraction
    // of a second, so that running stations take and settle meanwhile; the rows stay hidden from
    // takes and counts until one last short transaction shows them all. Rows left hidden by a
    // writer that failed or was killed are deleted by the next create or import of the pool. One
    // create or import writes to a pool at a time; a second is refused.
    virtual LineDbError CreatePool(const PoolRange& range) = 0;
    virtual LineDbError ImportSerials(const std::string& pool, ISerialList& list) = 0;
    LineDbError ImportSerials(const std::string& pool, const std::vector<ListedSerial>& serials);
    // How many rows one of those short transactions writes at most (tests make it small).
    virtual void SetBatchRows(std::size_t rows) = 0;

    // Claims the station's name on this database for as long as this connection lives: a second
    // process with the same name is refused. Then settles, by the policy, every number that an
    // earlier run of the station left reserved, and tells each in settled. A number whose payload
    // had begun to go to a device (MarkSent) is burnt under either policy: its unit's outcome is
    // not known, and the device may carry it.
    virtual LineDbError ClaimStation(const std::string& station, FailurePolicy policy,
                                     std::vector<SettledLeftover>& settled) = 0;
    // Holds the name that ClaimStation claimed through a server restart: connects again when the
    // connection broke and takes the claim back, as long as no other station took it meanwhile.
    // A running station calls it every second or so, also while it is idle; problem says why on
    // anything but Held.
    virtual ClaimHold KeepClaim(std::string& problem) = 0;
    // Settles the reservations in a pool of a station that will not come back; refused while the
    // station runs, and while a station whose server restarted may still come back for its name.
    virtual LineDbError ReleaseStation(const std::string& pool, const std::string& station,
                                       FailurePolicy policy,
                                       std::vector<SettledLeftover>& settled) = 0;

    // The lowest free number of the pool, now reserved for who.
    virtual LineDbError TakeSerial(const std::string& pool, const Reservation& who,
                                   TakenSerial& taken) = 0;
    // Marks the taken number's reservation as sent: its payload is about to go to the device, so
    // it never goes back to free without a known outcome. Refused when the reservation is no
    // longer this take's.
    virtual LineDbError MarkSent(const std::string& station, const TakenSerial& taken) = 0;
    // Writes the unit's row and moves its number to used, free or burnt, in one transaction, only
    // while the reservation is still the one its token names. A settle of the same take that
    // landed already (a commit whose answer was lost) succeeds without writing again.
    virtual LineDbError SettleUnit(const SettledUnit& unit) = 0;

    virtual LineDbError Status(const std::string& pool, PoolStatus& status) = 0;
    // The longest free number of the pool, the first to outgrow a field that fits the next one;
    // none when no number is free. It reads the whole pool: a station asks once, at its start.
    virtual LineDbError WidestFree(const std::string& pool, std::optional<std::string>& widest) = 0;
    virtual LineDbError History(const HistoryFilter& filter, std::vector<HistoryRow>& rows) = 0;
};

// Opens the database that url names: "sqlite:PATH" or a plain path (created when missing), or a
// "postgresql://" or "postgres://" connection URI. Creates the schema on first use and refuses
// one newer than this program knows.
LineDbError OpenLineDatabase(const std::string& url, std::unique_ptr<ILineDatabase>& database);
