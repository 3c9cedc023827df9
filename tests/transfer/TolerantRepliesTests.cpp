#include "common/TextConversion.h"
#include "image/FirmwareImage.h"
#include "tests/support/PseudoTerminal.h"
#include "tests/support/RecordingObserver.h"
#include "tests/support/ScriptedReceiver.h"
#include "tests/support/TempDir.h"
#include "transfer/TolerantReplies.h"
#include "transfer/UpgradeTransfer.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t ACK = 0x06, NAK = 0x15;

class TolerantTransfer : public ::testing::Test {
protected:
    TolerantTransfer() {
        m_imageBytes = MakeImageBytes(2500);
        m_image.Open(Utf8ToUtf16(m_dir.Write("fw.bin", m_imageBytes).string()));
        m_image.ReadHeader();
    }

    std::vector<LineFrame> Run(ScriptedReceiver::Answer answer) {
        ScriptedReceiver device(m_pty, {'C'}, std::move(answer));
        CUpgradeTransfer transfer(m_image, m_observer);
        transfer.SetTolerantReplies(&m_tolerant);
        transfer.RunOnDevice(m_pty.SlavePath());
        m_outcome = transfer.LastOutcome();
        return device.Stop();
    }

    std::size_t EotCount(const std::vector<LineFrame>& frames) const {
        return static_cast<std::size_t>(
            std::count_if(frames.begin(), frames.end(), [](const auto& f) { return f.IsEot(); }));
    }

    TempDir m_dir;
    PseudoTerminal m_pty;
    CFirmwareImage m_image;
    Bytes m_imageBytes;
    RecordingObserver m_observer;
    CTolerantReplies m_tolerant;
    CUpgradeTransfer::Outcome m_outcome = CUpgradeTransfer::Outcome::NotRun;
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
    EXPECT_EQ(PayloadFromFrames(frames), PayloadOf(m_imageBytes));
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
             return i == 0 ? Bytes{ACK, 0x18} : GoodDeviceAnswer(i, f);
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
        CUpgradeTransfer transfer(m_image, observer);
        transfer.SetTolerantReplies(&m_tolerant);
        transfer.RunOnDevice(pty.SlavePath());
        EXPECT_EQ(transfer.LastOutcome(), CUpgradeTransfer::Outcome::Failed) << c.name;
        EXPECT_EQ(device.Stop().size(), c.frames) << c.name;
        EXPECT_TRUE(observer.StatusText().ends_with("Error occurs!\r\n")) << c.name;
    }
}

} // namespace
