#include "linedb/PgLineDatabase.h"

#include "linedb/LineDbTexts.h"
#include "linedb/PgConnection.h"
#include "linedb/PoolStaging.h"
#include "linedb/SerialText.h"
#include "linedb/UnitColumns.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <unordered_map>

namespace {

// The rows of a pool that takes and counts see: a create or an import hides the rows it writes
// above pools.shown_to until it shows them all at once. $1 is the pool.
constexpr const char* kShownRow =
    " AND id <= coalesce((SELECT shown_to FROM pools WHERE name = $1), 9223372036854775807)";

// The two keys of the advisory lock that one writer of a pool holds: the program's and the
// pool's.
constexpr const char* kPoolWriterLockKeys = "hashtext('upgrade-pool-writer'), hashtext($1)";

// A take that finds every free row locked by other takers tries again, at most this often.
constexpr int kTakeAttempts = 100;

// A station whose server restarted under it has this long from the server's new start to come
// back for its name before another may take it, if it was seen alive this long before that start.
// Its keeper comes back within a second or two of the server; a station that died with the
// server, or long before it, leaves its name free at once.
constexpr std::chrono::seconds kClaimGrace{30};

// Who holds each station's name: the holder's token, the start of the server it claimed or last
// confirmed the name on, and when it was last seen. Beside the session's advisory lock, which the
// server drops with the session, so that a restart does not hand a running station's name away.
constexpr const char* kStationsTableSql =
    "CREATE TABLE stations (name text PRIMARY KEY, holder text NOT NULL,"
    " server_start timestamptz NOT NULL, heartbeat timestamptz NOT NULL);\n";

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
           " station text, port text, unit bigint, since timestamptz, token text,"
           " sent timestamptz, PRIMARY KEY (pool, id), UNIQUE (pool, value));\n"
           "CREATE INDEX serials_free ON serials (pool, id) WHERE state = 'free';\n"
           "CREATE INDEX serials_reserved ON serials (station) WHERE state = 'reserved';\n" +
           units +
           "CREATE INDEX units_time ON units (time);\n"
           "CREATE INDEX units_serial ON units (serial);\n"
           "CREATE INDEX units_station ON units (station);\n" +
           kStationsTableSql;
}

// What a version-1 database gains on its way to version 2, each statement adding only what is
// new: the pools' marks for a writer's hidden rows, each reservation's token, the time its
// payload began to go to the device, and the table of the stations' claims.
constexpr const char* kUpgradeToVersion2[] = {
    // A pool being created is not ready: takes, counts and a station's start do not see it.
    "ALTER TABLE pools ADD COLUMN ready boolean NOT NULL DEFAULT true",
    // The highest id that takes see while a create or an import writes more; NULL for all.
    "ALTER TABLE pools ADD COLUMN shown_to bigint",
    "ALTER TABLE serials ADD COLUMN token text",
    "ALTER TABLE serials ADD COLUMN sent timestamptz",
    kStationsTableSql,
};

// How long a held station lock is asked for again before its holder counts as running, and how
// often: the time the server takes to notice a killed station's connection, with room to spare.
constexpr std::chrono::milliseconds kDeadHolderWait{1500};
constexpr std::chrono::milliseconds kDeadHolderPoll{50};

// The two keys of a station's advisory lock: the program's and the station name's.
constexpr const char* kStationLockKeys = "hashtext('upgrade-station'), hashtext($1)";

// What the stations table says of a name whose advisory lock this session has just taken.
enum class ClaimRow {
    Free,      // no row, or its holder's session ended on this same server
    Mine,      // this connection's own claim
    Returning, // its holder ran when the server restarted and may still come back
};

class PgLineDatabase final : public ILineDatabase {
public:
    LineDbError Open(const std::string& uri);

    LineDbError CreatePool(const PoolRange& range) override;
    using ILineDatabase::ImportSerials;
    LineDbError ImportSerials(const std::string& pool, ISerialList& list) override;
    void SetBatchRows(std::size_t rows) override { m_nBatchRows = rows; }
    LineDbError ClaimStation(const std::string& station, FailurePolicy policy,
                             std::vector<SettledLeftover>& settled) override;
    ClaimHold KeepClaim(std::string& problem) override;
    LineDbError ReleaseStation(const std::string& pool, const std::string& station,
                               FailurePolicy policy,
                               std::vector<SettledLeftover>& settled) override;
    LineDbError TakeSerial(const std::string& pool, const Reservation& who,
                           TakenSerial& taken) override;
    LineDbError MarkSent(const std::string& station, const TakenSerial& taken) override;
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
    void UnlockStation(const std::string& station);
    LineDbError ReadClaimRow(const std::string& station, ClaimRow& row, std::string& until);
    LineDbError TakeClaimBack();
    // With the name's advisory lock held: the row's say, then the claim or the release in one
    // transaction.
    LineDbError ClaimFreeName(const std::string& station, FailurePolicy policy,
                              std::vector<SettledLeftover>& settled);
    LineDbError ReleaseFreeName(const std::string& pool, const std::string& station,
                                FailurePolicy policy, std::vector<SettledLeftover>& settled);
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
    std::string m_claimToken;     // the holder written in its row of the stations table
    bool m_bClaimLost = false;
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
    return TakeClaimBack();
}

