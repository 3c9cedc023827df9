/*
 * Keeps pools of serial numbers and the records of units in one SQLite file, behind the
 * ILineDatabase interface. A number starts free, is reserved by TakeSerial under a fresh token,
 * may be marked sent, and is settled by SettleUnit in the transaction that stores the unit's row;
 * SettleReservations frees or burns what a station left reserved. WritePool stages a pool's rows
 * in hidden batches and shows them in one step, while takes and counts stop at pools.shown_to.
 * Open must succeed first, and ClaimStation comes before a station's first take.
 */
#include "linedb/SqliteLineDatabase.h"

#include "linedb/LineDbTexts.h"
#include "linedb/LockFileNames.h"
#include "linedb/PoolStaging.h"
#include "linedb/ProcessFileLock.h"
#include "linedb/RealFilePath.h"
#include "linedb/SerialText.h"
#include "linedb/SqliteConnection.h"
#include "linedb/UnitColumns.h"
#include "linedb/UtcTime.h"

#include <charconv>
#include <cstdlib>
#include <thread>

namespace {

// A create or an import commits its rows at least this often, so that a station waits for the
// write lock a fraction of a second at most...
constexpr auto kStagingHold = std::chrono::milliseconds(400);
// ...and then pauses longer than SQLite's longest busy-wait sleep (100 ms), so that a station
// waiting for the lock in another process is sure to retry within the gap and get it.
constexpr auto kStagingPause = std::chrono::milliseconds(120);

// The rows of a pool that takes and counts see: a create or an import hides the rows it writes
// above pools.shown_to until it shows them all at once. ?1 is the pool.
constexpr const char* kShownRow =
    " AND id <= coalesce((SELECT shown_to FROM pools WHERE name = ?1), 9223372036854775807)";

// SQLite has no boolean type, so a boolean is an INTEGER of 1 or 0, as SettleUnit binds it and
// SelectExpression reads it back. There is no default case, so that a compiler can warn about a
// kind that is not handled.
const char* SqliteType(ColumnKind kind) {
    switch (kind) {
    case ColumnKind::Integer:
    case ColumnKind::Boolean:
        return "INTEGER";
    case ColumnKind::Real:
        return "REAL";
    case ColumnKind::Text:
    case ColumnKind::Time:
        break;
    }
    return "TEXT";
}

// Runs only on a file without a schema_version table, so it has to describe the newest layout,
// which older files reach through kUpgradeToVersion2. The units columns come from UnitColumns(),
// the list that SettleUnit and History walk too: a column added there appears in new files only,
// unless an upgrade step adds it to the old ones.
std::string SchemaSql() {
    std::string units = "CREATE TABLE units (id INTEGER PRIMARY KEY";
    for (const UnitColumn& column : UnitColumns())
        units += std::string(", ") + column.name + " " + SqliteType(column.kind);
    units += ", record TEXT NOT NULL);\n";
    // Other methods lean on these constraints. UNIQUE (pool, value) is how StageRows learns of a
    // repeated number, and the CHECK lets Status count whatever is not free, reserved or used as
    // burnt. The two partial indexes serve the search for the next free number and for a station's
    // leftovers.
    return "CREATE TABLE schema_version (version INTEGER NOT NULL);\n"
           "CREATE TABLE pools (name TEXT PRIMARY KEY, format TEXT, first INTEGER, last INTEGER,"
           " created TEXT NOT NULL, ready INTEGER NOT NULL DEFAULT 1, shown_to INTEGER);\n"
           "CREATE TABLE serials (pool TEXT NOT NULL REFERENCES pools (name), id INTEGER NOT NULL,"
           " value TEXT NOT NULL, state TEXT NOT NULL"
           " CHECK (state IN ('free', 'reserved', 'used', 'burnt')),"
           " station TEXT, port TEXT, unit INTEGER, since TEXT, token TEXT, sent TEXT,"
           " PRIMARY KEY (pool, id), UNIQUE (pool, value));\n"
           "CREATE INDEX serials_free ON serials (pool, id) WHERE state = 'free';\n"
           "CREATE INDEX serials_reserved ON serials (station) WHERE state = 'reserved';\n" +
           units +
           "CREATE INDEX units_time ON units (time);\n"
           "CREATE INDEX units_serial ON units (serial);\n"
           "CREATE INDEX units_station ON units (station);\n";
}

// What a version-1 database gains on its way to version 2, each statement adding only what is
// new: the pools' marks for a writer's hidden rows, each reservation's token, and the time its
// payload began to go to the device.
constexpr const char* kUpgradeToVersion2[] = {
    // A pool being created is not ready: takes, counts and a station's start do not see it.
    "ALTER TABLE pools ADD COLUMN ready INTEGER NOT NULL DEFAULT 1",
    // The highest id that takes see while a create or an import writes more; NULL for all.
    "ALTER TABLE pools ADD COLUMN shown_to INTEGER",
    "ALTER TABLE serials ADD COLUMN token TEXT",
    "ALTER TABLE serials ADD COLUMN sent TEXT",
};

// A column of the units table as text, booleans as "true" and "false".
std::string SelectExpression(const UnitColumn& column) {
    // A NULL matches neither WHEN, so the CASE yields NULL and History reports the column as none.
    if (column.kind == ColumnKind::Boolean)
        return std::string("CASE ") + column.name + " WHEN 1 THEN 'true' WHEN 0 THEN 'false' END";
    return column.name;
}

class SqliteLineDatabase final : public ILineDatabase {
public:
    LineDbError Open(const std::string& path);

