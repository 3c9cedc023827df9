#include "transfer/TolerantReplies.h"

#include "serial/SerialPort.h"
#include "transfer/Blocks.h"

#include <algorithm>

using namespace ymodem;

namespace {

using Clock = std::chrono::steady_clock;

enum class Reply { Ack, Nak, Cancel, Request, Garbled, Noise, Silence, LineGone };

// What one byte of a reply is, before the ACK (or, with wantRequest, after it). 0x00 is never an
// answer and never noise that matters: a read that timed out leaves it, and the device pads its
// answer to the header block with it. Before the ACK of a block that answers a 'C' (the header
// block, the first data block, the end block) the receiver may still repeat that 'C' (some send
// two, U-Boot one every few seconds); after an ACK that must be followed by 'C', the receiver
// may repeat the ACK first (U-Boot answers EOT with ACK, ACK, 'C'). CAN is judged with the byte
// after it: two in a row cancel, a single one is a spoilt byte.
enum class ByteKind { Answer, Skipped, Stray };

ByteKind Classify(std::uint8_t byte, bool wantRequest, bool answersRequest) {
    if (byte == 0x00)
        return ByteKind::Skipped;
    if (wantRequest) {
        if (byte == CRC_REQUEST || byte == NAK)
            return ByteKind::Answer;
        return byte == ACK ? ByteKind::Skipped : ByteKind::Stray;
    }
    if (byte == ACK || byte == NAK)
        return ByteKind::Answer;
    return answersRequest && byte == CRC_REQUEST ? ByteKind::Skipped : ByteKind::Stray;
}

// One read of a byte that waits no longer than the deadline leaves: a device that lingers only a
// little past the window for the block sent again must still hear it. Gives false on silence.
bool ReadByte(CSerialPort& port, Clock::time_point deadline, std::uint8_t& byte) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 && port.ReadAvailable(&byte, 1, left) == 1;
}

// Reads until the line has been quiet for a whole quietGap, or the deadline passes first (Noise).
// A receiver that cancels (CAN CAN) does so here too; afterCan: a CAN was the byte just read.
// Bytes for which keep(byte) holds do not count: Silence means the line fell quiet with nothing
// else on it, Garbled that other bytes came.
template <typename Keep>
Reply DrainUntilQuiet(CSerialPort& port, Clock::duration quietGap, Clock::time_point deadline,
                      bool garbled, bool afterCan, Keep keep) {
    for (;;) {
        const auto now = Clock::now();
        if (now + quietGap > deadline)
            return Reply::Noise;
        std::uint8_t byte = 0;
        if (!ReadByte(port, now + quietGap, byte))
            return port.HungUp() ? Reply::LineGone : garbled ? Reply::Garbled : Reply::Silence;
        if (byte == CAN && afterCan)
            return Reply::Cancel;
        afterCan = byte == CAN;
        if (!keep(byte))
            garbled = true;
    }
}

// Waits for the answer to one sending until the deadline. The answer must stand alone: a byte
// that is neither an answer nor skipped makes the whole reply untrusted (random bytes hold an ACK
// now and then), and the line is read until it falls quiet, at most kNoiseWindow past one quiet
// gap (a slow line's gap is long), so that the
// block goes again into silence rather than into the rest of the noise. A single CAN is such a
// byte; a second right behind it is the receiver cancelling.
Reply NextReply(CSerialPort& port, Clock::time_point deadline, Clock::duration quietGap,
                bool wantRequest, bool answersRequest) {
    bool afterCan = false;
    for (;;) {
        std::uint8_t byte = 0;
        if (!ReadByte(port, deadline, byte))
            return port.HungUp() ? Reply::LineGone : Reply::Silence;
        if (byte == CAN && afterCan)
            return Reply::Cancel;
        // After the ACK the block is taken whatever comes, so a lone CAN there only waits for
        // its pair; what matters is the 'C'.
        afterCan = byte == CAN;
        if (afterCan && wantRequest)
            continue;
        const ByteKind kind =
            byte == CAN ? ByteKind::Stray : Classify(byte, wantRequest, answersRequest);
        switch (kind) {
        case ByteKind::Skipped:
            continue;
        case ByteKind::Answer:
            if (byte == ACK)
                return Reply::Ack;
            return byte == NAK ? Reply::Nak : Reply::Request;
        case ByteKind::Stray:
            return DrainUntilQuiet(
                port, quietGap,
                std::min(deadline, Clock::now() + quietGap + CTolerantReplies::kNoiseWindow), true,
                byte == CAN, [](std::uint8_t) { return false; });
        }
    }
}

