// The station's own parts without a line: the tallies, the record's JSON line, and the report
// file under appends from many threads.
#include "station/StationTally.h"
#include "station/UnitRecord.h"
#include "station/UnitReport.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>

#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Checks how the outcome of a unit is written down and counted. FormatUnitRecord turns a record
// into one JSON line, CUnitReport appends such lines to a single file or to one file per UTC day,
// and CTallyBook keeps counts per port and for the run. The tests start from the filled record
// built here and change the fields they need. Those that append open the report first and read the
// file back after the writers are done, so that a torn, glued or lost line shows up as a parse
// error, a wrong count or a missing unit number.
UnitRecord SampleRecord() {
    UnitRecord record;
    // Month, day, hour, minute and second have one digit and the milliseconds two, so the expected
    // "2026-03-09T07:05:09.042Z" also proves the zero padding.
    record.time = std::chrono::sys_days{std::chrono::year{2026} / 3 / 9} + std::chrono::hours{7} +
                  std::chrono::minutes{5} + std::chrono::seconds{9} + std::chrono::milliseconds{42};
    record.station = "PC-7";
    record.port = "COM3";
    // The quote and the backslash must be escaped in the line, or it would not parse back to the
    // same path.
    record.device = "/dev/ttyUSB\"0\\";
    record.unit = 17;
    record.serial = "VB-000123";
    record.result = UnitResult::Failed;
    record.exitCode = 6;
    record.stage = UnitStage::Data;
    record.status = "Error occurs!";
    record.bytesAcked = 4096;
    record.payloadBytes = 102400;
    record.payloadSha256 = std::string(64, 'a');
    // The two escaped bytes are one valid UTF-8 character and must come through unchanged, unlike
    // the lone 0xFF in the captures below.
    record.image = "fw \xC3\xA9.bin";
    record.version = 240630;
    record.profile = "uboot";
    record.verified = false;
    record.step = "after 3";
    record.captured = {{"serial", "A1B2\xFF"}, {"ethaddr", "52:54:00:12:34:56"}};
    record.retries = 3;
    record.baud = 921600;
    record.seconds = 1.23456;
    return record;
}

TEST(UnitRecordLine, OneJsonObjectOnOneLineWithEveryField) {
    const std::string line = FormatUnitRecord(SampleRecord());
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // The first line end is also the last byte, so no field has put a raw one in the middle.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";

    // The ordered type keeps keys as they stand in the text. Plain nlohmann::json sorts them, and
    // the comparison with the field list would then say nothing about the written order.
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(line);
    const std::vector<std::string> fields = {
        "time",           "station",   "port",    "device",  "unit",        "serial",
        "result",         "exit_code", "stage",   "status",  "bytes_acked", "payload_bytes",
        "payload_sha256", "image",     "version", "profile", "verified",    "step",
        "captured",       "retries",   "baud",    "seconds"};
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, fields);
    EXPECT_EQ(json["time"], "2026-03-09T07:05:09.042Z");
    EXPECT_EQ(json["device"], "/dev/ttyUSB\"0\\");
    EXPECT_EQ(json["unit"], 17);
    EXPECT_EQ(json["station"], "PC-7");
    EXPECT_EQ(json["serial"], "VB-000123");
    EXPECT_EQ(json["result"], "failed");
    EXPECT_EQ(json["exit_code"], 6);
    EXPECT_EQ(json["stage"], "data");
    EXPECT_EQ(json["bytes_acked"], 4096);
    EXPECT_EQ(json["image"], "fw \xC3\xA9.bin");
    // The version is a number in the record but a string in the JSON.
    EXPECT_EQ(json["version"], "240630");
    EXPECT_EQ(json["profile"], "uboot");
    EXPECT_EQ(json["verified"], false);
    EXPECT_EQ(json["step"], "after 3");
    // In the order made; a byte that is no UTF-8 is replaced, and the line stays JSON.
    std::vector<std::string> captureNames;
    // The captures were made as serial, then ethaddr, which is not alphabetical, so a writer that
    // sorted its keys would fail here.
    for (const auto& item : json["captured"].items())
        captureNames.push_back(item.key());
    EXPECT_EQ(captureNames, (std::vector<std::string>{"serial", "ethaddr"}));
    // The byte 0xFF becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(json["captured"]["serial"], "A1B2\xEF\xBF\xBD");
    EXPECT_EQ(json["captured"]["ethaddr"], "52:54:00:12:34:56");
    EXPECT_EQ(json["retries"], 3);
    EXPECT_EQ(json["baud"], 921600);
    // Seconds are rounded to three decimals: 1.23456 is written as 1.235.
    EXPECT_DOUBLE_EQ(json["seconds"].get<double>(), 1.235);

    UnitRecord early = SampleRecord();
    early.version = 150100; // the leading zero of 2015 stays
    EXPECT_EQ(nlohmann::json::parse(FormatUnitRecord(early))["version"], "150100");
    // Unset optionals and an empty step become null instead of dropping out, so a reader of the
    // file still finds those keys.
    early.version.reset();
    early.profile = "strict";
    early.verified.reset();
    early.step.clear();
    early.captured.clear();
    early.serial.reset();
    early.result = UnitResult::Interrupted;
    const auto plain = nlohmann::json::parse(FormatUnitRecord(early));
    EXPECT_TRUE(plain["version"].is_null());
    EXPECT_EQ(plain["profile"], "strict");
    EXPECT_TRUE(plain["verified"].is_null());
    EXPECT_TRUE(plain["step"].is_null());
    EXPECT_TRUE(plain["serial"].is_null()) << "a run without a pool";
    EXPECT_TRUE(plain["captured"].is_object() && plain["captured"].empty())
        << "a profile that captures nothing has an empty object";
    EXPECT_EQ(plain["result"], "interrupted");
    EXPECT_FALSE(plain.contains("captured_cut")) << "only a record with a cut capture has it";
}

