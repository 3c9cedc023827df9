/*
 * Runs a private PostgreSQL server by shelling out to initdb and pg_ctl, with its data, logs and
 * Unix socket in one temporary folder. The constructor makes the folder, forks the keeper, runs
 * initdb and then Start; a step that fails leaves its reason in m_problem and ends the setup with
 * m_bRunning false. NewDatabase hands out numbered databases on the running server, and
 * NewPasswordDatabase builds on it by adding a role and an access rule. The keeper shares only a
 * pipe with this process: the pipe's closing, by the destructor or by the process's end, is its
 * signal to clean up.
 */
#include "tests/linedb/PostgresServer.h"

#include "linedb/PgConnection.h"

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#ifndef POSTGRES_BIN_DIR
#define POSTGRES_BIN_DIR "/usr/lib/postgresql/15/bin"
#endif

namespace {

// Quotes a path for the shell. Nothing is escaped, so the text must hold no single quote itself.
std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

} // namespace

PostgresServer::PostgresServer(bool bDurable) : m_bin(POSTGRES_BIN_DIR), m_bDurable(bDurable) {
    char pattern[] = "/tmp/linedb-pg.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        m_problem = "cannot make a temporary folder";
        return;
    }
    m_dir = pattern;
    // PostgreSQL's programs refuse to run as root, so as root the folder goes to the user postgres
    // and the commands run through runuser.
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("postgres");
        if (user == nullptr) {
            m_problem = "no user postgres (Debian: apt-get install postgresql)";
            return;
        }
        if (::chown(m_dir.c_str(), user->pw_uid, user->pw_gid) != 0) {
            m_problem = "cannot give " + m_dir + " to postgres";
            return;
        }
        m_runAs = "runuser -u postgres -- ";
    }
    // The keeper: waits for this process's end (its pipe closes), then stops the server and
    // removes the folder. Started before the server, so that a crash at any point is cleaned up.
    int fds[2];
    // Close-on-exec matters: a server started through the shell would otherwise inherit the
    // writing end, and the keeper would never see the pipe close.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        m_problem = "cannot make the keeper's pipe";
        return;
    }
    // The semicolon, not &&, lets the folder go even when pg_ctl fails, as it does when no server
    // was started yet.
    const std::string cleanUp = m_runAs + m_bin + "/pg_ctl -D " + Quoted(m_dir + "/data") +
                                " -m immediate -w stop >/dev/null 2>&1; rm -rf " + Quoted(m_dir);
    m_keeper = ::fork();
    if (m_keeper == 0) {
        ::setsid(); // a Ctrl-C meant for the tests does not stop the keeper before its work
        // This also closes the keeper's own copy of the writing end; with that open, its read
        // below could never reach the end of the pipe.
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != fds[0])
                ::close(fd);
        }
        char byte;
        // Nothing is ever written to the pipe. Read gives 0 once the last writing end is closed,
        // while an interrupted read gives -1 and goes round again.
        while (::read(fds[0], &byte, 1) != 0) {
        }
        ::execl("/bin/sh", "sh", "-c", cleanUp.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    m_keeperPipe = fds[1];
    const std::string data = Quoted(m_dir + "/data");
    if (!Run(m_runAs + m_bin + "/initdb -D " + data +
             " -A trust -U postgres -E UTF8 --locale=C --no-sync")) {
        m_problem = "initdb failed; see " + m_dir + "/log";
        return;
    }
    m_bRunning = Start();
}

PostgresServer::~PostgresServer() {
    // Still -1 when the constructor gave up before the fork: then there is no keeper to wait for.
    // Otherwise the wait lasts until the server is stopped and the folder removed.
    if (m_keeperPipe >= 0) {
        ::close(m_keeperPipe);
        int status = 0;
        ::waitpid(m_keeper, &status, 0);
    }
}

