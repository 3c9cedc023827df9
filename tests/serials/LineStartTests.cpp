// The line's database as the programs meet it at start, each run as a real process: the exit a
// service manager acts on (11: the database is not there yet, start again later; 1: the input is
// wrong, starting again cannot help), and no password of the URL or of PGPASSWORD in anything
// they print or record.
#include "linedb/LineDatabase.h"
#include "linedb/PasswordMask.h"
#include "tests/linedb/PostgresServer.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ImageBytes.h"
#include "tests/support/LinkedDeviceSim.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kBadInput = 1;
constexpr int kDatabaseLost = 11;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The three ways the line meets its database at start: one upgrade, a station watching its
// port, and the pool's own program.
enum class Program { SingleRun, Station, Serials };

std::string ProgramName(Program program) {
    switch (program) {
    case Program::SingleRun:
        return "upgrade-cli";
    case Program::Station:
        return "upgrade-cli --watch";
    case Program::Serials:
        return "upgrade-serials";
    }
    return "";
}

constexpr Program kPrograms[] = {Program::SingleRun, Program::Station, Program::Serials};

// A folder with an image and a report path, and the programs run against a database URL with the
// pool VB. Everything in the folder may be read by anyone, so that a run as another user sees it.
class LineFolder {
public:
    explicit LineFolder(std::uint32_t payloadBytes = 3000) {
        m_image = m_dir.Write("image.bin", MakeImageBytes(payloadBytes));
        fs::permissions(m_dir.Path(), fs::perms::all);
    }

    const TempDir& Dir() const { return m_dir; }
    fs::path Report() const { return m_dir / "units.jsonl"; }

    // The program's arguments for url; pool names the pool the run draws from.
    std::vector<std::string> Arguments(Program program, const std::string& url,
                                       const std::string& pool = "VB") const {
        if (program == Program::Serials)
            return {"--db", url, "status", pool};
        std::vector<std::string> arguments = {
            "--port", "COM1",      "--station", "PC-7",     "--db",
            url,      "--serials", pool,        "--report", Report().string()};
        if (program == Program::Station)
            arguments.push_back("--watch");
        arguments.push_back(m_image.string());
        return arguments;
    }

    // Runs the program; with prefix (setpriv ...) in front of it when one is given.
    CommandResult Run(Program program, const std::vector<std::string>& arguments,
                      std::vector<std::string> environment = {},
                      std::vector<std::string> prefix = {}) const {
        const std::string path =
            program == Program::Serials ? UPGRADE_SERIALS_PATH : UPGRADE_CLI_PATH;
        environment.push_back("UPGRADE_PORT_DIR=" + m_dir.Path().string());
        if (prefix.empty())
            return RunCommand(path, arguments, environment, 60s);
        std::vector<std::string> words(prefix.begin() + 1, prefix.end());
        words.push_back(path);
        words.insert(words.end(), arguments.begin(), arguments.end());
        return RunCommand(prefix.front(), words, environment, 60s);
    }

private:
    TempDir m_dir;
    fs::path m_image;
};

// An SQLite file with the pool VB in it, made by the library the programs use.
std::string MakeSqliteLine(const fs::path& path) {
    const std::string url = "sqlite:" + path.string();
    std::unique_ptr<ILineDatabase> database;
    EXPECT_FALSE(OpenLineDatabase(url, database));
    if (database) {
        EXPECT_FALSE(database->CreatePool({"VB", "VB-{:06}", 1, 9}));
    }
    return url;
}

// One start-up case: the URL (made in the folder), the pool, and the exit every program must end
// with; asUser is a user id to run as (0: as the test runs).
struct StartCase {
    const char* what;
    std::function<std::string(const LineFolder&)> makeUrl;
    int exitCode;
    const char* message; // what the one line on standard error must hold
    std::string pool = "VB";
    uid_t asUser = 0;
};

