#include "linedb/PgLineDatabase.h"

#include "linedb/LineDbTexts.h"
#include "linedb/PgConnection.h"
#include "linedb/PoolStaging.h"
#include "linedb/SerialText.h"
#include "linedb/UnitColumns.h"

#include <functional>
#include <unordered_map>

namespace {

// The rows of a pool that takes and counts see: a create or an import hides the rows it writes
// above pools.shown_to until it shows them all at once. $1 is the pool.
constexpr const char* kShownRow =
    " AND id <= coalesce((SELECT shown_to FROM pools WHERE name = $1), 9223372036854775807)";

// What schema version 2 adds to a version-1 database, each statement adding only what is new.
const char* const kUpgradeToVersion2[] = {
    // A pool being created is not ready: takes, counts and a station's start do not see it.
    "ALTER TABLE pools ADD COLUMN ready boolean NOT NULL DEFAULT true",
    // The highest id that takes see while a create or an import writes more; NULL for all.
    "ALTER TABLE pools ADD COLUMN shown_to bigint",
};

// The two keys of the advisory lock that one writer of a pool holds: the program's and the
// pool's.
constexpr const char* kPoolWriterLockKeys = "hashtext('upgrade-pool-writer'), hashtext($1)";

// A take that finds every free row locked by other takers tries again, at most this often.
constexpr int kTakeAttempts = 100;

const char* PgType(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Integer:
        return "bigint";
    case ColumnKind::Boolean:
        return "boolean";
    case ColumnKind::Real:
        return "double precision";
    case ColumnKind::Time:
        return "timestamptz";
    case ColumnKind::Text:
        break;
    }
    return "text";
}

// A timestamptz column as the text SQLite keeps: "2026-12-16T06:45:12.345Z".
std::string UtcText(const std::string& column) {
    return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')";
}

std::string SchemaSql() {
    std::string units = "CREATE TABLE units (id bigserial PRIMARY KEY";
    for (const UnitColumn& column : UnitColumns())
        units += std::string(", ") + column.name + " " + PgType(column.kind);
    units += ", record text NOT NULL);\n";
    return "CREATE TABLE schema_version (version integer NOT NULL);\n"
           "CREATE TABLE pools (name text PRIMARY KEY, format text, first bigint, last bigint,"
           " created timestamptz NOT NULL DEFAULT now(), ready boolean NOT NULL DEFAULT true,"
           " shown_to bigint);\n"
           "CREATE TABLE serials (pool text NOT NULL REFERENCES pools (name), id bigint NOT NULL,"
           " value text NOT NULL, state text NOT NULL"
           " CHECK (state IN ('free', 'reserved', 'used', 'burnt')),"
           " station text, port text, unit bigint, since timestamptz,"
           " PRIMARY KEY (pool, id), UNIQUE (pool, value));\n"
           "CREATE INDEX serials_free ON serials (pool, id) WHERE state = 'free';\n"
           "CREATE INDEX serials_reserved ON serials (station) WHERE state = 'reserved';\n" +
           units +
           "CREATE INDEX units_time ON units (time);\n"
           "CREATE INDEX units_serial ON units (serial);\n"
           "CREATE INDEX units_station ON units (station);\n";
}

// The two keys of a station's advisory lock: the program's and the station name's.
constexpr const char* kStationLockKeys = "hashtext('upgrade-station'), hashtext($1)";

class PgLineDatabase final : public ILineDatabase {
public:
    LineDbError Open(const std::string& uri);

