#include "transfer/TolerantReplies.h"

#include "serial/SerialPort.h"
#include "transfer/Blocks.h"

using namespace ymodem;

namespace {

using Clock = std::chrono::steady_clock;

enum class Reply { Ack, Nak, Cancel, Request, Silence, LineGone };

// Reads one byte at a time until a byte that settles the wait arrives or the deadline passes.
// Before the ACK, anything but ACK, NAK and CAN is line noise and skipped: a read that times out
// leaves 0x00, and so do the zeros some receivers pad with, so silence simply runs the clock down.
// A single CAN may be a spoilt byte too; only a second CAN right behind it is the receiver
// cancelling. A line that has hung up returns empty reads at once, so it ends the wait instead of
// spinning. Each read waits no longer than the deadline leaves: a device that lingers only a
// little past the window for the block sent again must still hear it.
Reply NextReply(CSerialPort& port, Clock::time_point deadline, bool wantRequest) {
    bool afterCan = false;
    for (auto now = Clock::now(); now < deadline; now = Clock::now()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        std::uint8_t byte = 0;
        if (port.ReadAvailable(&byte, 1, left) == 0) {
            if (port.HungUp())
                return Reply::LineGone;
            afterCan = false;
            continue;
        }
        if (byte == CAN && afterCan)
            return Reply::Cancel;
        afterCan = byte == CAN;
        if (wantRequest) {
            // After the ACK the receiver may repeat it, or pad with zeros, before its 'C'. NAK
            // there is a refusal; any other byte stands where the 'C' belongs and can only be
            // the 'C' spoilt on the line, so the receiver is taken as asking.
            if (byte == NAK)
                return Reply::Nak;
            if (byte == 0x00 || byte == ACK || byte == CAN)
                continue;
            return Reply::Request;
        }
        // Before the ACK, the receiver may still repeat the 'C' it asked with.
        if (byte == ACK)
            return Reply::Ack;
        if (byte == NAK)
            return Reply::Nak;
    }
    return Reply::Silence;
}

} // namespace

CTolerantReplies::Answer CTolerantReplies::SendHeader(CSerialPort& port,
                                                      const std::uint8_t* block) {
    return Send(port, {ResentBlock::Header, 0, block, kHeaderBlockSize, kHeaderAckWindow, true});
}

CTolerantReplies::Answer CTolerantReplies::SendDataBlock(CSerialPort& port,
                                                         const std::uint8_t* block, int size,
                                                         std::int32_t blockCount) {
    return Send(port, {ResentBlock::Data, blockCount, block, size, kBlockAckWindow, false});
}

CTolerantReplies::Answer CTolerantReplies::SendEot(CSerialPort& port) {
    static constexpr std::uint8_t kEot = EOT;
    return Send(port, {ResentBlock::Eot, 0, &kEot, 1, kEotAckWindow, true});
}

CTolerantReplies::Answer CTolerantReplies::SendEndBlock(CSerialPort& port,
                                                        const std::uint8_t* block, int size) {
    return Send(port, {ResentBlock::End, 0, block, size, kBlockAckWindow, false});
}

CTolerantReplies::Answer CTolerantReplies::Send(CSerialPort& port, const Sending& sending) {
    for (int attempt = 0;; ++attempt) {
        port.Write(sending.bytes, static_cast<std::uint32_t>(sending.size));
        const Reply reply = NextReply(port, Clock::now() + sending.ackWindow, false);
        if (reply == Reply::Ack) {
            if (!sending.requestFollows)
                return Answer::Acknowledged;
            // The block is taken: whatever follows, it is never sent again.
            const Reply request = NextReply(port, Clock::now() + kRequestWindow, true);
            if (request == Reply::Cancel)
                return Answer::Cancelled;
            return request == Reply::Request ? Answer::Acknowledged : Answer::Broken;
        }
        if (reply == Reply::Cancel)
            return Answer::Cancelled;
        if (reply == Reply::LineGone)
            return Answer::Broken;
        if (attempt == kMaxResends)
            return Answer::Refused;

        BlockResend resend;
        resend.block = sending.block;
        resend.blockCount = sending.blockCount;
        resend.reason = reply == Reply::Nak ? ResendReason::Refused : ResendReason::NoAnswer;
        resend.attempt = attempt + 1;
        resend.maxAttempts = kMaxResends;
        resend.waitSeconds = static_cast<int>(sending.ackWindow.count());
        ++m_nResends;
        if (m_pListener != nullptr)
            m_pListener->OnBlockResent(resend);
    }
}
