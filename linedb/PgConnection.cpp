#include "linedb/PgConnection.h"

#include "linedb/PasswordMask.h"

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

} // namespace

LineDbError PgConnection::Connect(const std::string& uri) {
    Close();
    m_uri = uri;
    m_where = Shown(UrlWithoutPassword(uri));
    // A URI libpq cannot read is the operator's to mend, not a server to wait for.
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &parseError);
    if (options == nullptr) {
        LineDbError error = BadInput("the database URL " + m_where + " is not one libpq reads: " +
                                     Shown(Trimmed(parseError ? parseError : "out of memory")));
        PQfreemem(parseError);
        return error;
    }
    PQconninfoFree(options);
    m_pConn = PQconnectdb(uri.c_str());
    if (m_pConn == nullptr)
        return Unavailable("cannot connect to " + m_where + ": out of memory");
    if (PQstatus(m_pConn) != CONNECTION_OK) {
        LineDbError error = Unavailable("cannot connect to " + m_where + ": " +
                                        Shown(Trimmed(PQerrorMessage(m_pConn))));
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
        Shown(Trimmed(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_pConn)));
    const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
    // Class 23 (a constraint) and 22 (a value) are the input's fault; everything else (a lost
    // connection, a server shutting down, a full disk, no permission) keeps the line from
    // writing.
    const std::string sqlState = state ? state : "";
    if (sqlState.starts_with("23") || sqlState.starts_with("22"))
        return BadInput(m_where + ": " + message);
    return Unavailable(m_where + ": " + message);
}

// libpq's words as the operator may see them: it quotes a bad option's value back, and a server
// may quote a connection's text; neither may show the password the URL or PGPASSWORD holds.
std::string PgConnection::Shown(std::string message) const {
    return MessageWithoutPasswords(std::move(message), m_uri);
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
