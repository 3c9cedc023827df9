// The line's database on Windows: upgrade-serials.exe with SQLite compiled in keeps a pool in a
// file that the Linux upgrade-serials reads as it is (and the other way round), refuses what
// this build cannot open, and a station's claim on its name holds until its process dies.
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"
#include "tests/windows/WineSession.h"
#include "tests/windows/WineTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;

// upgrade-serials.exe under Wine, and the Linux upgrade-serials, on one SQLite file. Standard
// output comes as it is: the two write the same bytes.
class CSerialsOnBoth {
public:
    CSerialsOnBoth(const CWineSession& session, std::filesystem::path database)
        : m_session(session), m_database(std::move(database)) {}

    CommandResult Windows(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(),
                         {"--db", "sqlite:" + CWineSession::WindowsPath(m_database)});
        return m_session.Run(m_session.WindowsBuildFile("serials-cli/upgrade-serials.exe"),
                             arguments);
    }

    CommandResult Linux(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--db", m_database.string()});
        return RunCommand(UPGRADE_SERIALS_PATH, arguments);
    }

private:
    const CWineSession& m_session;
    std::filesystem::path m_database;
};

std::string StatusJson(const char* pool, int nFree, int nReserved, const char* reservedBy,
                       const char* next) {
    return std::string("{\"pool\":\"") + pool + "\",\"free\":" + std::to_string(nFree) +
           ",\"reserved\":" + std::to_string(nReserved) + ",\"reserved_by\":" + reservedBy +
           ",\"used\":0,\"burnt\":0,\"next\":\"" + next + "\"}\n";
}

// Names outside every ANSI code page, for the database and the list: only the wide command line
// and SQLite's UTF-8 file names carry them.
TEST_F(WineTest, SerialsExeKeepsAPoolThatLinuxReads) {
    TempDir dir;
    const CSerialsOnBoth serials(s_session, dir / "линия-Ω.db");

    CommandResult result =
        serials.Windows({"create", "VB", "--first", "1", "--last", "500", "--format", "VB-{:06}"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Pool VB: 500 numbers, VB-000001 to VB-000500\n");

    std::ofstream(dir / "список.txt") << "A-0001\nA-0002\nA-0003\nA-0004\n";
    result = serials.Windows({"import", "LIST", CWineSession::WindowsPath(dir / "список.txt")});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, "Pool LIST: 4 numbers imported\n");
    // A number the pool holds already: refused with its line, and nothing of the file goes in.
    std::ofstream(dir / "more.txt") << "A-0005\nA-0006\nA-0002\n";
    result = serials.Windows({"import", "LIST", CWineSession::WindowsPath(dir / "more.txt")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("line 3: A-0002 is already in pool LIST"), std::string::npos)
        << result.err;

    result = serials.Windows({"status", "VB", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, StatusJson("VB", 500, 0, "{}", "VB-000001"));

    // The same file on Linux: the same counts.
    for (const auto& [pool, expected] :
         {std::pair{"VB", StatusJson("VB", 500, 0, "{}", "VB-000001")},
          std::pair{"LIST", StatusJson("LIST", 4, 0, "{}", "A-0001")}}) {
        result = serials.Linux({"status", pool, "--json"});
        EXPECT_EQ(result.exitCode, 0) << pool << ": " << result.err;
        EXPECT_EQ(result.out, expected) << pool;
    }
    // The same bytes on both, line ends too: CSV's own "\r\n", "\n" for everything else.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"status", "LIST"},
                                                    std::vector<std::string>{"history", "--csv"}}) {
        const CommandResult onWindows = serials.Windows(command);
        const CommandResult onLinux = serials.Linux(command);
        EXPECT_EQ(onWindows.exitCode, 0) << command[0] << ": " << onWindows.err;
        EXPECT_EQ(onWindows.out, onLinux.out) << command[0];
    }
    // And back: a pool made on Linux, read on Windows.
    result = serials.Linux({"create", "LX", "--first", "7", "--last", "9"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    result = serials.Windows({"status", "LX", "--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, StatusJson("LX", 3, 0, "{}", "7"));
}

// What this build cannot open is refused before anything else happens, with exit 1.
TEST_F(WineTest, SerialsExeRefusesDatabasesItCannotOpen) {
    struct Case {
        const char* url;
        const char* says;
    };
    const Case kCases[] = {
        {"postgresql://line@db.example.lan/line", "has no PostgreSQL client"},
        {"postgres://localhost/line", "has no PostgreSQL client"},
        {"mysql://localhost/line", "is not a database this program knows"},
    };
    for (const Case& c : kCases) {
        const CommandResult result =
            s_session.Run(s_session.WindowsBuildFile("serials-cli/upgrade-serials.exe"),
                          {"--db", c.url, "status", "VB"});
        EXPECT_EQ(result.exitCode, 1) << c.url << ": " << result.err;
        EXPECT_EQ(result.out, "") << c.url;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << c.url << ": " << result.err;
    }
}

// ProcessFileLock and the claim of a station's name, checked inside one Windows process.
TEST_F(WineTest, LineDatabaseChecksPass) {
    TempDir dir;
    // A link for the checks of another path to the database: Wine makes none of its own.
    std::filesystem::create_symlink("линия.db", dir / "alias.db");
    const CommandResult result =
        s_session.Run(s_session.WindowsBuildFile("tests/windows/linedb-checks.exe"),
                      {CWineSession::WindowsPath(dir.Path())});
    ExpectAllChecksPassed(result, "linedb-checks.exe");
}

// A station process holds its name until it dies; killed, it leaves its number reserved, and
// upgrade-serials.exe settles it once the station is gone.
TEST_F(WineTest, StationNameIsHeldUntilItsProcessDies) {
    TempDir dir;
    const auto database = dir / "line.db";
    const CSerialsOnBoth serials(s_session, database);
    ASSERT_EQ(
        serials.Windows({"create", "VB", "--first", "1", "--last", "10", "--format", "VB-{:06}"})
            .exitCode,
        0);

    const auto checks = s_session.WindowsBuildFile("tests/windows/linedb-checks.exe");
    const std::string url = "sqlite:" + CWineSession::WindowsPath(database);
    auto station = s_session.Launch(checks, {"hold", url, "PC-7", "VB"});
    ASSERT_TRUE(station->WaitForOut("holding VB-000001", 60s)) << station->Out() << station->Err();

    // Refused at once; one that wrongly got the name would hold it until the deadline.
    const CommandResult second = s_session.Run(checks, {"hold", url, "PC-7", "VB"}, 30s);
    EXPECT_EQ(second.exitCode, 1) << second.out;
    EXPECT_NE(second.err.find("a station named PC-7 is running"), std::string::npos) << second.err;
    CommandResult result = serials.Windows({"release", "VB", "--station", "PC-7"});
    EXPECT_EQ(result.exitCode, 1) << result.out;
    EXPECT_NE(result.err.find("station PC-7 is running"), std::string::npos) << result.err;

    station->Signal(SIGKILL);
    station->Wait();
    result = serials.Windows({"status", "VB", "--json"});
    EXPECT_EQ(result.out, StatusJson("VB", 9, 1, "{\"PC-7\":1}", "VB-000002")) << result.err;

    result = serials.Windows({"release", "VB", "--station", "PC-7"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("VB-000001 of pool VB, reserved by PC-7 on COM3 for unit 1 since "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Pool VB: 1 numbers released from station PC-7\n"), std::string::npos)
        << result.out;
    result = serials.Windows({"status", "VB", "--json"});
    EXPECT_EQ(result.out, StatusJson("VB", 10, 0, "{}", "VB-000001")) << result.err;
}

} // namespace