// A capture cut at the most of a line that is searched is named as cut, right after the
// captures; the others stand as they are.
TEST(UnitRecordLine, NamesTheCapturesThatWereCut) {
    UnitRecord record = SampleRecord();
    record.captured = {{"serial", "A1B2"}, {"banner", std::string(4088, 'x')}};
    // The record itself names the cut capture. Its 4088 characters come back in full below, so
    // formatting shortens nothing further.
    record.capturedCut = {"banner"};
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(FormatUnitRecord(record));
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    const auto captured = std::find(keys.begin(), keys.end(), "captured");
    ASSERT_NE(captured, keys.end());
    // Guards the dereference of the next key in case "captured" were the last one.
    ASSERT_NE(captured + 1, keys.end());
    EXPECT_EQ(*(captured + 1), "captured_cut");
    EXPECT_EQ(json["captured_cut"], (std::vector<std::string>{"banner"}));
    EXPECT_EQ(json["captured"]["banner"].get<std::string>().size(), 4088u);
    EXPECT_EQ(json["captured"]["serial"], "A1B2");
}

// The threads share one CUnitReport, so Append itself has to keep their lines apart.
TEST(UnitReport, AppendsWholeLinesFromManyThreadsAndRefusesAnUnwritablePath) {
    TempDir dir;
    const std::string path = (dir / "report.jsonl").string();
    {
        // The temporary stream closes at the end of this statement, so the line is in the file
        // before the report opens it.
        std::ofstream(path) << "{\"earlier\":true}\n"; // appended to, never truncated
    }
    CUnitReport report;
    std::string problem;
    ASSERT_TRUE(report.Open(path, problem)) << problem;

    constexpr int kThreads = 8;
    constexpr int kUnitsEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it while the threads run; the report is
        // shared by reference.
        threads.emplace_back([&report, t] {
            UnitRecord record = SampleRecord();
            record.port = "COM" + std::to_string(t + 1);
            record.status = std::string(3000, 'x'); // longer than a pipe's atomic write
            for (int u = 0; u < kUnitsEach; ++u) {
                // Numbers are unique across threads, from 1 to 320: thread 2 at u = 5 writes 2 *
                // 40 + 5 + 1 = 86.
                record.unit = static_cast<std::uint64_t>(t * kUnitsEach + u + 1);
                EXPECT_TRUE(report.Append(record));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    report.Close();

    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "{\"earlier\":true}");
    // One slot more than there are units, since numbering starts at 1; slot 0 stays unused and the
    // count below skips it.
    std::vector<bool> seen(kThreads * kUnitsEach + 1, false);
    int nLines = 0;
    while (std::getline(in, line)) {
        ++nLines;
        const auto json = nlohmann::json::parse(line); // a torn line would not parse
        seen[json["unit"].get<std::size_t>()] = true;
    }
    EXPECT_EQ(nLines, kThreads * kUnitsEach);
    // 320 lines with 320 different numbers leave no room for a lost or a doubled record.
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), kThreads * kUnitsEach);

    CUnitReport unwritable;
    // Open does not create the missing folder; it fails and passes on the system's own reason.
    EXPECT_FALSE(unwritable.Open((dir / "no-such-dir" / "r.jsonl").string(), problem));
    EXPECT_NE(problem.find("No such file"), std::string::npos) << problem;
}