// On a new session of the connection that claimed the station's name: the lock again, and the
// row still carrying this connection's token. A row that does not means another station claimed
// the name, or it was released, while this one was away.
LineDbError PgLineDatabase::TakeClaimBack() {
    if (m_bClaimLost)
        return ClaimLost(m_claimedStation, m_db.Where());
    bool bTaken = false;
    if (LineDbError error = TryStationLock(m_claimedStation, bTaken))
        return error;
    ClaimRow row = ClaimRow::Free;
    std::string until;
    if (LineDbError error = ReadClaimRow(m_claimedStation, row, until))
        return error;
    if (row == ClaimRow::Mine && !bTaken) {
        // Our own earlier session, which the server has not yet seen end, still holds the lock:
        // nobody else can take the name meanwhile. Try again on a new session.
        m_db.Close();
        return Unavailable("station " + m_claimedStation + "'s earlier session on " + m_db.Where() +
                           " has not ended yet");
    }
    if (row != ClaimRow::Mine) {
        if (bTaken)
            UnlockStation(m_claimedStation);
        m_bClaimLost = true;
        return ClaimLost(m_claimedStation, m_db.Where());
    }
    PgResult result;
    return m_db.Execute("UPDATE stations SET server_start = pg_postmaster_start_time(),"
                        " heartbeat = now() WHERE name = $1 AND holder = $2",
                        {m_claimedStation, m_claimToken}, result);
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
        // Under the schema lock: two programs opening a version-1 database together upgrade it
        // once, and every row stays.
        for (const char* statement : kUpgradeToVersion2) {
            if (LineDbError error = m_db.Execute(statement))
                return error;
        }
        if (LineDbError error = m_db.Execute("UPDATE schema_version SET version = 2"))
            return error;
    }
    return Commit(transaction);
}