    LineDbError CreatePool(const PoolRange& range) override;
    using ILineDatabase::ImportSerials;
    LineDbError ImportSerials(const std::string& pool, ISerialList& list) override;
    // The most rows StageRows and DropStaged handle in one transaction. It must be at least 1,
    // since StageRows meets the end of its rows only while it fills a batch.
    void SetBatchRows(std::size_t rows) override { m_nBatchRows = rows; }
    LineDbError ClaimStation(const std::string& station, FailurePolicy policy,
                             std::vector<SettledLeftover>& settled) override;
    // The file lock lives as long as the process, whatever the file's server does: nothing to
    // take back.
    ClaimHold KeepClaim(std::string&) override { return ClaimHold::Held; }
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
    LineDbError CheckSchema();
    // Whether the take's settle landed already: its row still carries its token, settled.
    LineDbError SettledBefore(const TakenSerial& serial, bool& bSettled);
    LineDbError PoolExists(const std::string& pool, bool& bExists);
    // The pool's row as a writer finds it.
    struct PoolRow {
        // False when no row has the name; the other two fields then keep their defaults.
        bool bExists = false;
        // False for a new pool that its writer has not shown yet.
        bool bReady = true;
        // The highest visible id while rows are staged above it, or none when the whole pool is
        // visible.
        std::optional<std::int64_t> shownTo;
    };
    LineDbError ReadPoolRow(const std::string& pool, PoolRow& row);
    // Writes a new counted pool (range) or appends a list to a pool (list), hidden until done.
    LineDbError WritePool(const std::string& pool, const PoolRange* range, ISerialList* list);
    LineDbError StageRows(const std::string& pool, RowSource& rows, std::int64_t shownTo,
                          ISerialList* list);
    // Deletes the rows that a writer which failed or was killed left hidden, in short
    // transactions, and the pool itself when it was never shown.
    LineDbError DropStaged(const std::string& pool, const PoolRow& row);
    // Settles the station's reservations (in one pool, or in all when pool is none).
    LineDbError SettleReservations(const std::optional<std::string>& pool,
                                   const std::string& station, FailurePolicy policy,
                                   std::vector<SettledLeftover>& settled);
    // Takes the station's lock file into lock.
    LineDbError LockStation(const std::string& station, ProcessFileLock& lock, bool& bTaken);

    // The methods share this one connection, so transactions must not nest: SQLite refuses a BEGIN
    // inside a transaction, and a second SqliteTransaction for writing would lock a mutex its own
    // thread already holds. PoolExists and SettledBefore open none for that reason, as they are
    // called within their callers' transactions.
    SqliteConnection m_db;
    // Filled by ClaimStation and kept after it returns, which is how other processes learn that
    // the station is running.
    ProcessFileLock m_stationLock;
    std::size_t m_nBatchRows = kStagingRows;
};

LineDbError SqliteLineDatabase::Open(const std::string& path) {
    if (LineDbError error = m_db.Open(path))
        return error;
    // WAL: readers do not block the writer; FULL: a commit survives a power cut.
    if (LineDbError error = m_db.Execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
                                         " PRAGMA foreign_keys = ON;"))
        return error;
    // Comes last because it opens a transaction: SQLite ignores a change of foreign_keys inside
    // one and cannot switch to WAL there.
    return CheckSchema();
}

