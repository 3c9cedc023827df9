#include "tests/support/TransferFixture.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>

using namespace ymodem;

namespace {

// The transfer with the tolerant replies, sending an image of 2500 bytes.
class TolerantTransfer : public TransferFixture {
protected:
    void SetUp() override { OpenImage(2500); }

    std::vector<LineFrame> Run(ScriptedReceiver::Answer answer) {
        return RunAgainst({'C'}, std::move(answer), &m_tolerant);
    }

    std::size_t EotCount(const std::vector<LineFrame>& frames) const {
        return static_cast<std::size_t>(
            std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.IsEot(); }));
    }

    CTolerantReplies m_tolerant;
};

TEST_F(TolerantTransfer, TakesALateCAfterTheHeaderAckAndAckAckCAfterEot) {
    // As U-Boot's loady answers: ACK alone to block 0 and its 'C' later; ACK, ACK, 'C' to EOT.
    const auto frames = Run([this](std::size_t i, const LineFrame& f) -> Bytes {
        if (i == 0) {
            m_pty.Send(Bytes{ACK});
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            return {'C'};
        }
        if (f.IsEot())
            return {ACK, ACK, 'C'};
        return {ACK};
    });
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
    EXPECT_TRUE(SameBytes(PayloadFromFrames(frames), Payload()));
    EXPECT_EQ(EotCount(frames), 1u);
    EXPECT_EQ(m_observer.StatusText(), "Connecting.... Connected.\r\nInitializing.... "
                                       "Complete.\r\nUpgrading....\r\nUpgrade successful!\r\n");
}

TEST_F(TolerantTransfer, AnswersANakToTheFirstEotWithOneMoreEot) {
    std::size_t eots = 0;
    const auto frames = Run([&eots](std::size_t i, const LineFrame& f) -> Bytes {
        if (f.IsEot())
            return ++eots == 1 ? Bytes{NAK} : Bytes{ACK, 'C'};
        return GoodDeviceAnswer(i, f);
    });
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
    EXPECT_EQ(EotCount(frames), 2u);
    EXPECT_EQ(frames.size(), 1u + 3u + 2u + 1u); // header, 3 data blocks, EOT twice, end block
}

