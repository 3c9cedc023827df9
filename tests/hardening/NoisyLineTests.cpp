// upgrade-cli on a line that flips bits, played by device-sim --noise (bits flipped on the way to
// the device) and --noise-back (on the way back): the tolerant profile sends every spoilt block
// again and the image arrives intact; the strict one fails and never claims success. The report
// file's retries are checked against the NAKs the device counted.
#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "tests/hardening/HardeningSupport.h"
#include "tests/support/ByteChecks.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RbReceiver.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/SenderLine.h"
#include "tools/LineNoise.h"
#include "transfer/Blocks.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeTransfer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <regex>
#include <thread>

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
    LinkedDeviceSim device = StartDevice(dir, c.noise);
    ASSERT_TRUE(device.Ready()) << device.Err();

    const auto report = dir / "units.jsonl";
    std::vector<std::string> arguments = CliArguments(device.Link().string(), image, c.tolerant);
    arguments.insert(arguments.begin(), {"--verbose", "--report", report.string()});
    ChildProcess cli(UPGRADE_CLI_PATH, arguments);
    const int exitCode = cli.Wait(kPatience);
    const int deviceExit = device.Wait(kPatience);
    const std::string verdict = device.LastErrLine();

    std::ifstream in(report);
    std::string line;
    ASSERT_TRUE(std::getline(in, line)) << cli.Out() << cli.Err();
    const auto record = nlohmann::json::parse(line);
    const long naks = NaksSent(verdict);
    ASSERT_GT(naks, 0) << "the seed must spoil something: " << verdict;

    if (c.tolerant) {
        EXPECT_EQ(exitCode, 0) << cli.Out() << cli.Err();
        EXPECT_EQ(deviceExit, 0) << device.Err();
        EXPECT_TRUE(SameBytes(ReadFileBytes(device.Received()), PayloadOf(imageBytes)));
        EXPECT_EQ(record["result"], "passed");
        const bool backNoise =
            std::find(c.noise.begin(), c.noise.end(), "--noise-back") != c.noise.end();
        // Each NAK brings one sending again; a spoilt answer brings one more after the wait.
        if (backNoise) {
            // This seed spoils an ACK: the block goes again after the wait, and the device
            // acknowledges it again without keeping it twice.
            EXPECT_GE(record["retries"].get<long>(), naks) << verdict;
            EXPECT_NE(device.Err().find("received again after its answer"), std::string::npos)
                << device.Err();
        } else {
            EXPECT_EQ(record["retries"].get<long>(), naks) << verdict;
        }
        EXPECT_EQ(device.Err().find("twice"), std::string::npos);
        // --verbose tells every sending again on a line of its own.
        EXPECT_EQ(static_cast<long>(Occurrences(cli.Err(), ", sending it again (")),
                  record["retries"].get<long>())
            << cli.Err();
        EXPECT_NE(cli.Err().find(": block "), std::string::npos) << cli.Err();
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
                                {"--noise", "1e-5:3", "--noise-back", "1e-3:1"},
                                true},
                      NoiseCase{"Strict64KiB", 64 * 1024, {"--noise", "1e-5:3"}, false},
                      NoiseCase{"StrictBothWays64KiB",
                                64 * 1024,
                                {"--noise", "1e-5:3", "--noise-back", "1e-3:1"},
                                false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(NoisyLineSinglePort, VerboseTellsEachBlockSentAgain) {
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(64 * 1024);
    const auto image = dir.Write("fw.bin", imageBytes);
    LinkedDeviceSim device = StartDevice(dir, {"--noise", "1e-5:3"});
    ASSERT_TRUE(device.Ready()) << device.Err();
    std::vector<std::string> arguments = CliArguments(device.Link().string(), image, true);
    arguments.insert(arguments.begin(), "--verbose");
    ChildProcess cli(UPGRADE_CLI_PATH, arguments);
    EXPECT_EQ(cli.Wait(kPatience), 0) << cli.Out() << cli.Err();
    EXPECT_EQ(device.Wait(kPatience), 0) << device.Err();
    const long naks = NaksSent(device.LastErrLine());
    ASSERT_GT(naks, 0) << device.LastErrLine();
    EXPECT_EQ(static_cast<long>(Occurrences(cli.Err(), "upgrade-cli: block ")), naks) << cli.Err();
    EXPECT_EQ(
        static_cast<long>(Occurrences(cli.Err(), " refused (NAK), sending it again (1 of 10)\n")),
        naks)
        << cli.Err();
    EXPECT_TRUE(cli.Out().ends_with(kSuccessLine)) << cli.Out();
}

// --- lrzsz's rb behind a relay that flips bits on the way to it ---

// Carries bytes between the sender's pseudo-terminal and rb's line, spoiling the sender's bits
// as the noise says, and counts the NAKs rb sends back.
class NoisyRelay {
public:
    NoisyRelay(PseudoTerminal& sender, SenderLine& receiver, CLineNoise noise)
        : m_sender(sender), m_receiver(receiver), m_noise(noise), m_thread([this] { Loop(); }) {}
    ~NoisyRelay() { Stop(); }

    void Stop() {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int NaksFromReceiver() const { return m_nNaks; }
    std::uint64_t FlippedBits() const { return m_noise.FlippedBits(); }

private:
    void Loop() {
        while (!m_bStop) {
            Bytes forward = m_sender.Receive(4096, std::chrono::milliseconds(5));
            for (std::uint8_t& byte : forward)
                byte = m_noise.Carry(byte);
            if (!forward.empty())
                m_receiver.Send(forward);
            const Bytes back = m_receiver.Receive(4096, std::chrono::milliseconds(5));
            m_nNaks += static_cast<int>(std::count(back.begin(), back.end(), ymodem::NAK));
            if (!back.empty())
                m_sender.Send(back);
        }
    }

    PseudoTerminal& m_sender;
    SenderLine& m_receiver;
    CLineNoise m_noise;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_nNaks{0};
    std::thread m_thread;
};

TEST(NoisyLineTolerantAgainstRb, SendsAgainExactlyWhatRbRefused) {
    if (const std::string missing = RbReceiver::Missing(); !missing.empty())
        GTEST_SKIP() << missing;
    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(64 * 1024);
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(Utf8ToUtf16(dir.Write("fw.bin", imageBytes).string())));
    image.ReadHeader();
    RbReceiver rb(dir.Path());
    ASSERT_TRUE(rb.Ready()) << rb.Err();
    SenderLine rbLine(rb.Line().string());
    ASSERT_TRUE(rbLine.IsOpen());
    PseudoTerminal pty;
    pty.HoldSlaveOpen(); // rb's first 'C' waits for the sender
    NoisyRelay relay(pty, rbLine, CLineNoise(2e-5, 6));

    RecordingObserver observer;
    CTolerantReplies tolerant;
    CUpgradeTransfer transfer(image, observer.Events());
    transfer.SetTolerantReplies(&tolerant);
    transfer.Run(PortAddress::Device(pty.SlavePath()));
    relay.Stop();
    rbLine.Close();

    EXPECT_EQ(transfer.LastOutcome(), CUpgradeTransfer::Outcome::Succeeded)
        << observer.StatusText();
    EXPECT_EQ(rb.Wait(), 0) << rb.Err();
    EXPECT_TRUE(SameBytes(rb.Received(), PayloadOf(imageBytes)));
    ASSERT_GT(relay.FlippedBits(), 0u) << "the seed must spoil something";
    // The answers were not spoilt: every sending again answers one NAK of rb's, and only those.
    const auto refused = std::count_if(
        observer.resends.begin(), observer.resends.end(),
        [](const BlockResend& resend) { return resend.reason == ResendReason::Refused; });
    EXPECT_EQ(static_cast<int>(observer.resends.size()), relay.NaksFromReceiver());
    EXPECT_EQ(static_cast<std::size_t>(refused), observer.resends.size());
    EXPECT_EQ(transfer.BlocksResent(), observer.resends.size());
}

} // namespace
