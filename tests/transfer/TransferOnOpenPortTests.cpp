// The transfer on a port its caller opened and keeps: the same bytes on the line and the same
// texts as a run that opens its own port, with the request the caller already read taken as
// the handshake's answer, and the port still open and working afterwards.
#include "tests/support/TransferFixture.h"

namespace {

using namespace std::chrono_literals;

class TransferOnOpenPort : public TransferFixture {};

TEST_F(TransferOnOpenPort, SendsWhatRunSendsAndLeavesThePortOpen) {
    OpenImage(2 * 1024 + 300);
    const std::vector<LineFrame> ownPortFrames = RunAgainst({'C'}, GoodDeviceAnswer);
    ASSERT_EQ(m_outcome, CUpgradeTransfer::Outcome::Succeeded);
    const std::vector<std::string> ownPortEvents = m_observer.events;

    for (const auto request :
         {CUpgradeTransfer::Request::NotSeen, CUpgradeTransfer::Request::Seen}) {
        SCOPED_TRACE(request == CUpgradeTransfer::Request::Seen ? "request seen" : "not seen");
        m_observer.events.clear();
        CSerialPort port;
        ASSERT_EQ(port.Open(PortAddress::Device(m_pty.SlavePath())), OpenResult::Opened);
        // The device asks once; a caller that watched the line has read that 'C' already.
        ScriptedReceiver device(m_pty, {'C'}, GoodDeviceAnswer);
        if (request == CUpgradeTransfer::Request::Seen) {
            std::uint8_t asked = 0;
            port.Read(&asked, 1);
            ASSERT_EQ(asked, 'C');
        }
        CUpgradeTransfer transfer(m_image, m_observer.Events());
        transfer.RunOn(port, request);
        const std::vector<LineFrame> frames = device.Stop();

        EXPECT_EQ(transfer.LastOutcome(), CUpgradeTransfer::Outcome::Succeeded);
        EXPECT_EQ(m_observer.events, ownPortEvents);
        ASSERT_EQ(frames.size(), ownPortFrames.size());
        for (std::size_t i = 0; i < frames.size(); ++i)
            EXPECT_TRUE(SameBytes(frames[i].bytes, ownPortFrames[i].bytes)) << "frame " << i;

        // Still the caller's, open and on the same line.
        ASSERT_TRUE(port.IsOpen());
        const std::uint8_t marker = 0x5A;
        port.Write(&marker, 1);
        EXPECT_EQ(m_pty.Receive(1, 5000ms), std::vector<std::uint8_t>{marker});
    }
}

} // namespace
