// upgrade-serials as a person runs it, against an SQLite file: its main paths, and for each bad
// input a clear message, exit status 1 and nothing changed.
#include "linedb/LineDatabase.h"
#include "tests/linedb/LineDbFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace {

// What one finished run of the program left: its exit status and its two outputs, kept apart so
// that a test can require one of them to be empty.
struct ProgramRun {
    int status;
    std::string out;
    std::string err;
};

// Blocks until the program has ended, so a test that must act on a running program uses
// ChildProcess itself.
ProgramRun Serials(const std::vector<std::string>& arguments) {
    ChildProcess program(UPGRADE_SERIALS_PATH, arguments);
    const int status = program.Wait();
    return {status, program.Out(), program.Err()};
}

// Gives each test a new folder and database with the pool VB, numbers 1 to 5. The pool is made by
// the program itself, so a broken create fails the tests here, before their own steps.
class SerialsCli : public ::testing::Test {
protected:
    void SetUp() override {
        m_db = (m_dir / "line.db").string();
        const ProgramRun created = Serials(
            {"--db", m_db, "create", "VB", "--first", "1", "--last", "5", "--format", "VB-{:06}"});
        ASSERT_EQ(created.status, 0) << created.err;
        EXPECT_EQ(created.out, "Pool VB: 5 numbers, VB-000001 to VB-000005\n");
    }

    // The state of pool VB as one line of JSON. Taken before and after a refused command, two
    // equal texts show that the pool's counts and next number did not move.
    std::string Status() {
        const ProgramRun status = Serials({"--db", m_db, "status", "VB", "--json"});
        EXPECT_EQ(status.status, 0) << status.err;
        return status.out;
    }

    // Binary mode keeps line ends and other bytes just as given. The path is the same for each
    // call, so a new list replaces the one before it.
    std::string WriteList(const std::string& text) {
        const auto path = m_dir / "list.txt";
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    TempDir m_dir;
    std::string m_db;
};

// Builds one number of each kind by hand through the library, then reads the counts through the
// program, so the two work on the same file from two processes.
TEST_F(SerialsCli, StatusTellsEachStateAndTheNextNumber) {
    std::unique_ptr<ILineDatabase> database;
    ASSERT_FALSE(OpenLineDatabase(m_db, database));
    TakenSerial taken;
    ASSERT_FALSE(database->TakeSerial("VB", {"PC-7", "COM3", 1}, taken));
    // A failed unit under the burn policy: VB-000001 is spent and does not become free again.
    ASSERT_FALSE(database->SettleUnit(
        {"PC-7", UnitRecordJson("2026-12-16T06:45:12.345Z", "COM3", 1, "failed"), taken,
         FailurePolicy::Burn}));
    // VB-000002 is taken and not settled, so it stays reserved. That leaves 3, 4 and 5 free, with
    // VB-000003 next.
    ASSERT_FALSE(database->TakeSerial("VB", {"PC-7", "COM3", 2}, taken));
    EXPECT_EQ(Status(), "{\"pool\":\"VB\",\"free\":3,\"reserved\":1,\"reserved_by\":{\"PC-7\":1},"
                        "\"used\":0,\"burnt\":1,\"next\":\"VB-000003\"}\n");
    // Here --db comes after the command, which must work as well as before it.
    const ProgramRun text = Serials({"status", "VB", "--db", m_db});
    EXPECT_EQ(text.out, "Pool:     VB\nFree:     3\nReserved: 1 (PC-7 1)\nUsed:     0\n"
                        "Burnt:    1\nNext:     VB-000003\n");
    // The station is not running: its number is released by hand.
    const ProgramRun released = Serials({"--db", m_db, "release", "VB", "--station", "PC-7"});
    ASSERT_EQ(released.status, 0) << released.err;
    // The time of the reservation differs from run to run, so the output is checked in two pieces,
    // before and after it.
    EXPECT_NE(released.out.find("VB-000002 of pool VB, reserved by PC-7 on COM3 for unit 2 since "),
              std::string::npos)
        << released.out;
    EXPECT_NE(released.out.find(": now free\nPool VB: 1 numbers released from station PC-7\n"),
              std::string::npos)
        << released.out;
    // The released number joins the three free ones: four free and none reserved.
    EXPECT_NE(Status().find("\"free\":4,\"reserved\":0"), std::string::npos);
}

// Two units pass a day apart, the first with VB-000001 and the second with VB-000002. The filters
// by time, serial and station are then checked, each with another output form or an empty result.
TEST_F(SerialsCli, HistoryGivesTextJsonAndCsv) {
    std::unique_ptr<ILineDatabase> database;
    // The same file as a URL with its scheme; the test above opens it by its bare path.
    ASSERT_FALSE(OpenLineDatabase("sqlite:" + m_db, database));
    for (const char* time : {"2026-12-15T10:00:00.000Z", "2026-12-16T10:00:00.000Z"}) {
        TakenSerial taken;
        ASSERT_FALSE(database->TakeSerial("VB", {"PC-7", "COM3", 1}, taken));
        // Both units passed, so the first number is used up and the second take gets the next one.
        // The reuse policy would matter only for a failure.
        ASSERT_FALSE(database->SettleUnit(
            {"PC-7", UnitRecordJson(time, "COM3", 1, "passed"), taken, FailurePolicy::Reuse}));
    }
    // A date alone means its midnight in UTC, so the unit of December 15 falls out and that of
    // December 16 stays.
    const ProgramRun text = Serials({"--db", m_db, "history", "--since", "2026-12-16"});
    EXPECT_EQ(text.out, "2026-12-16T10:00:00.000Z  PC-7  COM3  1  VB-000002  passed  "
                        "Upgrade successful!\n");
    const ProgramRun json = Serials({"--db", m_db, "history", "--serial", "VB-000001", "--json"});
    std::string record = UnitRecordJson("2026-12-15T10:00:00.000Z", "COM3", 1, "passed");
    record.pop_back(); // its closing brace: the station, the pool and the serial come after
    EXPECT_EQ(json.out,
              record + ",\"station\":\"PC-7\",\"pool\":\"VB\",\"serial\":\"VB-000001\"}\n");
    const ProgramRun csv = Serials({"--db", m_db, "history", "--csv", "--station", "PC-7"});
    EXPECT_TRUE(csv.out.starts_with("station,pool,serial,time,port,device,unit,result,exit_code,"))
        << csv.out;
    // The line end before the row is part of the searched text, so the match begins at the start
    // of a row and ends at its end. Values the record lacks are empty fields, which keeps later
    // columns in place.
    EXPECT_NE(csv.out.find("\r\nPC-7,VB,VB-000002,2026-12-16T10:00:00.000Z,COM3,/dev/pts/3,1,"
                           "passed,0,end,Upgrade successful!,,,,,240630,,true,,,,12.345\r\n"),
              std::string::npos)
        << csv.out;
    // A station with no units is an empty history with its own text, not an empty output.
    EXPECT_EQ(Serials({"--db", m_db, "history", "--station", "PC-9"}).out, "No units.\n");
}

TEST_F(SerialsCli, ImportsAListAndRefusesADuplicateWithItsLine) {
    // The lines end in CR LF, as a list saved on Windows would; neither character may become part
    // of a number.
    const ProgramRun imported =
        Serials({"--db", m_db, "import", "LIST", WriteList("A-1\r\nA-2\r\n")});
    ASSERT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "Pool LIST: 2 numbers imported\n");
    const std::string before = Status();
    // The first line is good and only the second is a duplicate. If A-3 were kept, the pool would
    // count six free numbers, so the comparison below shows that the list goes in whole or not at
    // all.
    const std::string list = WriteList("A-3\nVB-000004\n");
    const ProgramRun refused = Serials({"--db", m_db, "import", "VB", list});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "upgrade-serials: " + list + ": line 2: VB-000004 is already in pool VB\n");
    EXPECT_EQ(Status(), before);
}