// A station killed a moment ago still holds its lock until the server sees its connection gone,
// which takes the server a few milliseconds: the lock is asked for again for a short while
// before the name counts as running.
LineDbError PgLineDatabase::TryStationLock(const std::string& station, bool& bTaken) {
    const auto deadline = std::chrono::steady_clock::now() + kDeadHolderWait;
    for (;;) {
        PgResult result;
        if (LineDbError error =
                m_db.Execute(std::string("SELECT pg_try_advisory_lock(") + kStationLockKeys + ")",
                             {station}, result))
            return error;
        bTaken = PgValue(result, 0, 0) == "t";
        if (bTaken || std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(kDeadHolderPoll);
    }
}

void PgLineDatabase::UnlockStation(const std::string& station) {
    PgResult unlocked;
    m_db.Execute(std::string("SELECT pg_advisory_unlock(") + kStationLockKeys + ")", {station},
                 unlocked);
}

// Read with the name's advisory lock held, so no other claim changes the row meanwhile.
LineDbError PgLineDatabase::ReadClaimRow(const std::string& station, ClaimRow& row,
                                         std::string& until) {
    const std::string grace = std::to_string(kClaimGrace.count());
    PgResult result;
    if (LineDbError error = m_db.Execute(
            "SELECT holder, server_start = pg_postmaster_start_time(),"
            " heartbeat > pg_postmaster_start_time() - $2::integer * interval '1 second'"
            " AND now() < pg_postmaster_start_time() + $2::integer * interval '1 second', " +
                UtcText("(pg_postmaster_start_time() + $2::integer * interval '1 second')") +
                " FROM stations WHERE name = $1",
            {station, grace}, result))
        return error;
    row = ClaimRow::Free;
    if (PgRows(result) == 0)
        return {};
    if (!m_claimToken.empty() && PgValue(result, 0, 0) == m_claimToken)
        row = ClaimRow::Mine;
    else if (PgValue(result, 0, 1) != "t" && PgValue(result, 0, 2) == "t")
        row = ClaimRow::Returning;
    until = PgValue(result, 0, 3).value_or("");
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

// Under reuse a number goes back to free only when its payload never began to go (no sent mark):
// a number a device may carry is burnt under either policy. The token goes, so that a late
// settle of the take that left it is refused.
LineDbError PgLineDatabase::SettleReservations(const std::optional<std::string>& pool,
                                               const std::string& station, FailurePolicy policy,
                                               std::vector<SettledLeftover>& settled) {
    settled.clear();
    const bool bReuse = StateAfterUnit(false, policy) == SerialState::Free;
    const std::string freed = "($3::boolean AND old.sent IS NULL)";
    const auto keptUnlessFreed = [&freed](const std::string& column) {
        return column + " = CASE WHEN " + freed + " THEN NULL ELSE serials." + column + " END";
    };
    // The old row's values, from before the update: a self-join on the locked rows.
    PgResult result;
    if (LineDbError error = m_db.Execute(
            "WITH old AS (SELECT pool, id, value, port, unit, since, sent FROM serials"
            " WHERE state = 'reserved' AND station = $1 AND ($2::text IS NULL OR pool = $2)"
            " FOR UPDATE) UPDATE serials SET state = CASE WHEN " +
                freed + " THEN 'free' ELSE 'burnt' END, " + keptUnlessFreed("station") + ", " +
                keptUnlessFreed("port") + ", " + keptUnlessFreed("unit") + ", since = CASE WHEN " +
                freed +
                " THEN NULL ELSE now() END, token = NULL"
                " FROM old WHERE serials.pool = old.pool AND serials.id = old.id"
                " RETURNING old.pool, old.value, old.port, old.unit, " +
                UtcText("old.since") + ", old.id, old.sent IS NOT NULL",
            {station, pool, bReuse ? "true" : "false"}, result))
        return error;
    for (int row = 0; row < PgRows(result); ++row) {
        const bool bSent = PgValue(result, row, 6) == "t";
        settled.push_back({*PgValue(result, row, 0), *PgValue(result, row, 1), station,
                           PgValue(result, row, 2).value_or(""),
                           std::stoull(PgValue(result, row, 3).value_or("0")),
                           PgValue(result, row, 4).value_or(""),
                           bReuse && !bSent ? SerialState::Free : SerialState::Burnt, bSent});
    }
    // RETURNING gives no order; the log reads best by pool and place.
    std::sort(settled.begin(), settled.end(),
              [](const SettledLeftover& a, const SettledLeftover& b) {
                  return a.pool != b.pool ? a.pool < b.pool : a.value < b.value;
              });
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
        // A session lock is not a transaction's: given back, once the transaction has ended, on
        // every way out but the claim.
        LineDbError error = ClaimFreeName(station, policy, settled);
        if (error && !m_db.Broken())
            UnlockStation(station);
        return error;
    });
}

LineDbError PgLineDatabase::ClaimFreeName(const std::string& station, FailurePolicy policy,
                                          std::vector<SettledLeftover>& settled) {
    PgTransaction transaction(m_db);
    if (LineDbError error = transaction.Begin())
        return error;
    ClaimRow row = ClaimRow::Free;
    std::string until;
    if (LineDbError error = ReadClaimRow(station, row, until))
        return error;
    if (row == ClaimRow::Returning)
        return StationReturning(station, m_db.Where(), until);
    PgResult result;
    if (LineDbError error =
            m_db.Execute("INSERT INTO stations (name, holder, server_start, heartbeat)"
                         " VALUES ($1, gen_random_uuid()::text, pg_postmaster_start_time(), now())"
                         " ON CONFLICT (name) DO UPDATE SET holder = excluded.holder,"
                         " server_start = excluded.server_start, heartbeat = excluded.heartbeat"
                         " RETURNING holder",
                         {station}, result))
        return error;
    const std::string token = PgValue(result, 0, 0).value_or("");
    if (LineDbError error = SettleReservations(std::nullopt, station, policy, settled))
        return error;
    if (LineDbError error = Commit(transaction))
        return error;
    m_claimedStation = station;
    m_claimToken = token;
    m_bClaimLost = false;
    return {};
}

