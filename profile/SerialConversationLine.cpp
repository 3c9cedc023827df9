/*
 * Lets a conversation run over a serial port: each call is handed to the port and the answer
 * translated into the interface's own results. Nothing is remembered here between calls; whether
 * the port was cancelled or hung up is asked of the port after the bytes have been dealt with.
 */
#include "profile/SerialConversationLine.h"

#include "serial/SerialPort.h"

#include <algorithm>
#include <limits>

namespace {

// A wait longer than a day is a wait for ever to the operator; capping it keeps the deadline
// arithmetic below the clock's range.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(24);

} // namespace

IConversationLine::WriteResult CSerialConversationLine::Write(const std::uint8_t* bytes,
                                                              std::size_t count) {
    // The port takes 32-bit counts; a step's text is far shorter.
    while (count > 0) {
        const auto nPart = static_cast<std::uint32_t>(
            std::min<std::size_t>(count, std::numeric_limits<std::uint32_t>::max()));
        // The leading :: is needed: inside this class plain WriteResult is the interface's type,
        // not the port's.
        switch (m_port.Write(bytes, nPart)) {
        case ::WriteResult::Written:
            break;
        case ::WriteResult::StoppedReading:
            return IConversationLine::WriteResult::StoppedReading;
        case ::WriteResult::Failed:
            return IConversationLine::WriteResult::Failed;
        }
        bytes += nPart;
        count -= nPart;
    }
    // Asked even when every part was written, or count was 0: bytes given to a port that has hung
    // up count as failed.
    return m_port.HungUp() ? IConversationLine::WriteResult::Failed
                           : IConversationLine::WriteResult::Written;
}

IConversationLine::ReadResult CSerialConversationLine::Read(std::uint8_t* buffer,
                                                            std::size_t capacity,
                                                            std::chrono::milliseconds timeout,
                                                            std::size_t& count) {
    const auto nCapacity = static_cast<std::uint32_t>(
        std::min<std::size_t>(capacity, std::numeric_limits<std::uint32_t>::max()));
    // A negative timeout, such as the rest of a deadline already past, becomes 0 instead of
    // reaching the port.
    count = m_port.ReadAvailable(buffer, nCapacity,
                                 std::clamp(timeout, std::chrono::milliseconds(0), kLongestWait));
    // Bytes go before any state: what arrived ahead of a cancel or a hang-up is still handed over,
    // and the state is reported by a later read that gets nothing. When both hold, the cancel is
    // the one reported.
    if (count > 0)
        return ReadResult::Data;
    if (m_port.Cancelled())
        return ReadResult::Cancelled;
    if (m_port.HungUp())
        return ReadResult::HungUp;
    return ReadResult::TimedOut;
}

IConversationLine::LinesResult CSerialConversationLine::SetModemLines(std::optional<bool> dtr,
                                                                      std::optional<bool> rts) {
    switch (m_port.SetModemLines(dtr, rts)) {
    case ModemLinesResult::Set:
        return LinesResult::Set;
    case ModemLinesResult::NotSupported:
        return LinesResult::NotSupported;
    case ModemLinesResult::Failed:
        break;
    }
    return LinesResult::Failed;
}

bool CSerialConversationLine::SetBaudRate(std::uint32_t baudRate) {
    return m_port.ChangeBaudRate(baudRate);
}