TEST_F(SerialsCli, BadInputIsRefusedWithExitOneAndChangesNothing) {
    // The sound command first: the database and pool work, so a refusal in the table comes from
    // the arguments of its own case.
    ASSERT_EQ(Serials({"--db", "sqlite:" + m_db, "status", "VB"}).status, 0);
    const std::string notADatabase = WriteList("just text, not SQLite, long enough to be a page");
    // Files an import must not read: one would wait for a writer for ever, one never ends.
    const std::string fifo = (m_dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The length 9 is given because the text holds a zero byte, at which a plain literal would be
    // cut short.
    const std::string withNul = (m_dir / "nul.txt").string();
    std::ofstream(withNul, std::ios::binary) << std::string("B-1\nB\0-2\n", 9);
    struct Case {
        std::vector<std::string> arguments;
        const char* message;
    };
    // The commands run in turn against the same database, and several rely on VB being there
    // unchanged. The messages are fragments, found anywhere in the error output.
    const Case cases[] = {
        {{"status", "VB"}, "--db URL is needed"},
        {{"--db", m_db}, "a command is needed"},
        {{"--db", m_db, "frobnicate"}, "frobnicate"},
        {{"--db", "mysql://host/db", "status", "VB"}, "is not a database this program knows"},
        {{"--db", m_db, "status", "NOPE"}, "there is no pool named NOPE"},
        {{"--db", m_db, "create", "VB", "--first", "9", "--last", "12"}, "exists already"},
        {{"--db", m_db, "create", "X", "--first", "1", "--last", "9", "--format", "SN"},
         "has no {} for the number"},
        {{"--db", m_db, "create", "X", "--first", "1", "--last", "9", "--format", "{}{}"},
         "has more than one {}"},
        {{"--db", m_db, "create", "X", "--first", "one", "--last", "9"},
         "--first must be a whole number"},
        {{"--db", m_db, "import", "VB", (m_dir / "missing.txt").string()}, "cannot read"},
        {{"--db", m_db, "import", "VB", WriteList("B-1\nB-1\n")},
         "line 2: B-1 is already on line 1"},
        {{"--db", m_db, "import", "VB", fifo}, "fifo is not a regular file"},
        {{"--db", m_db, "import", "VB", "/dev/zero"}, "/dev/zero is not a regular file"},
        {{"--db", m_db, "import", "VB", m_dir.Path().string()}, "is not a regular file"},
        {{"--db", m_db, "import", "VB", withNul},
         "line 2: the serial number \"B\\x00-2\" holds a space or a character that is not"},
        {{"--db", m_db, "release", "VB", "--station", "PC-7", "--on-failure", "keep"},
         "--on-failure must be reuse or burn"},
        {{"--db", m_db, "history", "--since", "yesterday"}, "--since"},
        {{"--db", m_db, "history", "--json", "--csv"}, "excludes"},
        {{"--db", notADatabase, "status", "VB"}, "is not an SQLite database"},
    };
    const std::string before = Status();
    // Four things hold for a refusal: exit status 1, the program's name in front, a message that
    // names the cause, and nothing on standard output, where a script would read results.
    for (const Case& c : cases) {
        const ProgramRun run = Serials(c.arguments);
        EXPECT_EQ(run.status, 1) << c.message << ": " << run.err;
        EXPECT_TRUE(run.err.starts_with("upgrade-serials: ")) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    EXPECT_EQ(Status(), before);
}

// A create killed in the middle (kill -9) leaves no pool a station could see, and the next create
// of the pool drops the rows it wrote and starts afresh.
TEST_F(SerialsCli, AKilledCreateLeavesNothingAndTheNextStartsAfresh) {
    // Status tells only of VB: it shows that the killed writer of another pool did not disturb
    // this one.
    const std::string before = Status();
    // Started without waiting, since it must be caught while it writes.
    ChildProcess create(UPGRADE_SERIALS_PATH,
                        {"--db", m_db, "create", "BIG", "--first", "1", "--last", "3000000"});
    // Its writer's lock appears as it starts; some batches later it is killed, long before the
    // three million numbers (many seconds of batches and pauses) are written.
    const std::filesystem::path lock = m_db + ".pool.BIG.writer.lock";
    // Looks ten times a second for at most a minute, so a slow start is waited out but a program
    // that never writes cannot hang the test.
    for (int i = 0; i < 600 && !std::filesystem::exists(lock); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(std::filesystem::exists(lock));
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    create.Signal(SIGKILL);
    create.Wait();
    // Shows that the signal ended the program. Had it finished or failed by itself first, the
    // checks below would say nothing about a killed writer.
    ASSERT_TRUE(create.Signalled()) << create.Out() << create.Err();
    // The unfinished pool gets the same answer as one that was never created.
    const ProgramRun hidden = Serials({"--db", m_db, "status", "BIG"});
    EXPECT_EQ(hidden.status, 1);
    EXPECT_EQ(hidden.err, "upgrade-serials: there is no pool named BIG\n");
    EXPECT_EQ(Status(), before);
    // The killed writer's lock must not hold up this create, nor may its rows count as an existing
    // pool.
    const ProgramRun again =
        Serials({"--db", m_db, "create", "BIG", "--first", "1", "--last", "5"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "Pool BIG: 5 numbers, 1 to 5\n");
    // Exactly five free numbers, starting at 1: rows left from the killed run would raise the
    // count. Without --format the numbers are written bare.
    const ProgramRun status = Serials({"--db", m_db, "status", "BIG", "--json"});
    EXPECT_EQ(status.out, "{\"pool\":\"BIG\",\"free\":5,\"reserved\":0,\"reserved_by\":{},"
                          "\"used\":0,\"burnt\":0,\"next\":\"1\"}\n");
}

// The socket folder is never made, so the connection fails at once and without a network. Status
// 11 lets a caller tell an unreachable server from bad input, which gives 1.
TEST_F(SerialsCli, AnUnreachableServerEndsWithEleven) {
    const ProgramRun run = Serials(
        {"--db", "postgresql:///line?host=" + (m_dir / "no-server").string(), "status", "VB"});
    EXPECT_EQ(run.status, 11);
    EXPECT_NE(run.err.find("upgrade-serials: cannot connect to postgresql:///line"),
              std::string::npos)
        << run.err;
    // The error must be a single line, although libpq's own messages can run over several.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

// Uses no fixture: help and version must answer without a database or --db.
TEST(SerialsCliHelp, HelpAndVersionAnswer) {
    const ProgramRun help = Serials({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: upgrade-serials --db URL create POOL")) << help.out;
    const ProgramRun version = Serials({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("upgrade-serials (")) << version.out;
}

} // namespace