    LineDbError CreatePool(const PoolRange& range) override;
    using ILineDatabase::ImportSerials;
    LineDbError ImportSerials(const std::string& pool, ISerialList& list) override;
    void SetBatchRows(std::size_t rows) override { m_nBatchRows = rows; }
    LineDbError ClaimStation(const std::string& station, FailurePolicy policy,
                             std::vector<SettledLeftover>& settled) override;
    LineDbError ReleaseStation(const std::string& pool, const std::string& station,
                               FailurePolicy policy,
                               std::vector<SettledLeftover>& settled) override;
    LineDbError TakeSerial(const std::string& pool, const Reservation& who,
                           TakenSerial& taken) override;
    LineDbError SettleUnit(const SettledUnit& unit) override;
    LineDbError Status(const std::string& pool, PoolStatus& status) override;
    LineDbError WidestFree(const std::string& pool, std::optional<std::string>& widest) override;
    LineDbError History(const HistoryFilter& filter, std::vector<HistoryRow>& rows) override;

private:
    // Runs an operation; when it failed because the connection broke before its commit was
    // sent, connects again once and runs it once more. A connection found broken is opened
    // again first.
    LineDbError Run(const std::function<LineDbError()>& operation);
    LineDbError Reconnect();
    LineDbError Commit(PgTransaction& transaction) {
        m_bCommitSent = true;
        return transaction.Commit();
    }
    LineDbError CheckSchema();
    LineDbError TryStationLock(const std::string& station, bool& bTaken);
    LineDbError PoolExists(const std::string& pool, bool& bExists);
    LineDbError InsertSerials(const std::string& pool, const std::vector<std::string>& ids,
                              const std::vector<std::string>& values);
    // The pool's row as a writer finds it.
    struct PoolRow {
        bool bExists = false;
        bool bReady = true;
        std::optional<std::int64_t> shownTo;
    };
    LineDbError ReadPoolRow(const std::string& pool, PoolRow& row);
    // Writes a new counted pool (range) or appends a list to a pool (list), hidden until done.
    LineDbError WritePool(const std::string& pool, const PoolRange* range, ISerialList* list);
    LineDbError WriteLockedPool(const std::string& pool, const PoolRange* range,
                                const SerialFormat& format, ISerialList* list);
    LineDbError StageRows(const std::string& pool, RowSource& rows, std::int64_t shownTo,
                          ISerialList* list);
    // Deletes the rows that a writer which failed or was killed left hidden, in short
    // transactions, and the pool itself when it was never shown.
    LineDbError DropStaged(const std::string& pool, const PoolRow& row);
    LineDbError SettleReservations(const std::optional<std::string>& pool,
                                   const std::string& station, FailurePolicy policy,
                                   std::vector<SettledLeftover>& settled);

    std::string m_uri;
    PgConnection m_db;
    std::string m_claimedStation; // held on this connection's session
    bool m_bCommitSent = false;
    std::size_t m_nBatchRows = kStagingRows;
};

LineDbError PgLineDatabase::Open(const std::string& uri) {
    m_uri = uri;
    if (LineDbError error = m_db.Connect(uri))
        return error;
    return CheckSchema();
}

LineDbError PgLineDatabase::Reconnect() {
    if (LineDbError error = m_db.Connect(m_uri))
        return error;
    if (m_claimedStation.empty())
        return {};
    bool bTaken = false;
    if (LineDbError error = TryStationLock(m_claimedStation, bTaken))
        return error;
    return bTaken ? LineDbError{} : StationRunning(m_claimedStation, m_db.Where());
}

LineDbError PgLineDatabase::Run(const std::function<LineDbError()>& operation) {
    if (m_db.Broken()) {
        if (LineDbError error = Reconnect())
            return error;
    }
    m_bCommitSent = false;
    LineDbError error = operation();
    if (error.fault != LineDbFault::Unavailable || !m_db.Broken() || m_bCommitSent)
        return error;
    if (LineDbError again = Reconnect())
        return again;
    m_bCommitSent = false;
    return operation();
}