TEST_F(TolerantTransfer, UnpluggedAfterTheHeaderBlockFailsWithoutWaitingOutTheWindow) {
    const auto start = std::chrono::steady_clock::now();
    const auto frames = Run([this](std::size_t, const LineFrame&) -> Bytes {
        m_pty.CloseMaster();
        return {};
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Failed);
    EXPECT_EQ(frames.size(), 1u);
    // The header window is 16 s; a hung-up line must end it long before.
    EXPECT_LT(elapsed, std::chrono::seconds(8));
}

// Names each frame the sender wrote: "H" the header block, "1", "2", ... a data block by its
// number on the line, "E" EOT, "Z" the end block, "?" anything else.
std::string FrameName(const LineFrame& frame) {
    if (frame.IsEot())
        return "E";
    if (frame.IsData())
        return std::to_string(frame.bytes[1]);
    if (frame.IsHeaderOrEnd())
        return frame.bytes[3] == 0 ? "Z" : "H";
    return "?";
}

// The payload as a receiver keeps it: a data block sent again right behind itself is the same
// block, taken once.
Bytes PayloadKeptOnce(std::vector<LineFrame> frames) {
    const auto repeat =
        std::unique(frames.begin(), frames.end(), [](const LineFrame& a, const LineFrame& b) {
            return a.IsData() && a.bytes == b.bytes;
        });
    frames.erase(repeat, frames.end());
    return PayloadFromFrames(frames);
}

// A device that answers as a good one does, except where the case says otherwise: for the
// k-th sending of a frame, the answer the case gives for that frame and k, if any.
struct ScriptedAnswers {
    std::map<std::string, std::vector<Bytes>> special; // frame name -> answers to its sendings
    std::map<std::string, std::size_t> sendings;

    Bytes operator()(std::size_t, const LineFrame& frame) {
        const std::string name = FrameName(frame);
        const std::size_t k = sendings[name]++;
        const auto found = special.find(name);
        if (found != special.end() && k < found->second.size())
            return found->second[k];
        if (name == "H" || name == "E")
            return {ACK, 'C'};
        return {ACK};
    }
};

std::vector<Bytes> Repeat(std::size_t count, const Bytes& answer) {
    return std::vector<Bytes>(count, answer);
}

// Each block sent again, as a log line.
std::vector<std::string> ResendLines(const RecordingObserver& observer) {
    std::vector<std::string> lines;
    for (const BlockResend& resend : observer.resends)
        lines.push_back(DescribeResend(resend));
    return lines;
}

// Every block and EOT, on a payload of 2048 bytes: blocks 1 and 2 are full, block 3 is fill
// alone. Each case gives the device's answers where they differ from a good device's and the
// frames the sender must have written, in order.
TEST(TolerantRetransmission, SendsARefusedBlockAgainAndNothingElse) {
    const std::string kSucceeded = "Upgrade successful!\r\n";
    const std::string kRefusedTwice = "Error occurs!\r\nBlock 2 was refused 11 times.\r\n";
    const struct {
        const char* name;
        std::map<std::string, std::vector<Bytes>> special;
        std::vector<std::string> frames;
        std::string statusEnd;
        std::vector<std::string> retryLines;
    } cases[] = {
        {"NakToHeader",
         {{"H", {{NAK}}}},
         {"H", "H", "1", "2", "3", "E", "Z"},
         kSucceeded,
         {"header block refused (NAK), sending it again (1 of 10)"}},
        {"NakToBlock1",
         {{"1", {{NAK}}}},
         {"H", "1", "1", "2", "3", "E", "Z"},
         kSucceeded,
         {"block 1 refused (NAK), sending it again (1 of 10)"}},
        {"NakToLastBlockWithData",
         {{"2", {{NAK}}}},
         {"H", "1", "2", "2", "3", "E", "Z"},
         kSucceeded,
         {"block 2 refused (NAK), sending it again (1 of 10)"}},
        {"NakToFillBlock",
         {{"3", {{NAK}}}},
         {"H", "1", "2", "3", "3", "E", "Z"},
         kSucceeded,
         {"block 3 refused (NAK), sending it again (1 of 10)"}},
        {"TenNaksPassOnTheEleventhSending",
         {{"2", Repeat(10, {NAK})}},
         {"H", "1", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2", "3", "E", "Z"},
         kSucceeded,
         {}},
        {"ElevenNaksFail",
         {{"2", Repeat(11, {NAK})}},
         {"H", "1", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2", "2"},
         kRefusedTwice,
         {}},
        {"NakToEndBlock",
         {{"Z", {{NAK}}}},
         {"H", "1", "2", "3", "E", "Z", "Z"},
         kSucceeded,
         {"end block refused (NAK), sending it again (1 of 10)"}},
        // An ACK among stray bytes is not trusted: the block goes again once the line is quiet.
        {"NoiseAroundTheAck",
         {{"1", {{0x55, 0xFF, 'C', 0x00, CAN, 0x80, ACK}}}},
         {"H", "1", "1", "2", "3", "E", "Z"},
         kSucceeded,
         {"block 1 answered with stray bytes, sending it again (1 of 10)"}},
        {"StrayByteAfterTheAckOfTheEndBlockIsNoConcern",
         {{"Z", {{ACK, 0x55}}}},
         {"H", "1", "2", "3", "E", "Z"},
         kSucceeded,
         {}},
        {"SpoiltAckOfTheEndBlockGoesAgainAtOnce",
         {{"Z", {{ACK ^ 0x10}}}},
         {"H", "1", "2", "3", "E", "Z", "Z"},
         kSucceeded,
         {"end block answered with stray bytes, sending it again (1 of 10)"}},
        {"RequestRepeatedAfterTheHeaderAndAfterEot",
         {{"H", {{ACK, 'C', 'C'}}}, {"E", {{ACK, 'C', 'C'}}}},
         {"H", "1", "2", "3", "E", "Z"},
         kSucceeded,
         {}},
        {"RequestRepeatedBeforeALaterBlockIsStray",
         {{"1", {{ACK, 'C'}}}},
         {"H", "1", "2", "2", "3", "E", "Z"},
         kSucceeded,
         {"block 2 answered with stray bytes, sending it again (1 of 10)"}},
        {"ZerosBeforeTheHeaderAckArePadding",
         {{"H", {{0x00, 0x00, 'C', 0x00, ACK, 'C'}}}},
         {"H", "1", "2", "3", "E", "Z"},
         kSucceeded,
         {}},
        {"SpoiltRequestAfterTheHeaderAck",
         {{"H", {{0x00, ACK, 'C' ^ 0x04}}}},
         {"H", "1", "2", "3", "E", "Z"},
         kSucceeded,
         {}},
        {"CanCanEndsAtOnce",
         {{"2", {{CAN, CAN}}}},
         {"H", "1", "2"},
         "Error occurs!\r\nThe device cancelled the transfer.\r\n",
         {}},
        {"NakToEotThreeTimes",
         {{"E", {{NAK}, {NAK}, {NAK}}}},
         {"H", "1", "2", "3", "E", "E", "E", "E", "Z"},
         kSucceeded,
         {"EOT refused (NAK), sending it again (1 of 10)",
          "EOT refused (NAK), sending it again (2 of 10)",
          "EOT refused (NAK), sending it again (3 of 10)"}},
        {"NakToEotElevenTimes",
         {{"E", Repeat(11, {NAK})}},
         {"H", "1", "2", "3", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E", "E"},
         "Error occurs!\r\nEOT was refused 11 times.\r\n",
         {}},
    };

    TempDir dir;
    const Bytes imageBytes = MakeImageBytes(2048);
    CFirmwareImage image;
    ASSERT_TRUE(image.Open(Utf8ToUtf16(dir.Write("fw.bin", imageBytes).string())));
    image.ReadHeader();
    const Bytes payload = PayloadOf(imageBytes);

    for (const auto& c : cases) {
        PseudoTerminal pty;
        RecordingObserver observer;
        CTolerantReplies tolerant;
        ScriptedReceiver device(pty, {'C'}, ScriptedAnswers{c.special, {}});
        CUpgradeTransfer transfer(image, observer.Events());
        transfer.SetTolerantReplies(&tolerant);
        transfer.Run(PortAddress::Device(pty.SlavePath()));
        const auto frames = device.Stop();

        // Exactly these frames, each whole and unchanged: a block sent again is the same bytes.
        std::vector<std::string> names;
        std::uint8_t expected[kDataBlockSize];
        for (const auto& frame : frames) {
            names.push_back(FrameName(frame));
            if (frame.IsData()) {
                const std::uint32_t k = frame.bytes[1];
                const std::size_t offset = std::min<std::size_t>((k - 1) * 1024, payload.size());
                const std::size_t count = std::min<std::size_t>(1024, payload.size() - offset);
                BuildDataBlock(static_cast<std::int32_t>(k), payload.data() + offset,
                               static_cast<std::uint32_t>(count), expected);
                EXPECT_TRUE(std::equal(frame.bytes.begin(), frame.bytes.end(), expected))
                    << c.name << " block " << k;
            } else if (names.back() == "H") {
                BuildHeaderBlock(2048, expected);
                EXPECT_TRUE(std::equal(frame.bytes.begin(), frame.bytes.end(), expected)) << c.name;
            }
        }
        EXPECT_EQ(names, c.frames) << c.name;

        const bool passed = c.statusEnd == kSucceeded;
        EXPECT_EQ(transfer.LastOutcome(),
                  passed ? CUpgradeTransfer::Outcome::Succeeded : CUpgradeTransfer::Outcome::Failed)
            << c.name;
        EXPECT_TRUE(observer.StatusText().ends_with(c.statusEnd))
            << c.name << ": " << observer.StatusText();
        if (passed) {
            EXPECT_TRUE(SameBytes(PayloadKeptOnce(frames), payload)) << c.name;
        }

        // Each sending again counted once and told once: the frames beyond one of each.
        std::map<std::string, int> distinct;
        for (const auto& name : names)
            ++distinct[name];
        EXPECT_EQ(transfer.BlocksResent(), names.size() - distinct.size()) << c.name;
        EXPECT_EQ(observer.resends.size(), transfer.BlocksResent()) << c.name;
        if (!c.retryLines.empty()) {
            EXPECT_EQ(ResendLines(observer), c.retryLines) << c.name;
        }
    }
}

TEST_F(TolerantTransfer, SendsASilentlyIgnoredBlockAgainAfterTheWait) {
    std::size_t silent = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto frames = Run([&silent](std::size_t i, const LineFrame& f) -> Bytes {
        if (f.IsData() && f.bytes[1] == 2 && silent++ == 0)
            return {};
        return GoodDeviceAnswer(i, f);
    });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
    // The block goes again when its window of 10 s ends, not at the end of a read that began
    // inside the window: a device that lingers 12 s after its last answer must still hear it.
    EXPECT_GE(elapsed, std::chrono::seconds(10));
    EXPECT_LT(elapsed, std::chrono::milliseconds(11500));
    ASSERT_EQ(frames.size(), 1u + 4u + 2u); // header, blocks 1 2 2 3, EOT, end block
    EXPECT_EQ(frames[2].bytes, frames[3].bytes);
    EXPECT_TRUE(SameBytes(PayloadKeptOnce(frames), Payload()));
    EXPECT_EQ(
        ResendLines(m_observer),
        (std::vector<std::string>{"block 2 not answered within 10 s, sending it again (1 of 10)"}));
}

TEST_F(TolerantTransfer, ALateAckNeverCountsForTheNextBlock) {
    // Block 1's ACK comes after the window, when block 1 has gone again: that ACK and the one for
    // the sending again arrive together. Block 2 is then refused once. The next block must go
    // only after the current one's own ACK, and block 2 again after its NAK.
    std::map<std::string, std::size_t> sendings;
    const auto frames = Run([&sendings](std::size_t i, const LineFrame& f) -> Bytes {
        const std::string name = FrameName(f);
        const std::size_t k = sendings[name]++;
        if (name == "1" && k == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10500));
        if (name == "2" && k == 0)
            return {NAK};
        return GoodDeviceAnswer(i, f);
    });
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
    std::vector<std::string> names;
    for (const auto& frame : frames)
        names.push_back(FrameName(frame));
    EXPECT_EQ(names, (std::vector<std::string>{"H", "1", "1", "2", "2", "3", "E", "Z"}));
    EXPECT_TRUE(SameBytes(PayloadKeptOnce(frames), Payload()));
}

// At 9600 bit/s a block's quiet gap is over 2 s: the ACK of a block sent again must still be
// taken once the line is quiet, not refused for want of time to wait for the quiet.
TEST_F(TolerantTransfer, OnASlowLineAnAckAfterARefusalIsTaken) {
    std::map<std::string, std::size_t> sendings;
    ScriptedReceiver device(m_pty, {'C'}, [&sendings](std::size_t i, const LineFrame& f) -> Bytes {
        if (FrameName(f) == "1" && sendings["1"]++ == 0)
            return {NAK};
        return GoodDeviceAnswer(i, f);
    });
    CUpgradeTransfer transfer(m_image, m_observer.Events());
    transfer.SetTolerantReplies(&m_tolerant);
    transfer.SetBaudRate(9600);
    transfer.Run(PortAddress::Device(m_pty.SlavePath()));
    const auto frames = device.Stop();
    EXPECT_EQ(transfer.LastOutcome(), CUpgradeTransfer::Outcome::Succeeded)
        << m_observer.StatusText();
    std::vector<std::string> names;
    for (const auto& frame : frames)
        names.push_back(FrameName(frame));
    EXPECT_EQ(names, (std::vector<std::string>{"H", "1", "1", "2", "3", "E", "Z"}));
}

TEST_F(TolerantTransfer, AnAcknowledgedHeaderIsNotSentAgainWhenItsRequestNeverComes) {
    const auto frames = Run([this](std::size_t i, const LineFrame& f) -> Bytes {
        return i == 0 ? Bytes{ACK, CAN} : GoodDeviceAnswer(i, f);
    });
    EXPECT_EQ(m_outcome, CUpgradeTransfer::Outcome::Failed);
    EXPECT_EQ(frames.size(), 1u);
    EXPECT_TRUE(m_observer.StatusText().ends_with("Error occurs!\r\n"));
}

} // namespace
