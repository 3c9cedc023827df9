// The station's own parts without a line: the tallies, the record's JSON line, and the report
// file under appends from many threads.
#include "station/StationTally.h"
#include "station/UnitRecord.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

UnitRecord SampleRecord() {
    UnitRecord record;
    record.time = std::chrono::sys_days{std::chrono::year{2026} / 3 / 9} + std::chrono::hours{7} +
                  std::chrono::minutes{5} + std::chrono::seconds{9} + std::chrono::milliseconds{42};
    record.port = "COM3";
    record.device = "/dev/ttyUSB\"0\\";
    record.unit = 17;
    record.result = UnitResult::Failed;
    record.exitCode = 6;
    record.stage = UnitStage::Data;
    record.status = "Error occurs!";
    record.bytesAcked = 4096;
    record.payloadBytes = 102400;
    record.payloadSha256 = std::string(64, 'a');
    record.image = "fw \xC3\xA9.bin";
    record.version = 240630;
    record.tolerant = true;
    record.baud = 921600;
    record.seconds = 1.23456;
    return record;
}

TEST(UnitRecordLine, OneJsonObjectOnOneLineWithEveryField) {
    const std::string line = FormatUnitRecord(SampleRecord());
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line";

    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(line);
    const std::vector<std::string> fields = {
        "time",    "port",    "device",      "unit",          "result",         "exit_code",
        "stage",   "status",  "bytes_acked", "payload_bytes", "payload_sha256", "image",
        "version", "profile", "baud",        "seconds"};
    std::vector<std::string> keys;
    for (const auto& item : json.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, fields);
    EXPECT_EQ(json["time"], "2026-03-09T07:05:09.042Z");
    EXPECT_EQ(json["device"], "/dev/ttyUSB\"0\\");
    EXPECT_EQ(json["unit"], 17);
    EXPECT_EQ(json["result"], "failed");
    EXPECT_EQ(json["exit_code"], 6);
    EXPECT_EQ(json["stage"], "data");
    EXPECT_EQ(json["bytes_acked"], 4096);
    EXPECT_EQ(json["image"], "fw \xC3\xA9.bin");
    EXPECT_EQ(json["version"], "240630");
    EXPECT_EQ(json["profile"], "tolerant");
    EXPECT_EQ(json["baud"], 921600);
    EXPECT_DOUBLE_EQ(json["seconds"].get<double>(), 1.235);

    UnitRecord early = SampleRecord();
    early.version = 150100; // the leading zero of 2015 stays
    EXPECT_EQ(nlohmann::json::parse(FormatUnitRecord(early))["version"], "150100");
    early.version.reset();
    early.tolerant = false;
    early.result = UnitResult::Interrupted;
    const auto plain = nlohmann::json::parse(FormatUnitRecord(early));
    EXPECT_TRUE(plain["version"].is_null());
    EXPECT_EQ(plain["profile"], "strict");
    EXPECT_EQ(plain["result"], "interrupted");
}

TEST(UnitReport, AppendsWholeLinesFromManyThreadsAndRefusesAnUnwritablePath) {
    TempDir dir;
    const std::string path = (dir / "report.jsonl").string();
    {
        std::ofstream(path) << "{\"earlier\":true}\n"; // appended to, never truncated
    }
    CUnitReport report;
    std::string problem;
    ASSERT_TRUE(report.Open(path, problem)) << problem;

    constexpr int kThreads = 8;
    constexpr int kUnitsEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&report, t] {
            UnitRecord record = SampleRecord();
            record.port = "COM" + std::to_string(t + 1);
            record.status = std::string(3000, 'x'); // longer than a pipe's atomic write
            for (int u = 0; u < kUnitsEach; ++u) {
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
    std::vector<bool> seen(kThreads * kUnitsEach + 1, false);
    int nLines = 0;
    while (std::getline(in, line)) {
        ++nLines;
        const auto json = nlohmann::json::parse(line); // a torn line would not parse
        seen[json["unit"].get<std::size_t>()] = true;
    }
    EXPECT_EQ(nLines, kThreads * kUnitsEach);
    EXPECT_EQ(std::count(seen.begin() + 1, seen.end(), true), kThreads * kUnitsEach);

    CUnitReport unwritable;
    EXPECT_FALSE(unwritable.Open((dir / "no-such-dir" / "r.jsonl").string(), problem));
    EXPECT_NE(problem.find("No such file"), std::string::npos) << problem;
}

// Each finished unit counts once for its port and once for the run, and the tallies handed out
// with it include it.
TEST(TallyBook, CountsEachUnitForItsPortAndForTheRun) {
    CTallyBook book(3);
    const std::pair<std::size_t, UnitResult> kUnits[] = {
        {0, UnitResult::Passed}, {2, UnitResult::Failed},      {0, UnitResult::Passed},
        {1, UnitResult::Passed}, {2, UnitResult::Interrupted},
    };
    StationTallies last;
    for (const auto& [port, result] : kUnits) {
        book.Started(port);
        last = book.Finished(port, result);
    }
    EXPECT_EQ(last.port.started, 2u);
    EXPECT_EQ(last.port.failed, 1u);
    EXPECT_EQ(last.port.interrupted, 1u);
    EXPECT_EQ(last.port.passed, 0u);
    EXPECT_EQ(last.run.started, 5u);
    EXPECT_EQ(last.run.passed, 3u);
    EXPECT_EQ(last.run.failed, 1u);
    EXPECT_EQ(last.run.interrupted, 1u);
    EXPECT_EQ(book.Ended(), 5u);

    book.Started(1);
    EXPECT_EQ(book.Run().started, 6u);
    EXPECT_EQ(book.Ended(), 5u); // started, not yet ended
    EXPECT_EQ(book.Finished(1, UnitResult::Passed).port.passed, 2u);
}

} // namespace