LineDbError PgLineDatabase::CheckSchema() {
    PgTransaction transaction(m_db);
    if (LineDbError error = transaction.Begin())
        return error;
    // Two stations starting together on a new database: one creates the schema, the other
    // waits here and then finds it.
    if (LineDbError error =
            m_db.Execute("SELECT pg_advisory_xact_lock(hashtext('upgrade-schema'))"))
        return error;
    PgResult exists;
    if (LineDbError error =
            m_db.Execute("SELECT to_regclass('schema_version') IS NOT NULL", {}, exists))
        return error;
    if (PgValue(exists, 0, 0) != "t") {
        if (LineDbError error = m_db.Execute(SchemaSql()))
            return error;
        if (LineDbError error = m_db.Execute("INSERT INTO schema_version VALUES (" +
                                             std::to_string(kLineDbSchemaVersion) + ")"))
            return error;
        return Commit(transaction);
    }
    PgResult version;
    if (LineDbError error = m_db.Execute("SELECT max(version) FROM schema_version", {}, version))
        return error;
    const long long found = std::stoll(PgValue(version, 0, 0).value_or("0"));
    if (found > kLineDbSchemaVersion)
        return NewerSchema("the PostgreSQL database " + m_db.Where(), found);
    if (found < 2) {
        for (const char* statement : kUpgradeToVersion2) {
            if (LineDbError error = m_db.Execute(statement))
                return error;
        }
        if (LineDbError error = m_db.Execute("UPDATE schema_version SET version = 2"))
            return error;
    }
    return Commit(transaction);
}

LineDbError PgLineDatabase::TryStationLock(const std::string& station, bool& bTaken) {
    PgResult result;
    if (LineDbError error =
            m_db.Execute(std::string("SELECT pg_try_advisory_lock(") + kStationLockKeys + ")",
                         {station}, result))
        return error;
    bTaken = PgValue(result, 0, 0) == "t";
    return {};
}

LineDbError PgLineDatabase::PoolExists(const std::string& pool, bool& bExists) {
    PgResult result;
    if (LineDbError error =
            m_db.Execute("SELECT 1 FROM pools WHERE name = $1 AND ready", {pool}, result))
        return error;
    bExists = PgRows(result) > 0;
    return {};
}

LineDbError PgLineDatabase::InsertSerials(const std::string& pool,
                                          const std::vector<std::string>& ids,
                                          const std::vector<std::string>& values) {
    PgResult result;
    return m_db.Execute("INSERT INTO serials (pool, id, value, state) SELECT $1, id, value, 'free'"
                        " FROM unnest($2::bigint[], $3::text[]) AS batch (id, value)",
                        {pool, PgTextArray(ids), PgTextArray(values)}, result);
}

LineDbError PgLineDatabase::ReadPoolRow(const std::string& pool, PoolRow& row) {
    row = PoolRow{};
    PgResult result;
    if (LineDbError error =
            m_db.Execute("SELECT ready, shown_to FROM pools WHERE name = $1", {pool}, result))
        return error;
    if (PgRows(result) == 0)
        return {};
    row.bExists = true;
    row.bReady = PgValue(result, 0, 0) == "t";
    if (const auto shownTo = PgValue(result, 0, 1))
        row.shownTo = std::stoll(*shownTo);
    return {};
}

LineDbError PgLineDatabase::DropStaged(const std::string& pool, const PoolRow& row) {
    if (!row.bExists || (row.bReady && !row.shownTo))
        return {};
    const std::string above = std::to_string(row.shownTo.value_or(INT64_MIN));
    for (;;) {
        PgResult result;
        if (LineDbError error =
                m_db.Execute("DELETE FROM serials WHERE pool = $1 AND id IN (SELECT id FROM serials"
                             " WHERE pool = $1 AND id > $2 ORDER BY id LIMIT $3)",
                             {pool, above, std::to_string(m_nBatchRows)}, result))
            return error;
        if (std::string(PQcmdTuples(result.get())) == "0")
            break;
    }
    PgResult result;
    return m_db.Execute(row.bReady ? "UPDATE pools SET shown_to = NULL WHERE name = $1"
                                   : "DELETE FROM pools WHERE name = $1",
                        {pool}, result);
}

