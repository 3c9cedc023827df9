#include "tests/support/TransferFixture.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>

using namespace ymodem;

namespace {

class TransferTest : public TransferFixture {};

// What the observer hears from a successful run of a payload of the given size.
std::vector<std::string> SuccessEvents(std::int32_t payloadSize, int handshakeAttempts) {
    std::vector<std::string> e = {"append:Connecting....", "caption:Connecting", "enable:0"};
    for (int i = 0; i < handshakeAttempts; ++i)
        e.push_back("pump");
    e.insert(e.end(), {"append: Connected.\r\nInitializing....", "pos:0", "pump",
                       "append: Complete.\r\nUpgrading....\r\n", "caption:Upgrading"});
    const int blocks = payloadSize / 1024 + 1;
    for (int k = 1; k <= blocks; ++k) {
        e.push_back("pos:" + std::to_string(k * 1024));
        e.push_back("invalidate");
        if (k < blocks)
            e.push_back("pump");
    }
    e.insert(e.end(), {"pos:" + std::to_string(payloadSize), "append:Upgrade successful!\r\n",
                       "enable:1", "caption:Upgrade"});
    return e;
}

// Header block, data blocks numbered 1, 2, ... (mod 256), EOT, end block: each exactly once.
void ExpectWholeBatch(const std::vector<LineFrame>& frames, std::size_t dataBlocks) {
    ASSERT_EQ(frames.size(), dataBlocks + 3);
    EXPECT_TRUE(frames.front().IsHeaderOrEnd());
    for (std::size_t k = 1; k <= dataBlocks; ++k) {
        ASSERT_TRUE(frames[k].IsData()) << k;
        EXPECT_EQ(frames[k].bytes[1], static_cast<std::uint8_t>(k)) << k;
        EXPECT_EQ(frames[k].bytes[2], static_cast<std::uint8_t>(255 - (k & 0xFF))) << k;
    }
    EXPECT_TRUE(frames[dataBlocks + 1].IsEot());
    Bytes endBlock(133, 0x00);
    endBlock[0] = 0x01;
    endBlock[2] = 0xFF;
    EXPECT_EQ(frames.back().bytes, endBlock);
}

class SuccessfulUpgrade : public TransferTest,
                          public ::testing::WithParamInterface<std::uint32_t> {};

TEST_P(SuccessfulUpgrade, SendsThePayloadAndReportsEachStage) {
    const std::uint32_t size = GetParam();
    OpenImage(size);
    const auto frames = RunAgainst({'C'}, GoodDeviceAnswer);

    ExpectWholeBatch(frames, size / 1024 + 1);
    EXPECT_TRUE(SameBytes(PayloadFromFrames(frames), Payload()));
    EXPECT_EQ(m_observer.events, SuccessEvents(static_cast<std::int32_t>(size), 1));
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
    EXPECT_EQ(m_observer.StatusText(), "Connecting.... Connected.\r\nInitializing.... "
                                       "Complete.\r\nUpgrading....\r\nUpgrade successful!\r\n");
}

// The events behind those texts: the stages in order, the payload bytes acknowledged after each
// data block (the short last one counts what it carries), and the outcome with its stage.
TEST_F(TransferTest, TellsEachStageTheAcknowledgedBytesAndTheOutcome) {
    OpenImage(1500);
    RunAgainst({'C'}, GoodDeviceAnswer);
    EXPECT_EQ(m_observer.told,
              (std::vector<std::string>{
                  "stage:Connect", "attempt:1:1", "stage:Header", "sending:0:0", "stage:Data",
                  "sending:1:1024", "acked:1:1024:0", "sending:2:2048", "acked:2:1500:1",
                  "stage:Eot", "stage:End", "outcome:Succeeded:End:1500", "ended"}));
    EXPECT_EQ(m_observer.LastPhrase(), "Upgrade successful!");
}

// Empty, one full block (then an all-fill block), a short last block, and more than 256 blocks
// so that the block numbers wrap.
INSTANTIATE_TEST_SUITE_P(Payloads, SuccessfulUpgrade, ::testing::Values(0u, 1024u, 1500u, 300000u));

TEST_F(TransferTest, EmptyPayloadSendsOneFillBlockAndAHeaderWithoutDigits) {
    OpenImage(0);
    const auto frames = RunAgainst({'C'}, GoodDeviceAnswer);
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(frames[0].bytes[5], 0x00);
    EXPECT_EQ(Bytes(frames[1].bytes.begin() + 3, frames[1].bytes.begin() + 1027),
              Bytes(1024, 0x1A));
}

TEST_F(TransferTest, HandshakeSkipsOtherBytesAndTakesTheCOfTheThirdAttempt) {
    OpenImage(10);
    const auto frames = RunAgainst({NAK, 'x', 'C'}, GoodDeviceAnswer);
    ExpectWholeBatch(frames, 1);
    EXPECT_EQ(m_observer.events, SuccessEvents(10, 3));
}

TEST_F(TransferTest, RepeatedCsAndZerosBeforeTheAckArePassedOver) {
    OpenImage(10);
    // Further 'C's after the one the handshake took, then zeros, then the answer: one read.
    const auto frames = RunAgainst({'C', 'C', 'C'}, [](std::size_t i, const LineFrame& f) {
        return i == 0 ? Bytes{'C', 0x00, 'C', ACK, 'C', 0, 0, 0} : GoodDeviceAnswer(i, f);
    });
    ExpectWholeBatch(frames, 1);
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
}

TEST_F(TransferTest, AckWithoutCEndsThePassAndTheNextReadMayAccept) {
    OpenImage(10);
    // First read of ten: 'C' ACK then noise that is not 'C' -> that pass ends; the next read
    // holds ACK 'C'.
    const auto frames = RunAgainst({'C'}, [](std::size_t i, const LineFrame& f) {
        return i == 0 ? Bytes{'C', ACK, 'z', 0, 0, 0, 0, 0, 0, 0, ACK, 'C', 0, 0, 0, 0, 0, 0, 0, 0}
                      : GoodDeviceAnswer(i, f);
    });
    ExpectWholeBatch(frames, 1);
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
}

// Every way a run can fail: the text it ends with, what went on the line, the last progress
// position, and the finish.
struct FailureCase {
    const char* name;
    Bytes greeting;
    ScriptedReceiver::Answer answer;
    std::uint32_t payloadSize;
    std::string lastText;
    std::size_t framesOnLine;
    std::string lastPos; // "" when the bar was never moved
    CUpgradeTransfer::Outcome outcome;
    std::string toldOutcome; // the typed outcome: where the run ended, the bytes acknowledged
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

ScriptedReceiver::Answer AnswerAt(std::size_t index, Bytes reply) {
    return [index, reply](std::size_t i, const LineFrame& f) {
        return i == index ? reply : GoodDeviceAnswer(i, f);
    };
}

// Reads of ten bytes, each ending in ACK, each followed by a 'C' that only the next read sees.
Bytes AckInTenthPlace(int reads) {
    Bytes reply;
    for (int r = 0; r < reads; ++r) {
        reply.insert(reply.end(), 9, 'C');
        reply.push_back(ACK);
    }
    return reply;
}

class FailedUpgrade : public TransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedUpgrade, EndsWithTheErrorAndNeverSendsTwice) {
    const FailureCase& c = GetParam();
    OpenImage(c.payloadSize);
    const auto frames = RunAgainst(c.greeting, c.answer);