// True only for exit status 0. What the command prints is appended to the log in the folder, which
// the problem texts point to.
bool PostgresServer::Run(const std::string& command) {
    const std::string line = command + " </dev/null >>" + Quoted(m_dir + "/log") + " 2>&1";
    return std::system(line.c_str()) == 0;
}

void PostgresServer::Stop() {
    Run(m_runAs + m_bin + "/pg_ctl -D " + Quoted(m_dir + "/data") + " -m fast -w stop");
}

bool PostgresServer::Start() {
    const std::string data = Quoted(m_dir + "/data");
    // The empty listen_addresses turns TCP off, leaving the socket in m_dir as the only way in.
    const std::string options = "-k " + m_dir + " -c listen_addresses='' -c max_connections=200" +
                                (m_bDurable ? "" : " -c fsync=off");
    if (!Run(m_runAs + m_bin + "/pg_ctl -D " + data + " -l " + Quoted(m_dir + "/server.log") +
             " -o \"" + options + "\" -w start")) {
        m_problem = "the server did not start; see " + m_dir + "/server.log";
        return false;
    }
    return true;
}

// A host that begins with a slash is a socket folder to libpq, not a machine's name.
std::string PostgresServer::UriOf(const std::string& database) const {
    return "postgresql:///" + database + "?host=" + m_dir + "&user=postgres";
}

std::string PostgresServer::NewDatabase() {
    if (!m_bRunning)
        return {};
    // Counted up before the creation is tried, so a name is not used twice: line1, then line2.
    const std::string name = "line" + std::to_string(++m_databases);
    PgConnection admin;
    if (LineDbError error = admin.Connect(UriOf("postgres"))) {
        m_problem = error.message;
        return {};
    }
    if (LineDbError error = admin.Execute("CREATE DATABASE " + name)) {
        m_problem = error.message;
        return {};
    }
    return UriOf(name);
}

std::string PostgresServer::NewPasswordDatabase(const std::string& role,
                                                const std::string& password) {
    const std::string database = NewDatabase();
    if (database.empty())
        return {};
    // The name NewDatabase has just made, built again from the counter it left.
    const std::string name = "line" + std::to_string(m_databases);
    PgConnection admin;
    // The role must exist before it can own the database, hence the order.
    for (const std::string& sql : {"CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'",
                                   "ALTER DATABASE " + name + " OWNER TO " + role}) {
        LineDbError error = admin.Broken() ? admin.Connect(UriOf("postgres")) : LineDbError{};
        if (!error)
            error = admin.Execute(sql);
        if (error) {
            m_problem = error.message;
            return {};
        }
    }
    // The first line that matches decides: this role gives its password, everyone else is
    // trusted as before.
    const std::string hba = m_dir + "/data/pg_hba.conf";
    std::ifstream in(hba);
    std::stringstream rules;
    // The new rule goes before the old ones, since a rule behind the general trust line would
    // never be reached. The old text is read whole before the file is truncated.
    rules << "local all " << role << " scram-sha-256\n" << in.rdbuf();
    in.close();
    std::ofstream(hba, std::ios::trunc) << rules.str();
    if (!Run(m_runAs + m_bin + "/pg_ctl -D " + Quoted(m_dir + "/data") + " reload")) {
        m_problem = "the server did not reload; see " + m_dir + "/log";
        return {};
    }
    // A reload is a signal: wait until a connection without the password is refused.
    const std::string uri = "postgresql:///" + name + "?host=" + m_dir + "&user=" + role;
    // Up to 100 tries with 50 ms between them, so about five seconds of waiting.
    for (int attempt = 0; attempt < 100; ++attempt) {
        PgConnection probe;
        if (probe.Connect(uri))
            return uri;
        ::usleep(50 * 1000);
    }
    m_problem = "the server still lets " + role + " in without a password";
    return {};
}

// Built once, at the first call, and destroyed at normal exit, which lets the keeper clean up.
PostgresServer& PostgresServer::Shared() {
    static PostgresServer server;
    return server;
}
