#include "tests/support/TransferFixture.h"
#include "transfer/Blocks.h"

#include <gtest/gtest.h>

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

TEST_F(TolerantTransfer, StillFailsAtOnceOnWhatNoReceiverShouldSend) {
    const struct {
        const char* name;
        ScriptedReceiver::Answer answer;
        std::size_t frames;
    } cases[] = {
        {"NakToHeader",
         [](std::size_t i, const LineFrame& f) {
             return i == 0 ? Bytes{NAK} : GoodDeviceAnswer(i, f);
         },
         1},
        {"AckThenCancelAfterHeader",
         [](std::size_t i, const LineFrame& f) {
             return i == 0 ? Bytes{ACK, CAN} : GoodDeviceAnswer(i, f);
         },
         1},
        {"NakToBothEots",
         [](std::size_t i, const LineFrame& f) {
             return f.IsEot() ? Bytes{NAK} : GoodDeviceAnswer(i, f);
         },
         6},
        {"DataBlockNak",
         [](std::size_t i, const LineFrame& f) {
             return i == 2 ? Bytes{NAK} : GoodDeviceAnswer(i, f);
         },
         3},
    };
    for (const auto& c : cases) {
        PseudoTerminal pty;
        RecordingObserver observer;
        ScriptedReceiver device(pty, {'C'}, c.answer);
        CUpgradeTransfer transfer(m_image, observer.Events());
        transfer.SetTolerantReplies(&m_tolerant);
        transfer.Run(PortAddress::Device(pty.SlavePath()));
        EXPECT_EQ(transfer.LastOutcome(), CUpgradeTransfer::Outcome::Failed) << c.name;
        EXPECT_EQ(device.Stop().size(), c.frames) << c.name;
        EXPECT_TRUE(observer.StatusText().ends_with("Error occurs!\r\n")) << c.name;
    }
}

} // namespace
