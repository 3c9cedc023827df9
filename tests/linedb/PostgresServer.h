#pragma once

#include <string>
#include <sys/types.h>

// A PostgreSQL server of the test's own: initdb into a temporary folder as the unprivileged user
// "postgres" (when run as root), listening on a Unix socket in that folder only. A keeper process
// stops it and removes the folder when this process ends, however it ends.
class PostgresServer {
public:
    // fsync off for the tests' speed; on for benchmarks, as a line runs it.
    explicit PostgresServer(bool bDurable = false);
    ~PostgresServer();
    PostgresServer(const PostgresServer&) = delete;
    PostgresServer& operator=(const PostgresServer&) = delete;

    bool Running() const { return m_bRunning; }
    const std::string& Problem() const { return m_problem; }

    // A libpq URI of a new, empty database on this server; empty on failure (see Problem()).
    std::string NewDatabase();
    // A new database owned by a new login role that the server asks for its password (SCRAM),
    // as a line's server asks its stations. The URI names the role but holds no password; empty
    // on failure.
    std::string NewPasswordDatabase(const std::string& role, const std::string& password);
    // Stops the server (fast: every open connection breaks) and starts it again.
    void Stop();
    bool Start();

    // The server the tests of this process share, started on first use.
    static PostgresServer& Shared();

private:
    bool Run(const std::string& command);
    std::string UriOf(const std::string& database) const;

    std::string m_dir;
    std::string m_bin;
    std::string m_runAs; // "runuser -u postgres -- " when root, else empty
    std::string m_problem;
    bool m_bDurable = false;
    bool m_bRunning = false;
    int m_keeperPipe = -1;
    pid_t m_keeper = -1;
    int m_databases = 0;
};