// Each program with each case: the exit code, one line on standard error that names the cause,
// nothing on standard output, no record.
void RunStartCases(const std::vector<StartCase>& cases) {
    for (const StartCase& c : cases) {
        LineFolder folder;
        const std::string url = c.makeUrl(folder);
        std::vector<std::string> prefix;
        if (c.asUser != 0)
            prefix = {"/usr/bin/setpriv", "--reuid=" + std::to_string(c.asUser),
                      "--regid=" + std::to_string(c.asUser), "--clear-groups"};
        for (const Program program : kPrograms) {
            SCOPED_TRACE(std::string(c.what) + ", " + ProgramName(program));
            const CommandResult run =
                folder.Run(program, folder.Arguments(program, url, c.pool), {}, prefix);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            EXPECT_EQ(run.out.find("Connecting"), std::string::npos) << run.out;
            EXPECT_EQ(ReadFile(folder.Report()), "");
        }
    }
}

// A user other than root, for a file that root would write whatever its mode says; 0 when the
// tests run as such a user already (chmod alone then makes a file read-only).
uid_t UnprivilegedUser() {
    return ::geteuid() == 0 ? 65534 : 0; // nobody
}

TEST(LineStart, ADatabaseOutOfReachEndsWithElevenAndBadInputWithOne) {
    const std::vector<StartCase> cases = {
        {"no server on the socket",
         [](const LineFolder& f) {
             return "postgresql:///line?host=" + (f.Dir() / "no-server").string();
         },
         kDatabaseLost, "cannot connect to postgresql:///line"},
        {"no server on the TCP port",
         [](const LineFolder&) {
             return std::string("postgresql://127.0.0.1:9/line?connect_timeout=10");
         },
         kDatabaseLost, "cannot connect to postgresql://127.0.0.1:9/line"},
        // SQLite keeps a WAL database's shared memory in a file beside it; where a folder stands
        // in its way, nobody, root included, can read or write the database.
        {"an SQLite file whose shared-memory file cannot be made",
         [](const LineFolder& f) {
             const std::string url = MakeSqliteLine(f.Dir() / "line.db");
             fs::remove(f.Dir() / "line.db-shm");
             fs::remove(f.Dir() / "line.db-wal");
             fs::create_directory(f.Dir() / "line.db-shm");
             return url;
         },
         kDatabaseLost, "attempt to write a readonly database"},
        {"a read-only SQLite file",
         [](const LineFolder& f) {
             const std::string url = MakeSqliteLine(f.Dir() / "line.db");
             fs::permissions(f.Dir() / "line.db", fs::perms::owner_read | fs::perms::group_read |
                                                      fs::perms::others_read);
             return url;
         },
         kDatabaseLost, "line.db: it is read-only", "VB", UnprivilegedUser()},
        // The operator's input: starting again cannot mend it.
        {"a URL of no known kind", [](const LineFolder&) { return std::string("mysql://db/line"); },
         kBadInput, "is not a database this program knows"},
        {"libpq's key=value form",
         [](const LineFolder&) { return std::string("host=db.example.lan dbname=line"); },
         kBadInput, "is not a database this program knows"},
        {"a path through a folder that does not exist",
         [](const LineFolder& f) { return (f.Dir() / "no-folder" / "line.db").string(); },
         kBadInput, "cannot open the SQLite database"},
        // Some other file given for the database: the path is wrong, not the database away.
        {"a file that is no SQLite database",
         [](const LineFolder& f) {
             std::ofstream(f.Dir() / "notes.txt") << "this is no database, only some text\n";
             return (f.Dir() / "notes.txt").string();
         },
         kBadInput, "is not an SQLite database"},
        {"a pool that does not exist",
         [](const LineFolder& f) { return MakeSqliteLine(f.Dir() / "line.db"); }, kBadInput,
         "there is no pool named NOPE", "NOPE"},
        {"a database of a newer schema",
         [](const LineFolder& f) {
             const std::string url = MakeSqliteLine(f.Dir() / "line.db");
             EXPECT_EQ(RunQuietly("/usr/bin/sqlite3", {(f.Dir() / "line.db").string(),
                                                       "UPDATE schema_version SET version = 99"}),
                       0);
             return url;
         },
         kBadInput, "newer than this program's"},
    };
    RunStartCases(cases);
}