// Each finished unit counts once for its port and once for the run, and the tallies handed out
// with it include it; a passed unit whose verify step passed counts as verified too.
TEST(TallyBook, CountsEachUnitForItsPortAndForTheRun) {
    CTallyBook book(3);
    struct Unit {
        std::size_t port;
        UnitResult result;
        std::optional<bool> verified;
    };
    // Port 0 passes twice, once without a verified value; port 1 passes verified; port 2 fails
    // once and is interrupted once. For the run that makes 3 passed, 2 of them verified, 1 failed
    // and 1 interrupted.
    const Unit kUnits[] = {
        {0, UnitResult::Passed, true},         {2, UnitResult::Failed, false},
        {0, UnitResult::Passed, std::nullopt}, {1, UnitResult::Passed, true},
        {2, UnitResult::Interrupted, false},
    };
    for (const Unit& unit : kUnits) {
        UnitRecord record;
        record.result = unit.result;
        record.verified = unit.verified;
        book.Started(unit.port);
        book.Finished(unit.port, record);
    }
    const StationTally& lastPort = book.Port(2);
    EXPECT_EQ(lastPort.started, 2u);
    EXPECT_EQ(lastPort.failed, 1u);
    EXPECT_EQ(lastPort.interrupted, 1u);
    EXPECT_EQ(lastPort.passed, 0u);
    EXPECT_EQ(lastPort.verified, 0u);
    EXPECT_EQ(book.Run().started, 5u);
    EXPECT_EQ(book.Run().passed, 3u);
    EXPECT_EQ(book.Run().verified, 2u);
    EXPECT_EQ(book.Run().failed, 1u);
    EXPECT_EQ(book.Run().interrupted, 1u);
    EXPECT_EQ(book.Ended(), 5u);

    book.Started(1);
    EXPECT_EQ(book.Run().started, 6u);
    EXPECT_EQ(book.Ended(), 5u); // started, not yet ended
    // Port 1 already has one pass from the table, so this one brings it to 2.
    UnitRecord passed;
    passed.result = UnitResult::Passed;
    book.Finished(1, passed);
    EXPECT_EQ(book.Port(1).passed, 2u);
}