LineDbError PgLineDatabase::StageRows(const std::string& pool, RowSource& rows,
                                      std::int64_t shownTo, ISerialList* list) {
    for (bool bEnd = false; !bEnd;) {
        std::vector<std::string> ids, values, lines;
        std::unordered_map<std::string, std::size_t> batch; // value -> its line
        std::optional<StagedRow> twice;                     // a value this batch holds already
        while (ids.size() < m_nBatchRows) {
            StagedRow row;
            std::string problem;
            const ISerialList::Read read = rows(row, problem);
            if (read == ISerialList::Read::Bad)
                return BadInput(problem);
            if (read == ISerialList::Read::End) {
                bEnd = true;
                break;
            }
            if (list && !batch.emplace(row.value, row.line).second) {
                twice = std::move(row);
                break;
            }
            ids.push_back(std::to_string(row.id));
            values.push_back(std::move(row.value));
            lines.push_back(std::to_string(row.line));
        }
        // A counted pool's numbers differ from each other and it is new: only a list meets a
        // number that is there already.
        if (list && !ids.empty()) {
            PgResult result;
            if (LineDbError error = m_db.Execute(
                    "SELECT listed.value, listed.line, serials.id FROM unnest($2::text[],"
                    " $3::bigint[]) AS listed (value, line) JOIN serials ON serials.pool = $1"
                    " AND serials.value = listed.value ORDER BY listed.line LIMIT 1",
                    {pool, PgTextArray(values), PgTextArray(lines)}, result))
                return error;
            if (PgRows(result) > 0) {
                const std::string value = *PgValue(result, 0, 0);
                const std::size_t line = std::stoull(*PgValue(result, 0, 1));
                if (std::stoll(*PgValue(result, 0, 2)) <= shownTo)
                    return AlreadyInPool(pool, value, line);
                return TwiceInList(value, line, list->FirstLine(value));
            }
        }
        if (twice)
            return TwiceInList(twice->value, twice->line, list->FirstLine(twice->value));
        if (!ids.empty()) {
            if (LineDbError error = InsertSerials(pool, ids, values))
                return error;
        }
    }
    return {};
}

LineDbError PgLineDatabase::WriteLockedPool(const std::string& pool, const PoolRange* range,
                                            const SerialFormat& format, ISerialList* list) {
    PoolRow found;
    if (LineDbError error = ReadPoolRow(pool, found))
        return error;
    if (LineDbError error = DropStaged(pool, found))
        return error;
    if (!found.bReady)
        found = PoolRow{};
    if (range && found.bExists)
        return ::PoolExists(pool);
    // Hide what follows: a new pool as a whole, an existing one above its highest id.
    std::int64_t shownTo = range ? static_cast<std::int64_t>(range->first) - 1 : -1;
    PgResult result;
    if (found.bExists) {
        if (LineDbError error = m_db.Execute(
                "UPDATE pools SET shown_to = (SELECT coalesce(max(id), -1) FROM serials"
                " WHERE pool = $1) WHERE name = $1 RETURNING shown_to",
                {pool}, result))
            return error;
        shownTo = std::stoll(*PgValue(result, 0, 0));
    } else {
        PgParams params = {pool, std::to_string(shownTo), std::nullopt, std::nullopt, std::nullopt};
        if (range)
            params = {pool, std::to_string(shownTo), range->format, std::to_string(range->first),
                      std::to_string(range->last)};
        if (LineDbError error =
                m_db.Execute("INSERT INTO pools (name, shown_to, ready, format, first, last)"
                             " VALUES ($1, $2, false, $3, $4, $5)",
                             params, result))
            return error;
    }
    const PoolRow staged{true, found.bExists, shownTo};
    RowSource rows = range ? CountedRows(*range, format) : ListedRows(*list, shownTo + 1);
    LineDbError error = StageRows(pool, rows, shownTo, list);
    if (!error)
        error = m_db.Execute("UPDATE pools SET ready = true, shown_to = NULL WHERE name = $1",
                             {pool}, result);
    // A connection lost meanwhile keeps the hidden rows for the next writer of the pool to drop.
    if (error && !m_db.Broken())
        DropStaged(pool, staged);
    return error;
}

