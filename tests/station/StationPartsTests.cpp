// The station's own parts without a line: the payload hash, the record's JSON line, and the
// report file under appends from many threads.
#include "common/Sha256.h"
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

std::string Sha256Hex(const std::string& message, std::size_t pieceSize) {
    CSha256 hash;
    for (std::size_t at = 0; at < message.size(); at += pieceSize) {
        const std::size_t n = std::min(pieceSize, message.size() - at);
        hash.Update(reinterpret_cast<const std::uint8_t*>(message.data() + at), n);
    }
    return CSha256::ToHex(hash.Finish());
}

TEST(Sha256, KnownVectorsWhateverThePieces) {
    struct Vector {
        std::string message;
        const char* digest;
    };
    const Vector vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        // Around the padding: the length fits the last block (55), needs one more (56, 119),
        // or the message fills a block exactly (64).
        {std::string(55, 'q'), "85528b5baff5639cb8e7daca79d085ac29ac0978e873ed7527158616b2b6c379"},
        {std::string(56, 'q'), "f8ce2f8d6990c639668fe404262f35ed72d8bb145ad6bae786af7284447386df"},
        {std::string(64, 'q'), "ee8e658590c9a5e119400a774415a01db104de1ee6e2c29ec69aa73ef46544d2"},
        {std::string(119, 'q'), "c8bc8a6e9626586bb888ad131d44ed2bd37fc608e902904ade3c566c4208e6ca"},
    };
    for (const Vector& v : vectors) {
        for (const std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{1024}}) {
            SCOPED_TRACE(std::to_string(v.message.size()) + " bytes in pieces of " +
                         std::to_string(piece));
            EXPECT_EQ(Sha256Hex(v.message, piece), v.digest);
        }
    }
}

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
    record.retries = 3;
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
        "version", "profile", "retries",     "baud",          "seconds"};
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
    EXPECT_EQ(json["retries"], 3);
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

} // namespace