    EXPECT_EQ(m_outcome, c.outcome);
    ASSERT_GE(m_observer.events.size(), 3u);
    const auto& e = m_observer.events;
    EXPECT_EQ(e[e.size() - 3], "append:" + c.lastText);
    EXPECT_EQ(e[e.size() - 2], "enable:1");
    EXPECT_EQ(e[e.size() - 1], "caption:Upgrade");
    EXPECT_EQ(std::count(e.begin(), e.end(), "append:Upgrade successful!\r\n"), 0);
    ASSERT_GE(m_observer.told.size(), 2u);
    EXPECT_EQ(m_observer.told[m_observer.told.size() - 2], c.toldOutcome);
    EXPECT_EQ(m_observer.told.back(), "ended");
    EXPECT_EQ(m_observer.LastPhrase() + "\r\n", c.lastText);

    EXPECT_EQ(frames.size(), c.framesOnLine);
    // Kept as text: GCC 12's optimiser warns falsely (stringop-overread) on the memcmp inside
    // the three-way comparison of byte vectors, which a set of them needs.
    std::set<std::string> distinct;
    for (const auto& f : frames)
        EXPECT_TRUE(distinct.insert(std::string(f.bytes.begin(), f.bytes.end())).second)
            << "a frame went twice";

    std::string lastPos;
    for (const auto& event : e)
        if (event.starts_with("pos:"))
            lastPos = event.substr(4);
    EXPECT_EQ(lastPos, c.lastPos);
}

const Bytes kSilence{};

INSTANTIATE_TEST_SUITE_P(
    Table, FailedUpgrade,
    ::testing::Values(
        FailureCase{"NoCInThreeAttempts",
                    {NAK, NAK, 'x'},
                    GoodDeviceAnswer,
                    10,
                    "Connect failed.\r\n",
                    0,
                    "",
                    CUpgradeTransfer::Outcome::ConnectFailed,
                    "outcome:ConnectFailed:Connect:0"},
        FailureCase{"HeaderNak",
                    {'C'},
                    AnswerAt(0, {NAK, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                    10,
                    "Error occurs!\r\n",
                    1,
                    "0",
                    CUpgradeTransfer::Outcome::Failed,
                    "outcome:Failed:Header:0"},
        FailureCase{"HeaderAckInTenthPlaceFourTimes",
                    {'C'},
                    AnswerAt(0, AckInTenthPlace(4)),
                    10,
                    "Error occurs!\r\n",
                    1,
                    "0",
                    CUpgradeTransfer::Outcome::Failed,
                    "outcome:Failed:Header:0"},
        FailureCase{"DataBlockNak",
                    {'C'},
                    AnswerAt(2, {NAK}),
                    5000,
                    "Error occurs!\r\n",
                    3,
                    "2048",
                    CUpgradeTransfer::Outcome::Failed,
                    "outcome:Failed:Data:1024"},
        FailureCase{"DataBlockCancel",
                    {'C'},
                    AnswerAt(1, {CAN}),
                    5000,
                    "Error occurs!\r\n",
                    2,
                    "1024",
                    CUpgradeTransfer::Outcome::Failed,
                    "outcome:Failed:Data:0"},
        FailureCase{"EotNak",
                    {'C'},
                    AnswerAt(3, {NAK}),
                    1500,
                    "Error occurs!\r\n",
                    4,
                    "2048",
                    CUpgradeTransfer::Outcome::Failed,
                    "outcome:Failed:Eot:1500"},
        FailureCase{"EotAckWithoutC",
                    {'C'},
                    AnswerAt(3, {ACK, NAK}),
                    1500,
                    "Error occurs!\r\n",
                    4,
                    "2048",
                    CUpgradeTransfer::Outcome::Failed,
                    "outcome:Failed:Eot:1500"},
        FailureCase{"EndBlockNak",
                    {'C'},
                    AnswerAt(4, {NAK}),
                    1500,
                    "Error occurs!\r\n",
                    5,
                    "2048",
                    CUpgradeTransfer::Outcome::Failed,
                    "outcome:Failed:End:1500"},
        // The one wait that is the point: a device that falls silent is given up on after the
        // read time-out, and every block was acknowledged but no success is claimed.
        FailureCase{"EndBlockSilent",
                    {'C'},
                    AnswerAt(4, kSilence),
                    1500,
                    "Error occurs!\r\n",
                    5,
                    "2048",
                    CUpgradeTransfer::Outcome::Failed,
                    "outcome:Failed:End:1500"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(TransferTest, PortThatDoesNotOpenReplacesTheTextAndDisablesNothing) {
    OpenImage(10);
    setenv("UPGRADE_PORT_DIR", m_dir.Path().c_str(), 1); // holds no COM entries
    for (std::int32_t port : {0, 1, 16}) {
        m_observer.events.clear();
        CUpgradeTransfer transfer(m_image, m_observer.Events());
        transfer.Run(PortAddress::Com(port));
        EXPECT_EQ(m_observer.events, (std::vector<std::string>{"set:Cannot open COM Port!\r\n",
                                                               "enable:1", "caption:Upgrade"}))
            << port;
        EXPECT_EQ(transfer.LastOutcome(), CUpgradeTransfer::Outcome::PortNotOpened);
    }
    unsetenv("UPGRADE_PORT_DIR");
}

TEST_F(TransferTest, NumberedPortOpensThroughThePortDirectory) {
    OpenImage(2000);
    m_pty.LinkAsComPort(m_dir.Path(), 7);
    setenv("UPGRADE_PORT_DIR", m_dir.Path().c_str(), 1);
    ScriptedReceiver device(m_pty, {'C'}, GoodDeviceAnswer);
    CUpgradeTransfer transfer(m_image, m_observer.Events());
    transfer.Run(PortAddress::Com(7));
    unsetenv("UPGRADE_PORT_DIR");
    const auto frames = device.Stop();
    EXPECT_EQ(transfer.LastOutcome(), CUpgradeTransfer::Outcome::Succeeded);
    EXPECT_TRUE(SameBytes(PayloadFromFrames(frames), Payload()));
}

TEST_F(TransferTest, ClosedImageIsNeverSent) {
    OpenImage(10);
    m_image.Close();
    const auto frames = RunAgainst({'C'}, GoodDeviceAnswer);
    EXPECT_TRUE(frames.empty());
    EXPECT_EQ(m_observer.events, (std::vector<std::string>{"append:Error occurs!\r\n", "enable:1",
                                                           "caption:Upgrade"}));
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Failed);
}

TEST_F(TransferTest, SecondRunSendsTheSameImageAgainFromTheHandshake) {
    OpenImage(3000);
    const auto first = RunAgainst({'C'}, GoodDeviceAnswer);
    m_observer.events.clear();
    const auto second = RunAgainst({'C'}, GoodDeviceAnswer);
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
    ASSERT_EQ(second.size(), first.size());
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(second[i].bytes, first[i].bytes) << i;
    EXPECT_EQ(m_observer.events, SuccessEvents(3000, 1));
}

// A device that acknowledges block 3 and every block after it without reading any more (a USB
// device whose firmware hung, its last answers still on the line): the blocks pile up until the
// driver takes no more, and the run ends at the write's limit, telling why, with either replies.
class DeviceStopsReading : public TransferTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DeviceStopsReading, FailsAtTheWriteLimitInsteadOfWaitingForEver) {
    OpenImage(256 * 1024);
    std::atomic<bool> runEnded{false};
    ScriptedReceiver device(m_pty, {'C'}, [&](std::size_t i, const LineFrame& f) -> Bytes {
        if (!f.IsData() || f.bytes[1] != 3)
            return GoodDeviceAnswer(i, f);
        m_pty.Send(Bytes(300, ACK));
        while (!runEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return {};
    });
    CTolerantReplies tolerant;
    CUpgradeTransfer transfer(m_image, m_observer.Events());
    transfer.SetTolerantReplies(GetParam() ? &tolerant : nullptr);
    const auto start = std::chrono::steady_clock::now();
    transfer.Run(PortAddress::Device(m_pty.SlavePath()));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    runEnded = true;
    device.Stop();
    EXPECT_EQ(transfer.LastOutcome(), CUpgradeTransfer::Outcome::Failed);
    EXPECT_EQ(transfer.CurrentStage(), CUpgradeTransfer::Stage::Data);
    EXPECT_LT(transfer.BytesAcked(), 256u * 1024u);
    EXPECT_TRUE(
        m_observer.StatusText().ends_with("Error occurs!\r\nThe device stopped reading.\r\n"))
        << m_observer.StatusText();
    EXPECT_LT(elapsed, std::chrono::seconds(15));
}

INSTANTIATE_TEST_SUITE_P(Replies, DeviceStopsReading, ::testing::Values(false, true),
                         [](const auto& replies) { return replies.param ? "Tolerant" : "Strict"; });

// The position before each data block: the block's end, the last short block's end past the
// payload included, for every image up to the largest valid one (a file of 2 GiB - 1 bytes,
// whose payload size FirmwareImageTests reads from a sparse file).
struct ProgressCase {
    std::int32_t nBlockCount;
    std::int32_t nPayloadSize;
    std::int32_t nPosition;
};

TEST(TransferProgress, IsTheEndOfTheBlockAboutToGo) {
    constexpr std::int32_t kLargestPayload = 2147483647 - 16;
    const ProgressCase kCases[] = {
        {1, 0, 1024},
        {2, 1500, 2048},
        {2097151, 2147482624, 2147482624}, // the largest position a block end can have
        {2097151, kLargestPayload, 2147482624},
        // The last block of the largest image ends at 2^31, which no 32-bit position holds.
        {2097152, kLargestPayload, kLargestPayload},
    };
    for (const ProgressCase& c : kCases)
        EXPECT_EQ(CUpgradeTransfer::ProgressBeforeBlock(c.nBlockCount, c.nPayloadSize), c.nPosition)
            << "block " << c.nBlockCount << " of a payload of " << c.nPayloadSize;
}

} // namespace