LineDbError PgLineDatabase::WritePool(const std::string& pool, const PoolRange* range,
                                      ISerialList* list) {
    SerialFormat format;
    std::string problem;
    if (range ? !CheckPoolRange(*range, format, problem) : !CheckPoolName(pool, problem))
        return BadInput(problem);
    // Not through Run: a connection lost midway would lose the writer's lock with it.
    if (m_db.Broken()) {
        if (LineDbError error = Reconnect())
            return error;
    }
    PgResult result;
    if (LineDbError error =
            m_db.Execute(std::string("SELECT pg_try_advisory_lock(") + kPoolWriterLockKeys + ")",
                         {pool}, result))
        return error;
    if (PgValue(result, 0, 0) != "t")
        return PoolBeingWritten(pool);
    const LineDbError error = WriteLockedPool(pool, range, format, list);
    if (!m_db.Broken())
        m_db.Execute(std::string("SELECT pg_advisory_unlock(") + kPoolWriterLockKeys + ")", {pool},
                     result);
    return error;
}

LineDbError PgLineDatabase::CreatePool(const PoolRange& range) {
    return WritePool(range.name, &range, nullptr);
}

LineDbError PgLineDatabase::ImportSerials(const std::string& pool, ISerialList& list) {
    return WritePool(pool, nullptr, &list);
}

LineDbError PgLineDatabase::SettleReservations(const std::optional<std::string>& pool,
                                               const std::string& station, FailurePolicy policy,
                                               std::vector<SettledLeftover>& settled) {
    settled.clear();
    const SerialState state = StateAfterUnit(false, policy);
    const std::string set = state == SerialState::Free
                                ? "state = 'free', station = NULL, port = NULL, unit = NULL,"
                                  " since = NULL"
                                : "state = 'burnt', since = now()";
    // The old row's values, from before the update: a self-join on the locked rows.
    PgResult result;
    if (LineDbError error = m_db.Execute(
            "WITH old AS (SELECT pool, id, value, port, unit, since FROM serials"
            " WHERE state = 'reserved' AND station = $1 AND ($2::text IS NULL OR pool = $2)"
            " FOR UPDATE) UPDATE serials SET " +
                set +
                " FROM old WHERE serials.pool = old.pool AND serials.id = old.id"
                " RETURNING old.pool, old.value, old.port, old.unit, " +
                UtcText("old.since") + ", old.id",
            {station, pool}, result))
        return error;
    for (int row = 0; row < PgRows(result); ++row)
        settled.push_back({*PgValue(result, row, 0), *PgValue(result, row, 1), station,
                           PgValue(result, row, 2).value_or(""),
                           std::stoull(PgValue(result, row, 3).value_or("0")),
                           PgValue(result, row, 4).value_or(""), state});
    return {};
}

LineDbError PgLineDatabase::ClaimStation(const std::string& station, FailurePolicy policy,
                                         std::vector<SettledLeftover>& settled) {
    std::string problem;
    if (!CheckStationName(station, problem))
        return BadInput(problem);
    return Run([&]() -> LineDbError {
        bool bTaken = false;
        if (LineDbError error = TryStationLock(station, bTaken))
            return error;
        if (!bTaken)
            return StationRunning(station, m_db.Where());
        m_claimedStation = station;
        return SettleReservations(std::nullopt, station, policy, settled);
    });
}

LineDbError PgLineDatabase::ReleaseStation(const std::string& pool, const std::string& station,
                                           FailurePolicy policy,
                                           std::vector<SettledLeftover>& settled) {
    std::string problem;
    if (!CheckStationName(station, problem))
        return BadInput(problem);
    return Run([&]() -> LineDbError {
        bool bExists = false;
        if (LineDbError error = PoolExists(pool, bExists))
            return error;
        if (!bExists)
            return NoSuchPool(pool);
        bool bTaken = false;
        if (LineDbError error = TryStationLock(station, bTaken))
            return error;
        if (!bTaken)
            return ReleaseWhileRunning(station, m_db.Where());
        LineDbError error = SettleReservations(pool, station, policy, settled);
        if (station != m_claimedStation) {
            PgResult unlocked;
            m_db.Execute(std::string("SELECT pg_advisory_unlock(") + kStationLockKeys + ")",
                         {station}, unlocked);
        }
        return error;
    });
}

