#include "transfer/TolerantReplies.h"

#include "serial/SerialPort.h"
#include "transfer/Blocks.h"

using namespace ymodem;

namespace {

using Clock = std::chrono::steady_clock;

// Reads one byte at a time until one that is not in the skip set arrives or the deadline
// passes. A read that times out leaves 0x00, which every skip set holds, so silence simply
// runs the clock down; a line that has hung up returns empty reads at once, so it ends the wait
// instead of spinning. Gives the byte, or 0x00 when the window ran out or the line is gone.
template <typename Skip>
std::uint8_t NextByte(CSerialPort& port, Clock::time_point deadline, Skip skip) {
    while (Clock::now() < deadline) {
        std::uint8_t byte = 0;
        port.Read(&byte, 1);
        if (byte == 0x00 && port.HungUp())
            return 0x00;
        if (!skip(byte))
            return byte;
    }
    return 0x00;
}

bool AwaitRequest(CSerialPort& port) {
    const auto deadline = Clock::now() + CTolerantReplies::kRequestWindow;
    return NextByte(port, deadline, [](std::uint8_t b) { return b == 0x00 || b == ACK; }) ==
           CRC_REQUEST;
}

} // namespace

bool CTolerantReplies::AwaitHeaderAnswer(CSerialPort& port) {
    const auto deadline = Clock::now() + kHeaderAckWindow;
    const auto skipBeforeAck = [](std::uint8_t b) { return b == 0x00 || b == CRC_REQUEST; };
    if (NextByte(port, deadline, skipBeforeAck) != ACK)
        return false;
    return AwaitRequest(port);
}

bool CTolerantReplies::AwaitEotAnswer(CSerialPort& port) {
    const auto skipZeros = [](std::uint8_t b) { return b == 0x00; };
    std::uint8_t answer = NextByte(port, Clock::now() + kEotAckWindow, skipZeros);
    if (answer == NAK) {
        const std::uint8_t eot = EOT;
        port.Write(&eot, 1); // the receiver asked for it: the one byte ever sent twice
        answer = NextByte(port, Clock::now() + kEotAckWindow, skipZeros);
    }
    if (answer != ACK)
        return false;
    return AwaitRequest(port);
}