Clock::duration QuietGap(const CSerialPort& port, int blockSize) {
    // Long enough for the receiver to take the rest of a block that was on its way and answer it.
    const auto lineTime = std::chrono::milliseconds(std::int64_t{blockSize} * 10 * 1000 /
                                                    std::max<std::uint32_t>(port.BaudRate(), 1));
    return CTolerantReplies::kQuietMargin + 2 * lineTime;
}

// A block that went again after a sending whose answer never came whole (silence, stray bytes)
// may have that sending answered late: that ACK and the one for the sending again both come, and
// the second must not count for the next block. Only further ACKs may follow until the line is
// quiet; anything else makes the ACK untrusted. A sending refused with NAK was answered, and
// leaves no ACK behind.
Reply SettleLateAck(CSerialPort& port, Clock::duration quietGap) {
    const Reply settled = DrainUntilQuiet(
        port, quietGap, Clock::now() + quietGap + CTolerantReplies::kNoiseWindow, false, false,
        [](std::uint8_t byte) { return byte == ACK || byte == 0x00; });
    return settled == Reply::Silence ? Reply::Ack : settled;
}

// After the ACK of the header block or of EOT, the receiver asks for what follows with 'C'. A
// 'C' spoilt on the line is taken as asked once the line is quiet; a line that does not fall
// quiet within the wait is no receiver asking.
CTolerantReplies::Answer AwaitRequest(CSerialPort& port, Clock::duration quietGap) {
    const Reply request =
        NextReply(port, Clock::now() + CTolerantReplies::kRequestWindow, quietGap, true, false);
    switch (request) {
    case Reply::Request:
    case Reply::Garbled:
        return CTolerantReplies::Answer::Acknowledged;
    case Reply::Cancel:
        return CTolerantReplies::Answer::Cancelled;
    default:
        return CTolerantReplies::Answer::Broken;
    }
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
    const auto quietGap = QuietGap(port, sending.size);
    const bool answersRequest = sending.block != ResentBlock::Eot &&
                                (sending.block != ResentBlock::Data || sending.blockCount == 1);
    bool bAnswerMayBeLate = false; // an earlier sending went without a whole answer
    for (int attempt = 0;; ++attempt) {
        // Whatever waits on the line now answers an earlier sending: it must not count for this
        // one.
        if (attempt > 0)
            port.DiscardInput();
        switch (port.Write(sending.bytes, static_cast<std::uint32_t>(sending.size))) {
        case WriteResult::Written:
            break;
        case WriteResult::StoppedReading:
            return Answer::StoppedReading;
        case WriteResult::Failed:
            return Answer::Broken;
        }
        Reply reply =
            NextReply(port, Clock::now() + sending.ackWindow, quietGap, false, answersRequest);
        if (reply == Reply::Ack && bAnswerMayBeLate && !sending.requestFollows)
            reply = SettleLateAck(port, quietGap);
        if (reply == Reply::Ack) {
            if (!sending.requestFollows)
                return Answer::Acknowledged;
            // The block is taken: whatever follows, it is never sent again.
            return AwaitRequest(port, quietGap);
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
        resend.reason = reply == Reply::Nak       ? ResendReason::Refused
                        : reply == Reply::Silence ? ResendReason::NoAnswer
                                                  : ResendReason::Garbled;
        bAnswerMayBeLate = bAnswerMayBeLate || reply != Reply::Nak;
        resend.attempt = attempt + 1;
        resend.maxAttempts = kMaxResends;
        resend.waitSeconds = static_cast<int>(sending.ackWindow.count());
        ++m_nResends;
        if (m_pEvents != nullptr)
            m_pEvents->OnBlockResent(resend);
    }
}