// Every line of a file, each parsed; a line that is no JSON fails the test.
std::vector<nlohmann::json> ParsedLines(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // accept reports bad JSON without throwing, so a bad line is noted and left out, and the
        // lines after it are still read.
        EXPECT_TRUE(nlohmann::json::accept(line)) << line;
        if (nlohmann::json::accept(line))
            lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

TEST(UnitReport, RefusesAtOnceAPathThatIsNotARegularFile) {
    TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string socketPath = (dir / "socket").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    // bind is what creates the socket's file. Nothing listens on it, as the file's type is all
    // that matters here.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // Linux lets /dev/full be opened and fails just the writes, so without a look at the file's
    // type the refusal would come with the first record instead of at Open. For the directory the
    // reason is the system's own text.
    struct Case {
        std::string path;
        std::string reason;
    };
    // A FIFO without a reader would hold a blocking open forever: the test would hang.
    const Case cases[] = {
        {fifo, "not a regular file (a FIFO)"},
        {"/dev/full", "not a regular file (a device)"},
        {socketPath, "not a regular file (a socket)"},
        {dir.Path().string(), "Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        CUnitReport report;
        std::string problem;
        EXPECT_FALSE(report.Open(c.path, problem));
        EXPECT_FALSE(report.IsOpen());
        EXPECT_NE(problem.find(c.path + ": " + c.reason), std::string::npos) << problem;
    }
    ::close(listener);
}

// Without the added line end the first new record would be glued to the torn text, and both would
// be unreadable. The torn line itself is kept as it was.
TEST(UnitReport, ALastLineCutShortGetsItsLineEndBeforeTheNextRecord) {
    TempDir dir;
    const std::string path = (dir / "report.jsonl").string();
    {
        std::ofstream(path) << "{\"unit\":1}\n{\"unit\":2,\"res"; // a crash mid-line
    }
    CUnitReport report;
    std::string problem;
    ASSERT_TRUE(report.Open(path, problem)) << problem;
    ASSERT_TRUE(report.Append(SampleRecord(), problem)) << problem;
    // The second append finds a complete last line and must add no line end of its own; a blank
    // line would make five lines instead of four.
    ASSERT_TRUE(report.Append(SampleRecord(), problem)) << problem;
    report.Close();

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "{\"unit\":2,\"res");
    // getline drops the line end, so it is put back before the comparison.
    EXPECT_EQ(lines[2] + "\n", FormatUnitRecord(SampleRecord()));
    EXPECT_EQ(lines[3], lines[2]);
}

TEST(UnitReport, DailyFilesTakeEachRecordByItsOwnUtcDate) {
    using namespace std::chrono;
    TempDir dir;
    CUnitReport report;
    std::string problem;
    // Takes a folder; which file is written is settled at each Append.
    ASSERT_TRUE(report.OpenDaily(dir.Path().string(), problem)) << problem;
    // A night shift: the last unit of the 16th and the first of the 17th, UTC.
    UnitRecord evening = SampleRecord();
    evening.time = sys_days{year{2026} / 12 / 16} + hours{23} + minutes{59} + seconds{59};
    evening.unit = 1;
    UnitRecord night = evening;
    // Two seconds after 23:59:59 is 00:00:01 of the next day. The date comes from the record's
    // time and not from the clock, so the result does not depend on when the test runs.
    night.time += seconds{2};
    night.unit = 2;
    ASSERT_TRUE(report.Append(evening, problem)) << problem;
    EXPECT_EQ(report.CurrentPath(), (dir / "2026-12-16.jsonl").string());
    ASSERT_TRUE(report.Append(night, problem)) << problem;
    EXPECT_EQ(report.CurrentPath(), (dir / "2026-12-17.jsonl").string());
    report.Close();

    const auto first = ParsedLines((dir / "2026-12-16.jsonl").string());
    const auto second = ParsedLines((dir / "2026-12-17.jsonl").string());
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0]["unit"], 1);
    EXPECT_EQ(first[0]["time"], "2026-12-16T23:59:59.000Z");
    EXPECT_EQ(second[0]["unit"], 2);
    EXPECT_EQ(second[0]["time"], "2026-12-17T00:00:01.000Z");
}

// Two stations sharing one file: each process appends long records (longer than a page, so that
// the kernel may split a write) as fast as it can; every line parses and none is lost.
TEST(UnitReport, TwoProcessesAppendingLongRecordsToOneFileLoseNone) {
    TempDir dir;
    const std::string path = (dir / "shared.jsonl").string();
    constexpr int kProcesses = 2;
    constexpr int kUnitsEach = 200;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child reports through its exit status, because a failed expectation in it would not
        // reach the parent's results. It leaves by _exit so that it neither runs on into the rest
        // of the test nor runs destructors, such as that of its copy of the TempDir.
        if (pid == 0) {
            // Opened after the fork, so the processes share no report object and no descriptor,
            // and just the file brings them together.
            CUnitReport report;
            std::string problem;
            bool bAll = report.Open(path, problem);
            UnitRecord record = SampleRecord();
            record.status = std::string(20000, static_cast<char>('a' + p));
            for (int u = 0; u < kUnitsEach && bAll; ++u) {
                // Process 0 writes units 1 to 200 and process 1 writes 201 to 400.
                record.unit = static_cast<std::uint64_t>(p * kUnitsEach + u + 1);
                bAll = report.Append(record, problem);
            }
            ::_exit(bAll ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        // Both children must have ended before the file is read, or records could still be on
        // their way.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    const auto lines = ParsedLines(path);
    EXPECT_EQ(lines.size(), std::size_t{kProcesses * kUnitsEach});
    std::vector<bool> seen(kProcesses * kUnitsEach + 1, false);
    for (const auto& line : lines) {
        const auto unit = line["unit"].get<std::size_t>();
        // Stops before a number out of range is used as an index.
        ASSERT_LT(unit, seen.size());
        EXPECT_FALSE(seen[unit]) << unit;
        seen[unit] = true;
        // A status of full length shows that no part of a long record was dropped, even where the
        // line still parses.
        EXPECT_EQ(line["status"].get<std::string>().size(), 20000u);
    }
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), kProcesses * kUnitsEach);
}

} // namespace
