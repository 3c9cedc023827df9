#include "linedb/SqliteConnection.h"

#include <cerrno>
#include <map>
#include <memory>

namespace {

// How long a writer waits for the others' transactions before giving up. Each lasts milliseconds,
// but SQLite's waiting is not first come, first served: with many writers at once one may wait
// for seconds (eight processes taking as fast as they can, on a loaded machine, waited over ten).
constexpr int kBusyTimeoutMs = 30000;

// The lock of this process's writers of one database file, by its path as opened.
std::mutex& WriterLockOf(const std::string& path) {
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    const std::lock_guard lock(guard);
    std::unique_ptr<std::mutex>& writer = locks[path];
    if (!writer)
        writer = std::make_unique<std::mutex>();
    return *writer;
}

// The errors of a path that leads nowhere: a folder missing, a file where a folder should be, a
// folder where the file should be. Windows reports its own numbers: its file-not-found is 2 as
// ENOENT is, and the rest count as unavailable there.
bool IsPathFault(int systemError) {
    return systemError == ENOENT || systemError == ENOTDIR || systemError == EISDIR ||
           systemError == ENAMETOOLONG || systemError == ELOOP;
}

} // namespace

void SqliteStatement::BindText(int index, const std::optional<std::string>& text) {
    if (text)
        sqlite3_bind_text(m_pStatement, index, text->data(), static_cast<int>(text->size()),
                          SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(m_pStatement, index);
}

void SqliteStatement::BindInt(int index, std::int64_t value) {
    sqlite3_bind_int64(m_pStatement, index, value);
}

void SqliteStatement::BindDouble(int index, double value) {
    sqlite3_bind_double(m_pStatement, index, value);
}

void SqliteStatement::BindNull(int index) {
    sqlite3_bind_null(m_pStatement, index);
}

void SqliteStatement::Reset() {
    sqlite3_reset(m_pStatement);
    sqlite3_clear_bindings(m_pStatement);
}

std::optional<std::string> SqliteStatement::Text(int column) const {
    const unsigned char* text = sqlite3_column_text(m_pStatement, column);
    if (text == nullptr)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(m_pStatement, column)));
}

LineDbError SqliteConnection::Open(const std::string& path) {
    m_path = path;
    const int code =
        sqlite3_open_v2(path.c_str(), &m_pDb, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (code != SQLITE_OK) {
        const std::string what = "cannot open the SQLite database " + path + ": " +
                                 (m_pDb ? sqlite3_errmsg(m_pDb) : sqlite3_errstr(code));
        // A path to nowhere is the operator's to mend; no permission or a failing disk is the
        // machine's, and may mend itself.
        const int systemError = m_pDb ? sqlite3_system_errno(m_pDb) : 0;
        LineDbError error = IsPathFault(systemError) ? BadInput(what) : Unavailable(what);
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return error;
    }
    // SQLite opens a file it may not write for reading only and says so at the first write, in
    // the middle of a unit; every program of the line writes, so the start says it instead.
    if (sqlite3_db_readonly(m_pDb, "main") == 1) {
        sqlite3_close_v2(m_pDb);
        m_pDb = nullptr;
        return Unavailable("cannot write the SQLite database " + path + ": it is read-only here");
    }
    sqlite3_extended_result_codes(m_pDb, 1);
    sqlite3_busy_timeout(m_pDb, kBusyTimeoutMs);
    return {};
}

LineDbError SqliteConnection::Execute(std::string_view sql) {
    SqliteStatement statement;
    while (!sql.empty()) {
        const char* rest = nullptr;
        const int code = sqlite3_prepare_v2(m_pDb, sql.data(), static_cast<int>(sql.size()),
                                            &statement.m_pStatement, &rest);
        if (code != SQLITE_OK)
            return Fault(code);
        sql.remove_prefix(static_cast<std::size_t>(rest - sql.data()));
        if (statement.m_pStatement == nullptr)
            continue; // white space or a comment at the end
        int step = SQLITE_ROW;
        while (step == SQLITE_ROW)
            step = statement.Step();
        if (step != SQLITE_DONE)
            return Fault(step);
        sqlite3_finalize(statement.m_pStatement);
        statement.m_pStatement = nullptr;
    }
    return {};
}

LineDbError SqliteConnection::Prepare(std::string_view sql, SqliteStatement& statement) {
    sqlite3_finalize(statement.m_pStatement);
    statement.m_pStatement = nullptr;
    const int code = sqlite3_prepare_v2(m_pDb, sql.data(), static_cast<int>(sql.size()),
                                        &statement.m_pStatement, nullptr);
    return code == SQLITE_OK ? LineDbError{} : Fault(code);
}

LineDbError SqliteConnection::Fault(int code) const {
    const std::string what = "the SQLite database " + m_path + ": " + sqlite3_errmsg(m_pDb);
    switch (code & 0xff) {
    case SQLITE_NOTADB:
        return BadInput(m_path + " is not an SQLite database");
    case SQLITE_CONSTRAINT:
    case SQLITE_MISMATCH:
    case SQLITE_TOOBIG:
        return BadInput(what);
    default:
        // Busy past the timeout, read-only, I/O errors, a full disk, corruption: the database
        // cannot be written now.
        return Unavailable(what);
    }
}

SqliteTransaction::~SqliteTransaction() {
    if (m_bOpen)
        m_connection.Execute("ROLLBACK");
}

LineDbError SqliteTransaction::Begin(bool bWrite) {
    if (bWrite)
        m_writer = std::unique_lock(WriterLockOf(m_connection.Path()));
    LineDbError error = m_connection.Execute(bWrite ? "BEGIN IMMEDIATE" : "BEGIN");
    m_bOpen = !error;
    if (error && m_writer.owns_lock())
        m_writer.unlock();
    return error;
}

LineDbError SqliteTransaction::Commit() {
    LineDbError error = m_connection.Execute("COMMIT");
    if (!error) {
        m_bOpen = false;
        if (m_writer.owns_lock())
            m_writer.unlock();
    }
    return error;
}