ClaimHold PgLineDatabase::KeepClaim(std::string& problem) {
    if (m_claimedStation.empty())
        return ClaimHold::Held;
    const LineDbError error = Run([&]() -> LineDbError {
        if (m_bClaimLost)
            return ClaimLost(m_claimedStation, m_db.Where());
        // Also how a broken session is found, and Run's reconnection takes the claim back.
        PgResult result;
        if (LineDbError failed = m_db.Execute(
                "UPDATE stations SET heartbeat = now() WHERE name = $1 AND holder = $2",
                {m_claimedStation, m_claimToken}, result))
            return failed;
        if (std::string(PQcmdTuples(result.get())) != "1") {
            m_bClaimLost = true;
            return ClaimLost(m_claimedStation, m_db.Where());
        }
        return {};
    });
    if (!error)
        return ClaimHold::Held;
    problem = error.message;
    return m_bClaimLost ? ClaimHold::Lost : ClaimHold::OutOfReach;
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
        LineDbError error = ReleaseFreeName(pool, station, policy, settled);
        if (station != m_claimedStation && !m_db.Broken())
            UnlockStation(station);
        return error;
    });
}

// The name's row goes with its reservations: a station that comes back after them finds its
// claim gone and stops, rather than settling numbers that are no longer its own.
LineDbError PgLineDatabase::ReleaseFreeName(const std::string& pool, const std::string& station,
                                            FailurePolicy policy,
                                            std::vector<SettledLeftover>& settled) {
    PgTransaction transaction(m_db);
    if (LineDbError error = transaction.Begin())
        return error;
    if (station != m_claimedStation) {
        ClaimRow row = ClaimRow::Free;
        std::string until;
        if (LineDbError error = ReadClaimRow(station, row, until))
            return error;
        if (row == ClaimRow::Returning)
            return ReleaseWhileReturning(station, m_db.Where(), until);
        PgResult result;
        if (LineDbError error =
                m_db.Execute("DELETE FROM stations WHERE name = $1", {station}, result))
            return error;
    }
    if (LineDbError error = SettleReservations(pool, station, policy, settled))
        return error;
    return Commit(transaction);
}

LineDbError PgLineDatabase::TakeSerial(const std::string& pool, const Reservation& who,
                                       TakenSerial& taken) {
    const std::string token = NewReservationToken();
    return Run([&]() -> LineDbError {
        for (int attempt = 0; attempt < kTakeAttempts; ++attempt) {
            // SKIP LOCKED: a row another station is taking is passed over, not waited for.
            PgResult result;
            if (LineDbError error = m_db.Execute(
                    "UPDATE serials SET state = 'reserved', station = $2, port = $3, unit = $4,"
                    " since = now(), token = $5, sent = NULL WHERE pool = $1 AND id = (SELECT id"
                    " FROM serials WHERE pool = $1 AND state = 'free'" +
                        std::string(kShownRow) +
                        " ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED) RETURNING id, value",
                    {pool, who.station, who.port, std::to_string(who.unit), token}, result))
                return error;
            if (PgRows(result) == 1) {
                taken = {pool, std::stoll(*PgValue(result, 0, 0)), *PgValue(result, 0, 1), token};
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

LineDbError PgLineDatabase::MarkSent(const std::string& station, const TakenSerial& taken) {
    return Run([&]() -> LineDbError {
        PgResult result;
        if (LineDbError error = m_db.Execute(
                "UPDATE serials SET sent = now() WHERE pool = $1 AND id = $2 AND token = $3"
                " AND state = 'reserved'",
                {taken.pool, std::to_string(taken.id), taken.token}, result))
            return error;
        if (std::string(PQcmdTuples(result.get())) != "1")
            return NotReserved(taken.pool, taken.value, station);
        return {};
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
            const SerialState state = StateAfterSettle(unit, row.bPassed);
            // The token stays on the settled row: a settle of this take tried again (its first
            // commit's answer lost with the connection) finds it there and writes nothing twice.
            const std::string set =
                state == SerialState::Free
                    ? "state = 'free', station = NULL, port = NULL,"
                      " unit = NULL, since = NULL, sent = NULL"
                    : std::string("state = '") + SerialStateName(state) + "', since = now()";
            if (LineDbError error = m_db.Execute(
                    "UPDATE serials SET " + set +
                        " WHERE pool = $1 AND id = $2 AND state = 'reserved' AND station = $3"
                        " AND token = $4",
                    {serial->pool, std::to_string(serial->id), unit.station, serial->token},
                    result))
                return error;
            if (std::string(PQcmdTuples(result.get())) != "1") {
                if (LineDbError error = m_db.Execute(
                        "SELECT 1 FROM serials WHERE pool = $1 AND id = $2 AND token = $3"
                        " AND state <> 'reserved'",
                        {serial->pool, std::to_string(serial->id), serial->token}, result))
                    return error;
                if (PgRows(result) == 1)
                    return {};
                return NotReserved(serial->pool, serial->value, unit.station);
            }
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