LineDbError PgLineDatabase::TakeSerial(const std::string& pool, const Reservation& who,
                                       TakenSerial& taken) {
    return Run([&]() -> LineDbError {
        for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
            // SKIP LOCKED: a row another station is taking is passed over, not waited for.
            PgResult result;
            if (LineDbError error = m_db.Execute(
                    "UPDATE serials SET state = 'reserved', station = $2, port = $3, unit = $4,"
                    " since = now() WHERE pool = $1 AND id = (SELECT id FROM serials"
                    " WHERE pool = $1 AND state = 'free'" +
                        std::string(kShownRow) +
                        " ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING id, value",
                    {pool, who.station, who.port, std::to_string(who.unit)}, result))
                return error;
            if (PgRows(result) == 1) {
                taken = {pool, std::stoll(*PgValue(result, 0, 0)), *PgValue(result, 0, 1)};
                return {};
            }
            // None taken: the pool is empty, or every free row was being taken by another.
            if (LineDbError error =
                    m_db.Execute("SELECT EXISTS (SELECT 1 FROM pools WHERE name = $1 AND ready), "
                                 "EXISTS (SELECT 1"
                                 " FROM serials WHERE pool = $1 AND state = 'free'" +
                                     std::string(kShownRow) + ")",
                                 {pool}, result))
                return error;
            if (PgValue(result, 0, 0) != "t")
                return NoSuchPool(pool);
            if (PgValue(result, 0, 1) != "t")
                return EmptyPool(pool);
        }
        return Unavailable("could not take a number of pool " + pool + " in " +
                           std::to_string(kTakeAttempts) + " attempts: too many stations taking");
    });
}

LineDbError PgLineDatabase::SettleUnit(const SettledUnit& unit) {
    UnitRowValues row;
    std::string problem;
    const auto& serial = unit.serial;
    if (!UnitRowFromRecord(unit.station, serial ? std::optional(serial->pool) : std::nullopt,
                           serial ? std::optional(serial->value) : std::nullopt, unit.recordJson,
                           row, problem))
        return BadInput(problem);
    std::string placeholders;
    const auto columns = UnitColumns();
    for (std::size_t i = 0; i < columns.size(); ++i)
        // '$', not "$": GCC 12 at -O2 sees a false overlap in a literal + a temporary string.
        placeholders += '$' + std::to_string(i + 1) + "::" + PgType(columns[i].kind) + ", ";
    const std::string insert = "INSERT INTO units (" + UnitColumnList() + ", record) VALUES (" +
                               placeholders + "$" + std::to_string(columns.size() + 1) + ")";
    PgParams params(row.values.begin(), row.values.end());
    params.emplace_back(unit.recordJson);
    return Run([&]() -> LineDbError {
        PgTransaction transaction(m_db);
        if (LineDbError error = transaction.Begin())
            return error;
        PgResult result;
        if (serial) {
            const SerialState state = StateAfterUnit(row.bPassed, unit.onFailure);
            const std::string set =
                state == SerialState::Free
                    ? "state = 'free', station = NULL, port = NULL,"
                      " unit = NULL, since = NULL"
                    : std::string("state = '") + SerialStateName(state) + "', since = now()";
            if (LineDbError error = m_db.Execute(
                    "UPDATE serials SET " + set +
                        " WHERE pool = $1 AND id = $2 AND state = 'reserved' AND station = $3",
                    {serial->pool, std::to_string(serial->id), unit.station}, result))
                return error;
            if (std::string(PQcmdTuples(result.get())) != "1")
                return NotReserved(serial->pool, serial->value, unit.station);
        }
        if (LineDbError error = m_db.Execute(insert, params, result))
            return error;
        return Commit(transaction);
    });
}