// Looks and writes under one write transaction. When two programs open a new file together, the
// second waits for the first one's commit, then finds schema_version and creates nothing. An early
// return leaves the transaction to its destructor, which rolls back, so that no half-made schema
// stays.
LineDbError SqliteLineDatabase::CheckSchema() {
    SqliteTransaction transaction(m_db);
    if (LineDbError error = transaction.Begin())
        return error;
    SqliteStatement exists;
    if (LineDbError error = m_db.Prepare(
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'", exists))
        return error;
    if (exists.Step() != SQLITE_ROW) {
        if (LineDbError error = m_db.Execute(SchemaSql()))
            return error;
        if (LineDbError error = m_db.Execute("INSERT INTO schema_version VALUES (" +
                                             std::to_string(kLineDbSchemaVersion) + ")"))
            return error;
        return transaction.Commit();
    }
    SqliteStatement version;
    if (LineDbError error = m_db.Prepare("SELECT max(version) FROM schema_version", version))
        return error;
    if (version.Step() != SQLITE_ROW)
        return Unavailable("cannot read the schema version of " + m_db.Path());
    const std::int64_t found = version.Int(0);
    // A file of a newer layout is refused before anything in it is changed.
    if (found > kLineDbSchemaVersion)
        return NewerSchema("the SQLite database " + m_db.Path(), found);
    if (found < 2) {
        // In the same transaction as the look: two programs opening a version-1 file together
        // upgrade it once, and every row stays.
        for (const char* statement : kUpgradeToVersion2) {
            if (LineDbError error = m_db.Execute(statement))
                return error;
        }
        // Only after each ALTER has succeeded. A failure before the commit takes the new columns
        // back too, so the next open finds the old version and starts the upgrade again.
        if (LineDbError error = m_db.Execute("UPDATE schema_version SET version = 2"))
            return error;
    }
    return transaction.Commit();
}

// A pool that is not ready counts as absent, so callers answer NoSuchPool until its writer shows
// it. WritePool has to tell the two apart and uses ReadPoolRow instead.
LineDbError SqliteLineDatabase::PoolExists(const std::string& pool, bool& bExists) {
    SqliteStatement query;
    if (LineDbError error = m_db.Prepare("SELECT 1 FROM pools WHERE name = ? AND ready", query))
        return error;
    query.BindText(1, pool);
    const int step = query.Step();
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return m_db.Fault(step);
    bExists = step == SQLITE_ROW;
    return {};
}

LineDbError SqliteLineDatabase::ReadPoolRow(const std::string& pool, PoolRow& row) {
    row = PoolRow{};
    SqliteStatement query;
    if (LineDbError error = m_db.Prepare("SELECT ready, shown_to FROM pools WHERE name = ?", query))
        return error;
    query.BindText(1, pool);
    const int step = query.Step();
    if (step == SQLITE_DONE)
        return {};
    if (step != SQLITE_ROW)
        return m_db.Fault(step);
    row.bExists = true;
    row.bReady = query.Int(0) != 0;
    // Int gives 0 for a NULL, and 0 is also a possible mark (a pool whose highest id is 0), so
    // Text decides whether there is a mark at all.
    if (query.Text(1))
        row.shownTo = query.Int(1);
    return {};
}

// Deletes the rows above the mark in batches and touches the pools row last. Until then the mark
// stays, so a run that breaks off leaves the remaining rows hidden and the next writer can repeat
// it. The row of an unready pool could not go earlier anyway: foreign keys are on, and its serials
// refer to it.
LineDbError SqliteLineDatabase::DropStaged(const std::string& pool, const PoolRow& row) {
    if (!row.bExists || (row.bReady && !row.shownTo))
        return {};
    SqliteStatement drop;
    if (LineDbError error =
            m_db.Prepare("DELETE FROM serials WHERE pool = ?1 AND id IN (SELECT id FROM serials"
                         " WHERE pool = ?1 AND id > ?2 ORDER BY id LIMIT ?3)",
                         drop))
        return error;
    // Starts at 1 only to enter the loop, which ends with the first batch that deletes nothing.
    // With 25,000 hidden rows and batches of 10,000 it deletes 10,000, 10,000, 5,000 and 0, and
    // pauses after the first three.
    for (int deleted = 1; deleted > 0;) {
        SqliteTransaction transaction(m_db);
        if (LineDbError error = transaction.Begin())
            return error;
        drop.BindText(1, pool);
        // An unready pool without a mark has nothing to keep, so the bound drops below its ids.
        drop.BindInt(2, row.shownTo.value_or(INT64_MIN));
        drop.BindInt(3, static_cast<std::int64_t>(m_nBatchRows));
        if (const int step = drop.Step(); step != SQLITE_DONE)
            return m_db.Fault(step);
        // Clears the bindings as well, which is why each pass binds all three parameters again.
        drop.Reset();
        deleted = m_db.Changes();
        if (LineDbError error = transaction.Commit())
            return error;
        if (deleted > 0)
            std::this_thread::sleep_for(kStagingPause);
    }
    // A ready pool only loses its mark and is whole again; one that was not shown yet is deleted,
    // which frees its name for a new create.
    SqliteStatement end;
    if (LineDbError error =
            m_db.Prepare(row.bReady ? "UPDATE pools SET shown_to = NULL WHERE name = ?"
                                    : "DELETE FROM pools WHERE name = ?",
                         end))
        return error;
    end.BindText(1, pool);
    SqliteTransaction transaction(m_db);
    if (LineDbError error = transaction.Begin())
        return error;
    if (const int step = end.Step(); step != SQLITE_DONE)
        return m_db.Fault(step);
    return transaction.Commit();
}

// Inserts what rows yields, one transaction for each batch. A failure rolls back only the current
// batch; the earlier ones stay in the file, hidden above shownTo, until WritePool has DropStaged
// remove them. list is null for a counted pool and serves only to find the first line of a
// repeated value.
LineDbError SqliteLineDatabase::StageRows(const std::string& pool, RowSource& rows,
                                          std::int64_t shownTo, ISerialList* list) {
    SqliteStatement insert, holder;
    if (LineDbError error = m_db.Prepare(
            "INSERT INTO serials (pool, id, value, state) VALUES (?, ?, ?, 'free')", insert))
        return error;
    if (LineDbError error =
            m_db.Prepare("SELECT id FROM serials WHERE pool = ? AND value = ?", holder))
        return error;
    for (bool bEnd = false; !bEnd;) {
        SqliteTransaction transaction(m_db);
        if (LineDbError error = transaction.Begin())
            return error;
        const auto start = std::chrono::steady_clock::now();
        for (std::size_t n = 0; n < m_nBatchRows; ++n) {
            StagedRow row;
            std::string problem;
            const ISerialList::Read read = rows(row, problem);
            if (read == ISerialList::Read::Bad)
                return BadInput(problem);
            if (read == ISerialList::Read::End) {
                bEnd = true;
                break;
            }
            insert.BindText(1, pool);
            insert.BindInt(2, row.id);
            insert.BindText(3, row.value);
            const int step = insert.Step();
            insert.Reset();
            // Extended result codes are on, so a repeated value arrives as
            // SQLITE_CONSTRAINT_UNIQUE, 2067, whose low byte is SQLITE_CONSTRAINT, 19. The failed
            // insert leaves the transaction open, so holder can still look up which row has the
            // value.
            if ((step & 0xff) == SQLITE_CONSTRAINT) {
                // Shown already: in the pool before; hidden: written by this list.
                holder.BindText(1, pool);
                holder.BindText(2, row.value);
                // With shownTo 99, a holder at id 40 was in the pool before this import, and one
                // at id 100 came from this list. The query also sees this transaction's own
                // uncommitted rows, so a repeat within one batch is found too.
                if (holder.Step() == SQLITE_ROW && holder.Int(0) <= shownTo)
                    return AlreadyInPool(pool, row.value, row.line);
                return TwiceInList(row.value, row.line, list ? list->FirstLine(row.value) : 0);
            }
            if (step != SQLITE_DONE)
                return m_db.Fault(step);
            // Reads the clock after every 256th row rather than after each. Breaking off here
            // leaves bEnd false, so the batch commits and the next one goes on with the following
            // row.
            if (n % 256 == 255 && std::chrono::steady_clock::now() - start > kStagingHold)
                break;
        }
        if (LineDbError error = transaction.Commit())
            return error;
        // Sleeps only once the commit has let the write lock go; a pause before it would hold up
        // the very stations it is meant for.
        if (!bEnd)
            std::this_thread::sleep_for(kStagingPause);
    }
    return {};
}

// Exactly one of range and list is given, and it selects the branches below. The steps must keep
// their order: lock the pool for writing, drop what an earlier writer left, hide, stage, show.
// Takes see the old state until the last transaction commits and the new rows together after it.
LineDbError SqliteLineDatabase::WritePool(const std::string& pool, const PoolRange* range,
                                          ISerialList* list) {
    SerialFormat format;
    std::string problem;
    if (range ? !CheckPoolRange(*range, format, problem) : !CheckPoolName(pool, problem))
        return BadInput(problem);
    // Held over all the steps below. In the file, rows being staged look the same as rows left by
    // a writer that was killed, so without the lock DropStaged could delete what another writer is
    // still adding.
    ProcessFileLock writer;
    switch (writer.Take(m_db.Path() + PoolWriterLockSuffix(pool), problem)) {
    case ProcessFileLock::Outcome::Taken:
        break;
    case ProcessFileLock::Outcome::HeldElsewhere:
        return PoolBeingWritten(pool);
    case ProcessFileLock::Outcome::Failed:
        return Unavailable(problem);
    }
    PoolRow found;
    if (LineDbError error = ReadPoolRow(pool, found))
        return error;
    if (LineDbError error = DropStaged(pool, found))
        return error;
    // DropStaged has just deleted this pool's row, so it counts as absent from here on and the
    // insert below makes it anew.
    if (!found.bReady)
        found = PoolRow{};
    // An import may add to an existing pool, a create may not. The :: picks the free function that
    // builds the error, not the method of the same name.
    if (range && found.bExists)
        return ::PoolExists(pool);
    // Hide what follows: a new pool as a whole, an existing one above its highest id.
    std::int64_t shownTo = range ? static_cast<std::int64_t>(range->first) - 1 : -1;
    {
        SqliteTransaction transaction(m_db);
        if (LineDbError error = transaction.Begin())
            return error;
        SqliteStatement hide;
        if (found.bExists) {
            SqliteStatement highest;
            if (LineDbError error = m_db.Prepare(
                    "SELECT coalesce(max(id), -1) FROM serials WHERE pool = ?", highest))
                return error;
            highest.BindText(1, pool);
            if (const int step = highest.Step(); step != SQLITE_ROW)
                return m_db.Fault(step);
            // A highest id of 41 becomes the mark, and the list's rows are numbered from 42. An
            // empty pool gives -1, the mark that an import into a new pool starts with.
            shownTo = highest.Int(0);
            if (LineDbError error =
                    m_db.Prepare("UPDATE pools SET shown_to = ?2 WHERE name = ?1", hide))
                return error;
        } else {
            if (LineDbError error =
                    m_db.Prepare("INSERT INTO pools (name, shown_to, ready, created, format,"
                                 " first, last) VALUES (?1, ?2, 0, ?3, ?4, ?5, ?6)",
                                 hide))
                return error;
            hide.BindText(3, UtcTimeText(std::chrono::system_clock::now()));
            // An imported pool has no format or range: parameters 4 to 6 stay unbound, which
            // SQLite stores as NULL.
            if (range) {
                hide.BindText(4, range->format);
                hide.BindInt(5, static_cast<std::int64_t>(range->first));
                hide.BindInt(6, static_cast<std::int64_t>(range->last));
            }
        }
        hide.BindText(1, pool);
        hide.BindInt(2, shownTo);
        if (const int step = hide.Step(); step != SQLITE_DONE)
            return m_db.Fault(step);
        if (LineDbError error = transaction.Commit())
            return error;
    }
    // What DropStaged needs if this writer fails: a pool that existed before loses only the rows
    // above the mark, a new one goes as a whole.
    const PoolRow staged{true, found.bExists, shownTo};
    RowSource rows = range ? CountedRows(*range, format) : ListedRows(*list, shownTo + 1);
    LineDbError error = StageRows(pool, rows, shownTo, list);
    if (!error) {
        SqliteStatement show;
        // Lives in this block so that a failed attempt is rolled back at the closing brace, before
        // DropStaged begins transactions of its own. The single UPDATE sets ready and clears the
        // mark together, so no take can see one change without the other.
        SqliteTransaction transaction(m_db);
        error = transaction.Begin();
        if (!error)
            error =
                m_db.Prepare("UPDATE pools SET ready = 1, shown_to = NULL WHERE name = ?", show);
        if (!error) {
            show.BindText(1, pool);
            if (const int step = show.Step(); step != SQLITE_DONE)
                error = m_db.Fault(step);
        }
        if (!error)
            error = transaction.Commit();
    }
    // A database lost meanwhile keeps the hidden rows for the next writer of the pool to drop.
    if (error)
        DropStaged(pool, staged);
    // The caller gets the first failure. A clean-up that failed as well is repeated by the pool's
    // next writer.
    return error;
}

LineDbError SqliteLineDatabase::CreatePool(const PoolRange& range) {
    return WritePool(range.name, &range, nullptr);
}

LineDbError SqliteLineDatabase::ImportSerials(const std::string& pool, ISerialList& list) {
    return WritePool(pool, nullptr, &list);
}

// Under reuse a number goes back to free only when its payload never began to go (no sent mark):
// a number a device may carry is burnt under either policy. The token goes, so that a late
// settle of the take that left it is refused.
LineDbError SqliteLineDatabase::SettleReservations(const std::optional<std::string>& pool,
                                                   const std::string& station, FailurePolicy policy,
                                                   std::vector<SettledLeftover>& settled) {
    settled.clear();
    const bool bReuse = StateAfterUnit(false, policy) == SerialState::Free;
    SqliteTransaction transaction(m_db);
    if (LineDbError error = transaction.Begin())
        return error;
    // A pool that is none binds as NULL, which makes the first half true and covers each pool. The
    // list and both updates append this text, so they choose from the same rows.
    const char* inPool = " AND (?2 IS NULL OR pool = ?2)";
    // The leftovers are read before the updates, because a freed row loses the port, unit and time
    // reported here. The state put in the report follows the same test, sent or not, that the
    // updates make in SQL, so the two have to be changed together.
    SqliteStatement list;
    if (LineDbError error =
            m_db.Prepare(std::string("SELECT pool, value, port, unit, since, sent IS NOT NULL"
                                     " FROM serials WHERE state = 'reserved' AND station = ?1") +
                             inPool + " ORDER BY pool, id",
                         list))
        return error;
    list.BindText(1, station);
    list.BindText(2, pool);
    int step = SQLITE_ROW;
    while ((step = list.Step()) == SQLITE_ROW) {
        const bool bSent = list.Int(5) != 0;
        settled.push_back({*list.Text(0), *list.Text(1), station, list.Text(2).value_or(""),
                           static_cast<std::uint64_t>(list.Int(3)), list.Text(4).value_or(""),
                           bReuse && !bSent ? SerialState::Free : SerialState::Burnt, bSent});
    }
    if (step != SQLITE_DONE)
        return m_db.Fault(step);
    if (bReuse) {
        SqliteStatement free;
        if (LineDbError error = m_db.Prepare(
                std::string("UPDATE serials SET state = 'free', station = NULL, port = NULL,"
                            " unit = NULL, since = NULL, token = NULL, sent = NULL"
                            " WHERE state = 'reserved' AND station = ?1 AND sent IS NULL") +
                    inPool,
                free))
            return error;
        free.BindText(1, station);
        free.BindText(2, pool);
        if (const int done = free.Step(); done != SQLITE_DONE)
            return m_db.Fault(done);
    }
    // Runs second and burns whatever is still reserved: without reuse all the leftovers, with
    // reuse those the first update passed over for their sent mark. Of three leftovers with one
    // sent, reuse frees two and burns one. A burnt row keeps its station, port and unit, while
    // since becomes the time of burning.
    SqliteStatement burn;
    if (LineDbError error = m_db.Prepare(std::string("UPDATE serials SET state = 'burnt',"
                                                     " since = ?3, token = NULL"
                                                     " WHERE state = 'reserved' AND station = ?1") +
                                             inPool,
                                         burn))
        return error;
    burn.BindText(1, station);
    burn.BindText(2, pool);
    burn.BindText(3, UtcTimeText(std::chrono::system_clock::now()));
    if (const int done = burn.Step(); done != SQLITE_DONE)
        return m_db.Fault(done);
    return transaction.Commit();
}

// The lock file lies beside the file itself, whatever link or spelling the database was opened
// by, so that every path to one file finds the same station names.
LineDbError SqliteLineDatabase::LockStation(const std::string& station, ProcessFileLock& lock,
                                            bool& bTaken) {
    std::string real, problem;
    if (!RealFilePath(m_db.Path(), real, problem))
        return Unavailable(problem);
    switch (lock.Take(real + StationLockSuffix(station), problem)) {
    case ProcessFileLock::Outcome::Taken:
        bTaken = true;
        return {};
    // Not an error at this level: ClaimStation answers it with StationRunning and ReleaseStation
    // with ReleaseWhileRunning.
    case ProcessFileLock::Outcome::HeldElsewhere:
        bTaken = false;
        return {};
    case ProcessFileLock::Outcome::Failed:
        break;
    }
    return Unavailable(problem);
}

// Takes the station's lock, then settles in all pools what an earlier run left reserved. The lock
// must come first, since otherwise the reservations of a program still running would be taken for
// leftovers. The same holds for this object's own reservations, so a claim after a take would
// settle that take as well.
LineDbError SqliteLineDatabase::ClaimStation(const std::string& station, FailurePolicy policy,
                                             std::vector<SettledLeftover>& settled) {
    std::string problem;
    if (!CheckStationName(station, problem))
        return BadInput(problem);
    bool bTaken = false;
    if (LineDbError error = LockStation(station, m_stationLock, bTaken))
        return error;
    if (!bTaken)
        return StationRunning(station, m_db.Path());
    LineDbError error = SettleReservations(std::nullopt, station, policy, settled);
    // A claim that failed gives the lock back, so that the station can be claimed again.
    if (error)
        m_stationLock.Release();
    return error;
}

LineDbError SqliteLineDatabase::ReleaseStation(const std::string& pool, const std::string& station,
                                               FailurePolicy policy,
                                               std::vector<SettledLeftover>& settled) {
    std::string problem;
    if (!CheckStationName(station, problem))
        return BadInput(problem);
    bool bExists = false;
    if (LineDbError error = PoolExists(pool, bExists))
        return error;
    if (!bExists)
        return NoSuchPool(pool);
    // Local to this call and apart from m_stationLock. It is held over the settling, so that a
    // claim of the same station is refused while its leftovers change.
    ProcessFileLock lock;
    bool bTaken = false;
    if (LineDbError error = LockStation(station, lock, bTaken))
        return error;
    if (!bTaken)
        return ReleaseWhileRunning(station, m_db.Path());
    return SettleReservations(pool, station, policy, settled);
}

// Finds and reserves the number in a single UPDATE: the subquery picks the lowest visible free id,
// and RETURNING hands the row back. With ids 7, 8 and 9 free and shown_to at 8, two takes get 7
// and 8, and a third finds the pool empty until the writer shows its rows.
LineDbError SqliteLineDatabase::TakeSerial(const std::string& pool, const Reservation& who,
                                           TakenSerial& taken) {
    SqliteTransaction transaction(m_db);
    if (LineDbError error = transaction.Begin())
        return error;
    SqliteStatement take;
    if (LineDbError error = m_db.Prepare(
            "UPDATE serials SET state = 'reserved', station = ?2, port = ?3, unit = ?4,"
            " since = ?5, token = ?6, sent = NULL WHERE pool = ?1 AND id = (SELECT id FROM serials"
            " WHERE pool = ?1 AND state = 'free'" +
                std::string(kShownRow) + " ORDER BY id LIMIT 1) RETURNING id, value",
            take))
        return error;
    // Ties the later calls to this one reservation. If the number is freed and taken again, the
    // row carries another token, and a MarkSent or SettleUnit with the old one matches nothing.
    const std::string token = NewReservationToken();
    take.BindText(1, pool);
    take.BindText(2, who.station);
    take.BindText(3, who.port);
    take.BindInt(4, static_cast<std::int64_t>(who.unit));
    take.BindText(5, UtcTimeText(std::chrono::system_clock::now()));
    take.BindText(6, token);
    const int step = take.Step();
    // No row was updated, and only now is the reason looked up: PoolExists tells an unknown or
    // unready pool from one without a visible free number. It reads within this transaction, so no
    // writer can change the pool between the two.
    if (step == SQLITE_DONE) {
        bool bExists = false;
        if (LineDbError error = PoolExists(pool, bExists))
            return error;
        return bExists ? EmptyPool(pool) : NoSuchPool(pool);
    }
    if (step != SQLITE_ROW)
        return m_db.Fault(step);
    taken = {pool, take.Int(0), *take.Text(1), token};
    // The statement has to be stepped to its end, as SQLite refuses a COMMIT while a writing
    // statement is still in progress. The columns are read above because this step leaves the row.
    if (const int done = take.Step(); done != SQLITE_DONE)
        return m_db.Fault(done);
    return transaction.Commit();
}

// To be called before the payload starts to go to the device, because SettleReservations may free
// a number that lacks the mark. No transaction is opened: a single statement outside one commits
// on its own.
LineDbError SqliteLineDatabase::MarkSent(const std::string& station, const TakenSerial& taken) {
    SqliteStatement mark;
    if (LineDbError error = m_db.Prepare("UPDATE serials SET sent = ?4 WHERE pool = ?1 AND id = ?2"
                                         " AND token = ?3 AND state = 'reserved'",
                                         mark))
        return error;
    mark.BindText(1, taken.pool);
    mark.BindInt(2, taken.id);
    mark.BindText(3, taken.token);
    mark.BindText(4, UtcTimeText(std::chrono::system_clock::now()));
    if (const int step = mark.Step(); step != SQLITE_DONE)
        return m_db.Fault(step);
    // No reserved row carries this token any more: the take was settled already, or
    // SettleReservations has freed or burnt its number.
    if (m_db.Changes() != 1)
        return NotReserved(taken.pool, taken.value, station);
    return {};
}

// SettleUnit leaves the token on the row it settles, while SettleReservations sets it to NULL. A
// match in a state other than reserved therefore means that the settle of this very take was
// committed; a leftover that was freed or burnt does not match.
LineDbError SqliteLineDatabase::SettledBefore(const TakenSerial& serial, bool& bSettled) {
    SqliteStatement query;
    if (LineDbError error = m_db.Prepare("SELECT 1 FROM serials WHERE pool = ? AND id = ?"
                                         " AND token = ? AND state <> 'reserved'",
                                         query))
        return error;
    query.BindText(1, serial.pool);
    query.BindInt(2, serial.id);
    query.BindText(3, serial.token);
    const int step = query.Step();
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return m_db.Fault(step);
    bSettled = step == SQLITE_ROW;
    return {};
}

// The number's new state and the unit's row go into one transaction, so neither is stored without
// the other. The record is read before it begins, so a bad one takes no lock and changes nothing.
// A unit without a number goes straight to the insert.
LineDbError SqliteLineDatabase::SettleUnit(const SettledUnit& unit) {
    UnitRowValues row;
    std::string problem;
    const auto& serial = unit.serial;
    if (!UnitRowFromRecord(unit.station, serial ? std::optional(serial->pool) : std::nullopt,
                           serial ? std::optional(serial->value) : std::nullopt, unit.recordJson,
                           row, problem))
        return BadInput(problem);
    SqliteTransaction transaction(m_db);
    if (LineDbError error = transaction.Begin())
        return error;
    if (serial) {
        const SerialState state = StateAfterSettle(unit, row.bPassed);
        // The token stays on the settled row: a settle of this take tried again finds it there.
        SqliteStatement update;
        // A freed row loses its station, port, unit and time; a used or burnt one keeps the first
        // three and gets a new time. Only the second text has a ?5, which is why the time is bound
        // under the same condition below.
        const std::string set =
            state == SerialState::Free
                ? "state = 'free', station = NULL, port = NULL,"
                  " unit = NULL, since = NULL, sent = NULL"
                : std::string("state = '") + SerialStateName(state) + "', since = ?5";
        if (LineDbError error =
                m_db.Prepare("UPDATE serials SET " + set +
                                 " WHERE pool = ?1 AND id = ?2 AND state = 'reserved'"
                                 " AND station = ?3 AND token = ?4",
                             update))
            return error;
        update.BindText(1, serial->pool);
        update.BindInt(2, serial->id);
        update.BindText(3, unit.station);
        update.BindText(4, serial->token);
        if (state != SerialState::Free)
            update.BindText(5, UtcTimeText(std::chrono::system_clock::now()));
        if (const int step = update.Step(); step != SQLITE_DONE)
            return m_db.Fault(step);
        // Nothing is reserved under this station and token. If an earlier try was committed but
        // its answer got lost, SettledBefore finds the settled row; the call then succeeds without
        // storing the unit a second time, and the transaction, which changed nothing, rolls back.
        if (m_db.Changes() != 1) {
            bool bSettled = false;
            if (LineDbError error = SettledBefore(*serial, bSettled))
                return error;
            if (bSettled)
                return {};
            return NotReserved(serial->pool, serial->value, unit.station);
        }
    }
    std::string placeholders;
    // Runs one past the values to make room for the record: three values give "?, ?, ?, ?".
    for (std::size_t i = 0; i <= row.values.size(); ++i)
        placeholders += i == 0 ? "?" : ", ?";
    SqliteStatement insert;
    if (LineDbError error = m_db.Prepare("INSERT INTO units (" + UnitColumnList() +
                                             ", record) VALUES (" + placeholders + ")",
                                         insert))
        return error;
    // row.values runs parallel to this list. SQLite counts parameters from 1, so column i binds to
    // i + 1 and the record follows the last column.
    const auto columns = UnitColumns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int index = static_cast<int>(i) + 1;
        const std::optional<std::string>& value = row.values[i];
        if (!value) {
            // A missing value is stored as NULL, not as 0 or an empty text, so that History gives
            // it back as none.
            insert.BindNull(index);
            continue;
        }
        switch (columns[i].kind) {
        case ColumnKind::Integer: {
            std::int64_t number = 0;
            std::from_chars(value->data(), value->data() + value->size(), number);
            insert.BindInt(index, number);
            break;
        }
        case ColumnKind::Boolean:
            insert.BindInt(index, *value == "true" ? 1 : 0);
            break;
        case ColumnKind::Real:
            insert.BindDouble(index, std::strtod(value->c_str(), nullptr));
            break;
        case ColumnKind::Text:
        case ColumnKind::Time:
            insert.BindText(index, value);
            break;
        }
    }
    insert.BindText(static_cast<int>(columns.size()) + 1, unit.recordJson);
    if (const int step = insert.Step(); step != SQLITE_DONE)
        return m_db.Fault(step);
    return transaction.Commit();
}

LineDbError SqliteLineDatabase::Status(const std::string& pool, PoolStatus& status) {
    status = PoolStatus{};
    status.name = pool;
    // One read transaction: the counts and the next number from the same moment.
    SqliteTransaction transaction(m_db);
    // A plain BEGIN neither queues with this process's writers nor takes SQLite's write lock, so a
    // status does not hold up the stations' takes.
    if (LineDbError error = transaction.Begin(false))
        return error;
    bool bExists = false;
    if (LineDbError error = PoolExists(pool, bExists))
        return error;
    if (!bExists)
        return NoSuchPool(pool);
    // The CASE keeps the station for reserved rows only; used and burnt rows carry one too and
    // would otherwise fall into a group for each station. With two numbers reserved by A and one
    // by B, reserved adds up to 3 and reservedBy lists A and B in that order.
    SqliteStatement counts;
    if (LineDbError error = m_db.Prepare(
            "SELECT state, CASE WHEN state = 'reserved' THEN station END, count(*) FROM serials"
            " WHERE pool = ?1" +
                std::string(kShownRow) + " GROUP BY 1, 2 ORDER BY 2",
            counts))
        return error;
    counts.BindText(1, pool);
    int step = SQLITE_ROW;
    while ((step = counts.Step()) == SQLITE_ROW) {
        const std::string state = *counts.Text(0);
        const auto count = static_cast<std::uint64_t>(counts.Int(2));
        if (state == "free") {
            status.free += count;
        } else if (state == "reserved") {
            status.reserved += count;
            status.reservedBy.push_back({counts.Text(1).value_or(""), count});
        } else if (state == "used") {
            status.used += count;
        } else {
            status.burnt += count;
        }
    }
    if (step != SQLITE_DONE)
        return m_db.Fault(step);
    // Chooses as TakeSerial does, the lowest visible free id, so this is the number a take would
    // get at this moment. nextFree stays none when there is no such row.
    SqliteStatement next;
    if (LineDbError error = m_db.Prepare("SELECT value FROM serials WHERE pool = ?1"
                                         " AND state = 'free'" +
                                             std::string(kShownRow) + " ORDER BY id LIMIT 1",
                                         next))
        return error;
    next.BindText(1, pool);
    step = next.Step();
    if (step == SQLITE_ROW)
        status.nextFree = next.Text(0);
    else if (step != SQLITE_DONE)
        return m_db.Fault(step);
    return transaction.Commit();
}

// Length decides first and the lower id settles a tie: with 998, 999, 1000 and 1001 free, in that
// order, it gives 1000. An unknown pool is no error here; like a pool with nothing free it leaves
// widest as none.
LineDbError SqliteLineDatabase::WidestFree(const std::string& pool,
                                           std::optional<std::string>& widest) {
    widest.reset();
    SqliteStatement query;
    if (LineDbError error =
            m_db.Prepare("SELECT value FROM serials WHERE pool = ?1 AND state = 'free'" +
                             std::string(kShownRow) + " ORDER BY length(value) DESC, id LIMIT 1",
                         query))
        return error;
    query.BindText(1, pool);
    const int step = query.Step();
    if (step == SQLITE_ROW)
        widest = query.Text(0);
    else if (step != SQLITE_DONE)
        return m_db.Fault(step);
    return {};
}

// A filter that is none binds as NULL and lets every row pass, so an empty filter returns the
// whole table. since is compared as text and has to be written the way the time column is. The id
// gives units of the same time a fixed order.
LineDbError SqliteLineDatabase::History(const HistoryFilter& filter,
                                        std::vector<HistoryRow>& rows) {
    rows.clear();
    std::string select;
    // Each expression brings its own comma, as record always follows. The result's columns thus
    // match UnitColumns() by index, and the record sits at index count.
    for (const UnitColumn& column : UnitColumns())
        select += SelectExpression(column) + ", ";
    SqliteStatement query;
    if (LineDbError error =
            m_db.Prepare("SELECT " + select +
                             "record FROM units WHERE (?1 IS NULL OR serial = ?1)"
                             " AND (?2 IS NULL OR station = ?2) AND (?3 IS NULL OR time >= ?3)"
                             " ORDER BY time, id",
                         query))
        return error;
    query.BindText(1, filter.serial);
    query.BindText(2, filter.station);
    query.BindText(3, filter.since);
    const int count = static_cast<int>(UnitColumns().size());
    int step = SQLITE_ROW;
    while ((step = query.Step()) == SQLITE_ROW) {
        HistoryRow row;
        for (int i = 0; i < count; ++i)
            row.columns.push_back(query.Text(i));
        row.recordJson = query.Text(count).value_or("");
        rows.push_back(std::move(row));
    }
    // After a failure rows holds what was read until then, so the error has to be looked at first.
    return step == SQLITE_DONE ? LineDbError{} : m_db.Fault(step);
}

} // namespace

// database is assigned only once Open has succeeded. On an error it keeps what it held before, and
// the object made here is destroyed on return, which closes its connection.
LineDbError OpenSqliteLineDatabase(const std::string& path,
                                   std::unique_ptr<ILineDatabase>& database) {
    auto opened = std::make_unique<SqliteLineDatabase>();
    if (LineDbError error = opened->Open(path))
        return error;
    database = std::move(opened);
    return {};
}