// The line's own server, stopped: the state a station meets when it boots before the server.
TEST(LineStartPostgres, AStoppedServerEndsWithElevenAndAMissingPoolWithOne) {
    PostgresServer& server = PostgresServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Problem();
    const std::string url = server.NewDatabase();
    {
        std::unique_ptr<ILineDatabase> database;
        ASSERT_FALSE(OpenLineDatabase(url, database));
        ASSERT_FALSE(database->CreatePool({"VB", "VB-{:06}", 1, 9}));
    }
    const auto given = [url](const LineFolder&) { return url; };
    RunStartCases(
        {{"a pool that does not exist", given, kBadInput, "there is no pool named NOPE", "NOPE"}});
    server.Stop();
    RunStartCases({{"the server stopped", given, kDatabaseLost, "cannot connect to"}});
    ASSERT_TRUE(server.Start()) << server.Problem();
}

// How the masking function shows each form of URL, and what it keeps of the rest.
TEST(PasswordMask, EveryFormOfPasswordIsMaskedAndTheRestKept) {
    struct Case {
        const char* url;
        const char* shown;
    };
    const Case cases[] = {
        {"postgresql://line:SECRET@db.lan:5432/line", "postgresql://line:...@db.lan:5432/line"},
        {"postgres://line:SE/CR@ET@db.lan/line", "postgres://line:...@db.lan/line"},
        {"postgresql://line:a?b@db/line", "postgresql://line:...@db/line"},
        {"postgresql://line@db.lan/line", "postgresql://line@db.lan/line"},
        {"postgresql://db.lan:5432/line", "postgresql://db.lan:5432/line"},
        {"postgresql://x@/x?host=/nonexistent&password=SECRET2",
         "postgresql://x@/x?host=/nonexistent&password=..."},
        {"postgresql:///x?PassWord=SECRET&host=/run", "postgresql:///x?PassWord=...&host=/run"},
        {"postgresql:///x?pass%77ord=SECRET&host=/run", "postgresql:///x?pass%77ord=...&host=/run"},
        {"postgresql:///x?password=&user=a", "postgresql:///x?password=...&user=a"},
        {"postgresql://u:P1@h/x?password=P2", "postgresql://u:...@h/x?password=..."},
        {"mysql://u:SECRET@h/x", "mysql://u:...@h/x"},
        {"host=db password=SECRET dbname=line", "host=db password=... dbname=line"},
        {"host=db password = 'SE CR\\'ET' user=a", "host=db password = ... user=a"},
        {"host=db PASSWORD=SECRET", "host=db PASSWORD=..."},
        {"/srv/line/line.db", "/srv/line/line.db"},
        {"sqlite:/srv/line.db", "sqlite:/srv/line.db"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UrlWithoutPassword(c.url), c.shown) << c.url;
}

TEST(PasswordMask, AMessageLosesEveryPasswordTypedOrDecoded) {
    ASSERT_EQ(::unsetenv("PGPASSWORD"), 0);
    const std::string url = "postgresql://u:TYPED%21@h/x?password=SEC%52ET";
    EXPECT_EQ(MessageWithoutPasswords("TYPED%21 TYPED! SEC%52ET SECRET kept", url),
              "... ... ... ... kept");
    ASSERT_EQ(::setenv("PGPASSWORD", "FROMENV", 1), 0);
    EXPECT_EQ(MessageWithoutPasswords("db FROMENV said FROMENV", "postgresql://h/x"),
              "db ... said ...");
    ASSERT_EQ(::unsetenv("PGPASSWORD"), 0);
    EXPECT_EQ(MessageWithoutPasswords("db FROMENV", "postgresql://h/x"), "db FROMENV");
}

// A URL or an environment that holds a secret, run through upgrade-cli (one unit and a station)
// and upgrade-serials: the secret is in nothing they print or record, and each run said what
// failed (shown holds a piece of the message that is there only when the URL was shown).
struct SecretCase {
    const char* what;
    std::string url;
    std::string secret;
    std::vector<std::string> environment;
    std::string shown;
    int exitCode = kDatabaseLost;
};

void RunSecretCases(const std::vector<SecretCase>& cases) {
    LineFolder folder;
    for (const SecretCase& c : cases) {
        for (const Program program : kPrograms) {
            SCOPED_TRACE(std::string(c.what) + ", " + ProgramName(program));
            const CommandResult run =
                folder.Run(program, folder.Arguments(program, c.url), c.environment);
            EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
            EXPECT_NE(run.err.find(c.shown), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find(c.secret), std::string::npos) << run.err;
            EXPECT_EQ(run.out.find(c.secret), std::string::npos) << run.out;
            EXPECT_EQ(ReadFile(folder.Report()).find(c.secret), std::string::npos);
        }
    }
}

TEST(LineSecrets, NoProgramShowsAPasswordOfTheUrlOrTheEnvironment) {
    const std::string socket = "?host=/nonexistent";
    RunSecretCases({
        {"the user's password",
         "postgresql://x:SECRET1@/x" + socket,
         "SECRET1",
         {},
         "postgresql://x:...@/x?host=/nonexistent"},
        {"password= in the query",
         "postgresql://x@/x" + socket + "&password=SECRET2",
         "SECRET2",
         {},
         "postgresql://x@/x?host=/nonexistent&password=..."},
        {"PASSWORD= in the query",
         "postgresql://x@/x" + socket + "&PASSWORD=SECRET3",
         "SECRET3",
         {},
         "&PASSWORD=...",
         kBadInput},
        {"a percent-encoded key",
         "postgresql://x@/x" + socket + "&pass%77ord=SECRET4",
         "SECRET4",
         {},
         "&pass%77ord=..."},
        {"a percent-encoded password",
         "postgresql://x@/x" + socket + "&password=SEC%52ET5",
         "SEC%52ET5",
         {},
         "&password=..."},
        {"the same, decoded",
         "postgresql://x@/x" + socket + "&password=SEC%52ET6",
         "SECRET6",
         {},
         "&password=..."},
        // libpq quotes a token it cannot decode back in its message.
        {"a password libpq cannot decode",
         "postgresql://x@/x" + socket + "&password=SECRET7%zz",
         "SECRET7",
         {},
         "invalid percent-encoded token",
         kBadInput},
        {"libpq's key=value form",
         "host=/nonexistent password=SECRET8",
         "SECRET8",
         {},
         "password=...",
         kBadInput},
        {"PGPASSWORD's value in the URL",
         "postgresql://x@/SECRET9" + socket,
         "SECRET9",
         {"PGPASSWORD=SECRET9"},
         "cannot connect to postgresql://x@/..."},
    });
}

// A server that asks for the password: a wrong one, a right one from PGPASSWORD or the query and
// a database that is not there, a right one and a pool that is not there. The server's own
// messages (authentication failed, no such database) must not carry the secret either.
TEST(LineSecretsPostgres, AServerThatAsksForThePasswordHearsItButNoMessageShowsIt) {
    PostgresServer& server = PostgresServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Problem();
    const std::string password = "Scram-Secret-42";
    const std::string url = server.NewPasswordDatabase("station_start", password);
    ASSERT_FALSE(url.empty()) << server.Problem();
    {
        std::unique_ptr<ILineDatabase> database;
        ASSERT_FALSE(OpenLineDatabase(url + "&password=" + password, database));
        ASSERT_FALSE(database->CreatePool({"VB", "VB-{:06}", 1, 9}));
    }
    // The same server and role, another database.
    const auto withDatabase = [&url](const std::string& name) {
        const std::size_t begin = url.find(":///") + 4;
        return url.substr(0, begin) + name + url.substr(url.find('?'));
    };
    std::string wrongUser = url;
    wrongUser.replace(wrongUser.find(":///"), 4, "://station_start:Wrong-Secret-7@/");
    const std::string missing = withDatabase("nodb");
    RunSecretCases({
        {"a wrong password in the user part",
         wrongUser,
         "Wrong-Secret-7",
         {},
         "password authentication failed"},
        {"a wrong password from PGPASSWORD",
         url,
         "Wrong-Secret-8",
         {"PGPASSWORD=Wrong-Secret-8"},
         "password authentication failed"},
        {"the right password in the query, no such database",
         missing + "&password=" + password,
         password,
         {},
         "does not exist"},
        {"the right password from PGPASSWORD, no such database",
         missing,
         password,
         {"PGPASSWORD=" + password},
         "does not exist"},
    });
    // Past the server's door: the right password and a pool that is not there.
    LineFolder folder;
    for (const Program program : kPrograms) {
        SCOPED_TRACE(ProgramName(program));
        const CommandResult run =
            folder.Run(program, folder.Arguments(program, url + "&password=" + password, "NOPE"));
        EXPECT_EQ(run.exitCode, kBadInput) << run.err;
        EXPECT_NE(run.err.find("there is no pool named NOPE"), std::string::npos) << run.err;
        EXPECT_EQ((run.out + run.err).find(password), std::string::npos) << run.err;
    }
}

// The server goes away in the middle of a unit of a station that gave its password in the URL:
// the station tells of the database lost, and of its reconnection attempts, without it.
TEST(LineSecretsPostgres, ADatabaseLostMidUnitIsToldWithoutThePassword) {
    PostgresServer& server = PostgresServer::Shared();
    ASSERT_TRUE(server.Running()) << server.Problem();
    const std::string password = "Mid-Unit-Secret-5";
    const std::string url =
        server.NewPasswordDatabase("station_run", password) + "&password=" + password;
    ASSERT_NE(url.find("station_run"), std::string::npos) << server.Problem();
    {
        std::unique_ptr<ILineDatabase> database;
        ASSERT_FALSE(OpenLineDatabase(url, database));
        ASSERT_FALSE(database->CreatePool({"VB", "VB-{:06}", 1, 9}));
    }
    LineFolder folder(200 * 1024);
    LinkedDeviceSim device(DEVICE_SIM_PATH, LinkedDeviceSim::ComLink(folder.Dir().Path(), 1),
                           folder.Dir() / "received.bin", {"--baud", "115200"});
    ASSERT_TRUE(device.Ready()) << device.Err();
    ChildOptions options;
    options.environment = {"UPGRADE_PORT_DIR=" + folder.Dir().Path().string()};
    ChildProcess station(UPGRADE_CLI_PATH, folder.Arguments(Program::Station, url), options);
    ASSERT_TRUE(station.WaitForOut("COM1: Upgrading....", 30s)) << station.Out() << station.Err();
    server.Stop();
    const int code = station.Wait(120s);
    ASSERT_TRUE(server.Start()) << server.Problem();
    EXPECT_EQ(code, kDatabaseLost) << station.Err();
    EXPECT_NE(station.Err().find("the line's database was lost"), std::string::npos)
        << station.Err();
    EXPECT_NE(station.Err().find("&password=..."), std::string::npos) << station.Err();
    const std::string report = ReadFile(folder.Report());
    EXPECT_NE(report.find("\"serial\":\"VB-000001\""), std::string::npos) << report;
    for (const std::string& text : {station.Out(), station.Err(), report})
        EXPECT_EQ(text.find(password), std::string::npos) << text;
}

} // namespace
