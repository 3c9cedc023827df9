#pragma once

#include "linedb/LineDbError.h"

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

// A thin owner of libpq's connection and results; failures come back as LineDbError.
struct PgResultFree {
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgResult = std::unique_ptr<PGresult, PgResultFree>;

using PgParams = std::vector<std::optional<std::string>>;

class PgConnection {
public:
    PgConnection() = default;
    ~PgConnection() { Close(); }
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    LineDbError Connect(const std::string& uri);
    void Close();
    bool Broken() const { return m_pConn == nullptr || PQstatus(m_pConn) != CONNECTION_OK; }

    // Runs one statement with text parameters ($1, $2, ...; none for NULL). result holds the
    // rows of a query.
    LineDbError Execute(const std::string& sql, const PgParams& params, PgResult& result);
    LineDbError Execute(const std::string& sql);
    // What the operator sees of this server: the URI without any password (UrlWithoutPassword).
    const std::string& Where() const { return m_where; }

private:
    LineDbError Outcome(const PgResult& result) const;
    std::string Shown(std::string message) const;

    PGconn* m_pConn = nullptr;
    std::string m_uri;   // as given, with its password: only for masking it
    std::string m_where; // as shown: every password masked
};

// The value at row, column, or none for NULL.
std::optional<std::string> PgValue(const PgResult& result, int row, int column);
int PgRows(const PgResult& result);

// A transaction that rolls back unless committed.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& connection) : m_connection(connection) {}
    ~PgTransaction();
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;

    LineDbError Begin(const char* how = "BEGIN");
    LineDbError Commit();

private:
    PgConnection& m_connection;
    bool m_bOpen = false;
};

// A PostgreSQL array literal of texts, for unnest($n::text[]).
std::string PgTextArray(const std::vector<std::string>& texts);
