#include "linedb/PgConnection.h"

namespace {

// libpq's message on one line: its line ends (and the tab after them) become spaces.
std::string Trimmed(const char* message) {
    std::string text;
    for (const char* c = message ? message : ""; *c != '\0'; ++c) {
        const bool bBreak = *c == '\n' || *c == '\t';
        if (!bBreak)
            text += *c;
        else if (!text.empty() && text.back() != ' ')
            text += ' ';
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The URI as it may be shown: a password in it ("user:secret@") becomes "user:...@".
std::string WithoutPassword(const std::string& uri) {
    const std::size_t scheme = uri.find("://");
    if (scheme == std::string::npos)
        return uri;
    const std::size_t start = scheme + 3;
    const std::size_t at = uri.find('@', start);
    const std::size_t slash = uri.find('/', start);
    if (at == std::string::npos || (slash != std::string::npos && slash < at))
        return uri;
    const std::size_t colon = uri.find(':', start);
    if (colon == std::string::npos || colon > at)
        return uri;
    return uri.substr(0, colon + 1) + "..." + uri.substr(at);
}

} // namespace

LineDbError PgConnection::Connect(const std::string& uri) {
    Close();
    m_where = WithoutPassword(uri);
    m_pConn = PQconnectdb(uri.c_str());
    if (m_pConn == nullptr)
        return Unavailable("cannot connect to " + m_where + ": out of memory");
    if (PQstatus(m_pConn) != CONNECTION_OK) {
        LineDbError error =
            Unavailable("cannot connect to " + m_where + ": " + Trimmed(PQerrorMessage(m_pConn)));
        Close();
        return error;
    }
    // Errors and notices belong to the caller, not to standard error.
    PQsetNoticeProcessor(
        m_pConn, [](void*, const char*) {}, nullptr);
    return {};
}

void PgConnection::Close() {
    if (m_pConn != nullptr)
        PQfinish(m_pConn);
    m_pConn = nullptr;
}

LineDbError PgConnection::Execute(const std::string& sql, const PgParams& params,
                                  PgResult& result) {
    if (m_pConn == nullptr)
        return Unavailable("not connected to " + m_where);
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params)
        values.push_back(param ? param->c_str() : nullptr);
    result.reset(PQexecParams(m_pConn, sql.c_str(), static_cast<int>(values.size()), nullptr,
                              values.data(), nullptr, nullptr, 0));
    return Outcome(result);
}

// Several statements at once (the schema) go without parameters, as PQexec takes them.
LineDbError PgConnection::Execute(const std::string& sql) {
    if (m_pConn == nullptr)
        return Unavailable("not connected to " + m_where);
    PgResult result(PQexec(m_pConn, sql.c_str()));
    return Outcome(result);
}

LineDbError PgConnection::Outcome(const PgResult& result) const {
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
        return {};
    const std::string message =
        Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_pConn));
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    // Class 23 (a constraint) and 22 (a value) are the input's fault; everything else (a lost
    // connection, a server shutting down, a full disk, no permission) keeps the line from
    // writing.
    const std::string sqlState = state ? state : "";
    if (sqlState.starts_with("23") || sqlState.starts_with("22"))
        return BadInput(m_where + ": " + message);
    return Unavailable(m_where + ": " + message);
}

std::optional<std::string> PgValue(const PgResult& result, int row, int column) {
    if (PQgetisnull(result.get(), row, column))
        return std::nullopt;
    return std::string(PQgetvalue(result.get(), row, column),
                       static_cast<std::size_t>(PQgetlength(result.get(), row, column)));
}

int PgRows(const PgResult& result) {
    return result ? PQntuples(result.get()) : 0;
}

PgTransaction::~PgTransaction() {
    if (m_bOpen && !m_connection.Broken())
        m_connection.Execute("ROLLBACK");
}

LineDbError PgTransaction::Begin(const char* how) {
    LineDbError error = m_connection.Execute(how);
    m_bOpen = !error;
    return error;
}

LineDbError PgTransaction::Commit() {
    m_bOpen = false;
    return m_connection.Execute("COMMIT");
}

std::string PgTextArray(const std::vector<std::string>& texts) {
    std::string array = "{";
    for (const std::string& text : texts) {
        if (array.size() > 1)
            array += ',';
        array += '"';
        for (const char c : text) {
            if (c == '"' || c == '\\')
                array += '\\';
            array += c;
        }
        array += '"';
    }
    return array + "}";
}
