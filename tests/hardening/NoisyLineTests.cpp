// upgrade-cli on a line that flips bits, played by device-sim --noise (bits flipped on the way to
// the device) and --noise-back (on the way back): the tolerant profile sends every spoilt block
// again and the image arrives intact; the strict one fails and never claims success. The report
// file's retries are checked against the NAKs the device counted.
#include "tests/hardening/HardeningSupport.h"
#include "tests/support/ByteChecks.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <regex>

namespace {

using namespace hardening;

struct NoiseCase {
    const char* name;
    std::uint32_t payloadSize;
    std::vector<std::string> noise; // device-sim's --noise and --noise-back
    bool tolerant;
    friend void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }
};

// "..., intact, 5 NAKs sent": the count, or -1 when the verdict has none.
long NaksSent(const std::string& verdict) {
    std::smatch match;
    static const std::regex kNaks(", ([0-9]+) NAKs sent");
    return std::regex_search(verdict, match, kNaks) ? std::stol(match[1]) : -1;
}

class NoisyLine : public ::testing::TestWithParam<NoiseCase> {};

TEST_P(NoisyLine, TolerantSendsSpoiltBlocksAgainAndStrictNeverClaimsSuccess) {
    const NoiseCase& c = GetParam();
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(c.payloadSize);
    const auto image = dir.Write("fw.bin", imageBytes);
    SimulatedDevice device(dir, c.noise);
    ASSERT_TRUE(device.Ready()) << device.process->Err();

    const auto report = dir / "units.jsonl";
    std::vector<std::string> arguments = CliArguments(device.link.string(), image, c.tolerant);
    arguments.insert(arguments.begin(), {"--report", report.string()});
    ChildProcess cli(UPGRADE_CLI_PATH, arguments);
    const int exitCode = cli.Wait(kPatience);
    const int deviceExit = device.process->Wait(kPatience);
    const std::string verdict = device.process->LastErrLine();

    std::ifstream in(report);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << cli.Out() << cli.Err();
    const auto record = nlohmann::json::parse(line);
    const long naks = NaksSent(verdict);
    ASSERT_GT(naks, 0) << "the seed must spoil something: " << verdict;

    if (c.tolerant) {
        EXPECT_EQ(exitCode, 0) << cli.Out() << cli.Err();
        EXPECT_EQ(deviceExit, 0) << device.process->Err();
        EXPECT_TRUE(SameBytes(ReadFileBytes(device.received), PayloadOf(imageBytes)));
        EXPECT_EQ(record["result"], "passed");
        const bool backNoise =
            std::find(c.noise.begin(), c.noise.end(), "--noise-back") != c.noise.end();
        // Each NAK brings one sending again; a spoilt answer brings one more after the wait.
        if (backNoise) {
            EXPECT_GE(record["retries"].get<long>(), naks) << verdict;
        } else {
            EXPECT_EQ(record["retries"].get<long>(), naks) << verdict;
        }
        EXPECT_EQ(device.process->Err().find("twice"), std::string::npos);
    } else {
        EXPECT_EQ(exitCode, 6) << cli.Out() << cli.Err();
        EXPECT_NE(cli.Out().find("Error occurs!"), std::string::npos) << cli.Out();
        EXPECT_EQ(cli.Out().find("successful"), std::string::npos) << cli.Out();
        EXPECT_EQ(deviceExit, 1) << verdict;
        EXPECT_EQ(record["result"], "failed");
        EXPECT_EQ(record["retries"], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, NoisyLine,
    ::testing::Values(NoiseCase{"Tolerant64KiB", 64 * 1024, {"--noise", "1e-5:3"}, true},
                      NoiseCase{"Tolerant1MiB", 1024 * 1024, {"--noise", "1e-5:5"}, true},
                      NoiseCase{"TolerantBothWays64KiB",
                                64 * 1024,
                                {"--noise", "1e-5:3", "--noise-back", "1e-5:8"},
                                true},
                      NoiseCase{"Strict64KiB", 64 * 1024, {"--noise", "1e-5:3"}, false},
                      NoiseCase{"StrictBothWays64KiB",
                                64 * 1024,
                                {"--noise", "1e-5:3", "--noise-back", "1e-5:8"},
                                false}),
    [](const auto& row) { return std::string(row.param.name); });

} // namespace
