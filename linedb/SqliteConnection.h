#pragma once

#include "linedb/LineDbError.h"

#include <sqlite3.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

// A thin owner of an SQLite connection and its statements; failures come back as LineDbError.
class SqliteStatement {
public:
    SqliteStatement() = default;
    ~SqliteStatement() { sqlite3_finalize(m_pStatement); }
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void BindText(int index, const std::optional<std::string>& text);
    void BindInt(int index, std::int64_t value);
    void BindDouble(int index, double value);
    void BindNull(int index);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(m_pStatement); }
    void Reset();
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_pStatement, column); }
    std::optional<std::string> Text(int column) const;

private:
    friend class SqliteConnection;
    sqlite3_stmt* m_pStatement = nullptr;
};

class SqliteConnection {
public:
    SqliteConnection() = default;
    ~SqliteConnection() { sqlite3_close_v2(m_pDb); }
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    LineDbError Open(const std::string& path);
    LineDbError Execute(std::string_view sql);
    LineDbError Prepare(std::string_view sql, SqliteStatement& statement);
    // A fault for an SQLite result code other than OK, ROW and DONE.
    LineDbError Fault(int code) const;
    int Changes() const { return sqlite3_changes(m_pDb); }
    const std::string& Path() const { return m_path; }

private:
    sqlite3* m_pDb = nullptr;
    std::string m_path;
};

// A transaction that rolls back unless committed. BEGIN IMMEDIATE takes the write lock first, so
// a writer waits (up to the busy timeout) at the start instead of failing at its first change.
// The writers of one process (a station's ports, each on its own connection) first queue on a
// lock of the process's own for the file: SQLite's busy wait sleeps in growing steps, which would
// hold up ports that start or end their units at the same moment; other processes still meet
// at SQLite's lock.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteConnection& connection) : m_connection(connection) {}
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    LineDbError Begin(bool bWrite = true);
    LineDbError Commit();

private:
    SqliteConnection& m_connection;
    std::unique_lock<std::mutex> m_writer; // this process's writers of the file, one at a time
    bool m_bOpen = false;
};