LineDbError PgLineDatabase::Status(const std::string& pool, PoolStatus& status) {
    return Run([&]() -> LineDbError {
        status = PoolStatus{};
        status.name = pool;
        // One snapshot: the counts and the next number from the same moment.
        PgTransaction transaction(m_db);
        if (LineDbError error =
                transaction.Begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
            return error;
        bool bExists = false;
        if (LineDbError error = PoolExists(pool, bExists))
            return error;
        if (!bExists)
            return NoSuchPool(pool);
        PgResult counts;
        if (LineDbError error =
                m_db.Execute("SELECT state, CASE WHEN state = 'reserved' THEN station END, count(*)"
                             " FROM serials WHERE pool = $1" +
                                 std::string(kShownRow) + " GROUP BY 1, 2 ORDER BY 2",
                             {pool}, counts))
            return error;
        for (int row = 0; row < PgRows(counts); ++row) {
            const std::string state = *PgValue(counts, row, 0);
            const auto count = std::stoull(*PgValue(counts, row, 2));
            if (state == "free") {
                status.free += count;
            } else if (state == "reserved") {
                status.reserved += count;
                status.reservedBy.push_back({PgValue(counts, row, 1).value_or(""), count});
            } else if (state == "used") {
                status.used += count;
            } else {
                status.burnt += count;
            }
        }
        PgResult next;
        if (LineDbError error = m_db.Execute("SELECT value FROM serials WHERE pool = $1"
                                             " AND state = 'free'" +
                                                 std::string(kShownRow) + " ORDER BY id LIMIT 1",
                                             {pool}, next))
            return error;
        if (PgRows(next) > 0)
            status.nextFree = PgValue(next, 0, 0);
        return Commit(transaction);
    });
}

LineDbError PgLineDatabase::WidestFree(const std::string& pool,
                                       std::optional<std::string>& widest) {
    return Run([&]() -> LineDbError {
        widest.reset();
        PgResult result;
        if (LineDbError error = m_db.Execute(
                "SELECT value FROM serials WHERE pool = $1 AND state = 'free'" +
                    std::string(kShownRow) + " ORDER BY length(value) DESC, id LIMIT 1",
                {pool}, result))
            return error;
        if (PgRows(result) > 0)
            widest = PgValue(result, 0, 0);
        return {};
    });
}

LineDbError PgLineDatabase::History(const HistoryFilter& filter, std::vector<HistoryRow>& rows) {
    std::string select;
    for (const UnitColumn& column : UnitColumns()) {
        if (column.kind == ColumnKind::Time)
            select += UtcText(column.name) + ", ";
        else
            select += std::string(column.name) + "::text, ";
    }
    return Run([&]() -> LineDbError {
        rows.clear();
        PgResult result;
        if (LineDbError error = m_db.Execute(
                "SELECT " + select +
                    "record FROM units WHERE ($1::text IS NULL OR serial = $1)"
                    " AND ($2::text IS NULL OR station = $2)"
                    " AND ($3::timestamptz IS NULL OR time >= $3::timestamptz) ORDER BY time, id",
                {filter.serial, filter.station, filter.since}, result))
            return error;
        const int count = static_cast<int>(UnitColumns().size());
        for (int row = 0; row < PgRows(result); ++row) {
            HistoryRow entry;
            for (int i = 0; i < count; ++i)
                entry.columns.push_back(PgValue(result, row, i));
            entry.recordJson = PgValue(result, row, count).value_or("");
            rows.push_back(std::move(entry));
        }
        return {};
    });
}

} // namespace

LineDbError OpenPgLineDatabase(const std::string& uri, std::unique_ptr<ILineDatabase>& database) {
    auto opened = std::make_unique<PgLineDatabase>();
    if (LineDbError error = opened->Open(uri))
        return error;
    database = std::move(opened);
    return {};
}
